#pragma once
// The normalisation module's fixed tables: the rotation filters and labels,
// and the limits that abort a batch. Plain values: nothing runs at load.

#include <QString>

#include <array>

namespace ovx::asset_normalize {

// A batch stops after this many failed clips in a row.
inline constexpr int MAX_FAIL_STREAK = 8;
// A batch stops when the output volume has less free space than this (GiB).
inline constexpr double MIN_FREE_GB = 2.0;

// Rotation codes: 0 none, 1 a quarter turn clockwise, 2 a quarter turn
// counter-clockwise, 3 a half turn. The filter text starts the re-encoder's
// video chain (each ends with a comma, so the next filter follows directly).
inline constexpr std::array<const char*, 4> ROT_VF{"", "transpose=1,", "transpose=2,", "transpose=1,transpose=1,"};
// Labels used in output folder names and the page's texts.
inline constexpr std::array<const char*, 4> ROT_CN{"不转", "顺时针90", "逆时针90", "旋转180"};

// The filter text of a code, "" for a code outside 0..3.
inline QString rot_vf(long long code)
{
    return code >= 0 && code < 4 ? QString::fromUtf8(ROT_VF[std::size_t(code)]) : QString();
}
// The label of a code, "" for a code outside 0..3.
inline QString rot_cn(long long code)
{
    return code >= 0 && code < 4 ? QString::fromUtf8(ROT_CN[std::size_t(code)]) : QString();
}

}  // namespace ovx::asset_normalize
