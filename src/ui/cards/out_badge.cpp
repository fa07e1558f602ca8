// The output count's badge states.
#include "ui/cards/out_badge.h"

#include "common/text_forms.h"
#include "ui/common/theme.h"

namespace ovx {

namespace {

// Built on each call, unlike the two constants below, so the dim colour is whatever th() returns
// at that moment.
QString dim_style()
{
    return QStringLiteral("color: ") + th("text_dim") + QStringLiteral("; font-size: 11px;");
}

const QString RED_BADGE = QStringLiteral("color: #e06c5c; font-size: 11px; font-weight: 600;");
const QString AMBER_BADGE = QStringLiteral("color: #d9a441; font-size: 11px; font-weight: 600;");

}  // namespace

OutCountBadge badge_no_root()
{
    return {QString(), dim_style(), QStringLiteral("还没选产出目录")};
}

OutCountBadge badge_counting()
{
    return {QStringLiteral("…"), dim_style(), QStringLiteral("正在数产出目录里的视频…")};
}

// The first matching test wins, so a missing folder hides both the count and the state of the
// drive, and a failed count hides a full drive.
OutCountBadge badge_for_result(const QString& cur, bool cur_is_dir, long long n, double free_gib)
{
    if (!cur_is_dir)
        return {QStringLiteral("⚠ 目录不存在"), RED_BADGE, QStringLiteral("产出目录不可达：") + cur};
    // Only a negative count means failure; zero is a real count and goes on to the drive checks.
    if (n < 0)
        return {QStringLiteral("⚠ 数不了"), AMBER_BADGE, QStringLiteral("数产出目录时出错（盘符断连/权限），稍后自己会重试")};
    // A negative free_gib means the free space is unknown and skips both drive checks, so the
    // count still shows. With 0.3 the badge is red, 0.5 falls to the amber test, and 2.0 reaches
    // the count.
    if (free_gib >= 0 && free_gib < 0.5)
        return {QStringLiteral("⚠ 满了"), RED_BADGE,
                QStringLiteral("产出盘只剩 ") + textform::fixed(free_gib, 2) + QStringLiteral(" GB，已经写不进去了 —— 先清理磁盘")};
    if (free_gib >= 0 && free_gib < 2)
        return {QStringLiteral("⚠ 盘紧"), AMBER_BADGE,
                QStringLiteral("产出盘只剩 ") + textform::fixed(free_gib, 2) + QStringLiteral(" GB，建议先清理（不然可能跑到一半失败）")};
    return {out_count_text(n),
            QStringLiteral("color: ") + th("green") + QStringLiteral("; font-size: 11px; font-weight: 500;"),
            // The count walks the whole root, which a new card shares with
            // every other card of that root: the tip names what was counted.
            QStringLiteral("产出目录（含日期子文件夹）内现有视频总数") +
                QStringLiteral("\n数的是：%1 里全部子文件夹的视频，不分是哪张卡出的").arg(cur)};
}

}  // namespace ovx
