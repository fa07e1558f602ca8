#pragma once
// The environment section "环境.txt": version, system, processor, memory,
// disks, display adapters, the hardware encoders that really work here and
// ffmpeg's version, one row each ("%-16s %s"); a row whose reading fails
// shows "（取不到：…）" and the rows after it still come.

#include "platform/sysinfo.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

namespace ovx::diag {

// Where the section reads this machine; system() is the real machine, tests
// point the parts elsewhere.
struct EnvProbe {
    std::function<platform::CpuCounts()> cpu_counts;
    QString cpuinfo_file;  // the processor model when the counts fail
    std::function<std::optional<platform::MemoryInfo>()> memory;
    QStringList disk_paths;  // the program folder, then the working folder
    QString drm_dir;         // /sys/class/drm
    QString module_dir;      // /sys/module
    QString ffmpeg;
    static EnvProbe system();
};

QString _env_text();
QString env_text_with(const EnvProbe& probe);

// One row: the label padded to 16 characters, a blank, the value.
QString env_row(const QString& label, const QString& value);

// Total, used and free bytes of the file system holding `path` (statvfs).
// Throws std::runtime_error when it cannot be read.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> _usage(const QString& path);

// The value operations of the rows, each with its inputs.
QString cpu_value(const EnvProbe& probe);
QString mem_value(const EnvProbe& probe);
QString disk_value(const QStringList& paths);  // throws only when no candidate can be formed
// The display adapters: "<driver> [<vendor>:<device>]（驱动 <version>）" per
// card<digits> of the DRM class folder, joined by " ; ".
QString _gpu(const QString& drm_dir, const QString& module_dir);
QString enc_value(const QString& ffmpeg);
QString ffv_value(const QString& ffmpeg);

}  // namespace ovx::diag
