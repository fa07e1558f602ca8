#pragma once
// The machine's first NVIDIA card (name and driver, asked of nvidia-smi once
// per process) and the number of parallel encodes the chosen encoder suggests.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx {

struct GpuInfo {
    QString name;    // as the tool printed it, trimmed; empty: no card could be queried
    QString driver;  // e.g. "551.86"; may be empty
    bool empty() const { return name.isEmpty(); }
};

// Runs the tool on the first call only (nvidia-smi of the resource home's
// ffmpeg folder, then the one on the search path); the answer, an empty one
// included, is kept for the process. On the UI thread it never waits: before
// the answer is known it returns an empty one and asks in the background.
GpuInfo gpu_info();
// 2, 3 or 4 parallel encodes, or nothing (no bound). May wait for a detection
// and for the first gpu_info.
std::optional<int> gpu_parallel_hint();

// The hint for an encoder and a card (the rule itself).
std::optional<int> _parallel_hint_for(const QString& enc, const GpuInfo& info);
// The card of one successful tool run's output; empty when the first field is empty.
GpuInfo _parse_smi_output(const QByteArray& out);
// The programs tried, in order.
QStringList _smi_programs();
inline constexpr int SMI_TIMEOUT_MS = 6000;

void _reset_gpu_info_for_tests();

}  // namespace ovx
