/*
 * Produces the environment section of the diagnostics text: system, processor, memory, disks,
 * graphics cards and encoder tests, one labelled row each. _env_text gathers the real sources in
 * an EnvProbe and env_text_with turns any such probe into rows, so the facilities and paths for
 * the hardware rows can be replaced. Each row is computed within its own exception guard, and most
 * value functions also have a fallback text, so one failing source costs one row. The encoder and
 * ffmpeg rows start processes and wait for them, which makes them the slow part.
 */
#include "modules/diag/env.h"

#include "common/app_files.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "modules/diag/diag.h"
#include "modules/diag/scrub.h"
#include "modules/diag/text_read.h"
#include "platform/disks.h"
#include "platform/outside_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace ovx::diag {

namespace {

// 2 to the power of 30 bytes; sizes are divided by this and printed as GB.
constexpr double GB = 1073741824.0;

QString read_small(const QString& path)
{
    // Reads at most the first 1 MiB. A failed read gives the same empty text as an empty file, and
    // the callers treat both as "not available".
    const platform::OutsideRead r = platform::read_outside_head(path, 1 << 20);
    return r.ok() ? decode_utf8(r.bytes) : QString();
}

// "key : value" lines of /proc/cpuinfo; the first value of a key.
QString cpuinfo_field(const QString& text, const QString& key)
{
    // Splits at the first colon, so a value may contain more of them, and trims the tabs the
    // kernel puts before it. With several processors the first block's value is returned.
    for (const QString& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QString first_line(const QByteArray& out)
{
    // Output without a line gives "?", so the row is not blank.
    const QStringList lines = textform::splitlines(decode_utf8(out));
    return lines.isEmpty() ? QStringLiteral("?") : lines.first();
}

}  // namespace

EnvProbe EnvProbe::system()
{
    EnvProbe p;
    p.cpu_counts = [] { return platform::cpu_counts(); };
    p.cpuinfo_file = QStringLiteral("/proc/cpuinfo");
    p.memory = [] { return platform::memory_info(); };
    // The program's folder and the current one; when both lie on the same mount, disk_value prints
    // it once.
    p.disk_paths << base_dir() << QDir::currentPath();
    p.drm_dir = QStringLiteral("/sys/class/drm");
    p.module_dir = QStringLiteral("/sys/module");
    p.ffmpeg = FFMPEG();
    return p;
}

QString env_row(const QString& label, const QString& value)
{
    // Padding counts code points, not display width. "CPU" gets 13 spaces and the separator, so
    // its value starts after 17 characters; a label of 16 or more gets the separator alone.
    const qsizetype pad = std::max<qsizetype>(0, 16 - textform::cp_len(label));
    return label + QString(pad, ' ') + ' ' + value;
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> _usage(const QString& path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error(std::strerror(errno));
    // Block counts are in units of f_frsize. Free space uses f_bavail, the blocks open to ordinary
    // users, so blocks reserved for root count as used. The comparison below keeps the unsigned
    // subtraction from wrapping.
    const std::uint64_t total = std::uint64_t(st.f_blocks) * st.f_frsize;
    const std::uint64_t free = std::uint64_t(st.f_bavail) * st.f_frsize;
    return {total, total >= free ? total - free : 0, free};
}

QString cpu_value(const EnvProbe& probe)
{
    // Three sources in turn: the probe's counts, then /proc/cpuinfo's description, then the bare
    // thread count. An unset function and a throwing one both leave this empty and lead on to the
    // next.
    std::optional<platform::CpuCounts> counts;
    // A facility that fails leads to the kernel's own description below.
    quietly([&] {
        if (probe.cpu_counts)
            counts = probe.cpu_counts();
    });
    if (counts)
        return QStringLiteral("%1 物理核 / %2 逻辑核").arg(counts->physical).arg(counts->logical);
    // May be 0 when the library cannot tell, which ends in the last text below.
    const unsigned hw = std::thread::hardware_concurrency();
    const int n = int(hw);
    // The processor's model and counts as the kernel describes them.
    const QString info = read_small(probe.cpuinfo_file);
    const QString name = cpuinfo_field(info, QStringLiteral("model name"));
    const QString cores = cpuinfo_field(info, QStringLiteral("cpu cores"));
    const QString siblings = cpuinfo_field(info, QStringLiteral("siblings"));
    // All three fields must be there, or the row would have a gap. "cpu cores" and "siblings"
    // describe one physical package, so on a machine with several the numbers are per package.
    if (!name.isEmpty() && !cores.isEmpty() && !siblings.isEmpty())
        return QStringLiteral("%1（%2 物理核 / %3 逻辑核）").arg(name, cores, siblings);
    if (n > 0)
        return QStringLiteral("%1 逻辑核（型号取不到）").arg(n);
    return QStringLiteral("（取不到）");
}

QString mem_value(const EnvProbe& probe)
{
    std::optional<platform::MemoryInfo> m;
    quietly([&] {
        if (probe.memory)
            m = probe.memory();
    });
    // A total of 0 is treated as no answer, as it would be the divisor below.
    if (!m || m->total == 0)
        return QStringLiteral("（取不到）");
    // Available memory is capped at the total so the difference cannot wrap. 16 GB in total with 4
    // GB available gives 75%.
    const double used_pct = double(m->total - std::min(m->available, m->total)) * 100.0 / double(m->total);
    return QStringLiteral("共 %1 GB / 可用 %2 GB（占用 %3%）")
        .arg(textform::fixed(double(m->total) / GB, 1), textform::fixed(double(m->available) / GB, 1), textform::fixed(used_pct, 0));
}

QString disk_value(const QStringList& paths)
{
    QStringList entries;
    QStringList seen;
    for (const QString& p : paths) {
        // A path that cannot be measured gives no entry; the next one is tried.
        quietly([&] {
            // Paths are reduced to their mount point, so two folders on one file system count as
            // one disk. An empty path stands for the current folder.
            QString drive = platform::mount_point_of(QDir(p.isEmpty() ? QDir::currentPath() : p).absolutePath());
            if (drive.isEmpty())
                drive = QStringLiteral("/");
            // Leaves the lambda, not the loop: the next path still gets its turn.
            if (seen.contains(drive))
                return;
            // Noted before the measurement, so a mount that fails is not measured again for a
            // later path.
            seen << drive;
            const auto [total, used, free] = _usage(drive);
            Q_UNUSED(used);
            entries << QStringLiteral("%1 共 %2 GB / 剩 %3 GB")
                           .arg(drive, textform::fixed(double(total) / GB, 1), textform::fixed(double(free) / GB, 1));
        });
    }
    return entries.isEmpty() ? QStringLiteral("（取不到）") : entries.join(QStringLiteral(" ; "));
}

QString _gpu(const QString& drm_dir, const QString& module_dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code form reports a missing folder as a value, which becomes the row's text
    // instead of an exception.
    fs::directory_iterator it(fs::path(drm_dir.toStdString()), ec);
    if (ec)
        return QStringLiteral("（取不到：%1）").arg(QString::fromStdString(ec.message()));
    // The anchors demand the whole name: "card0" matches, while connector entries such as
    // "card0-HDMI-A-1" and render nodes such as "renderD128" do not, so each card is listed once.
    thread_local const QRegularExpression digits(QStringLiteral(R"(\Acard(\d+)\z)"));
    QList<QPair<long long, QString>> cards;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return QStringLiteral("（取不到：%1）").arg(QString::fromStdString(ec.message()));
        const QString name = QString::fromStdString(it->path().filename().string());
        const auto m = digits.match(name);
        if (m.hasMatch())
            cards.append({m.captured(1).toLongLong(), name});
    }
    // Sorted by number, because the folder order is unspecified and a text sort would put card10
    // before card2.
    std::sort(cards.begin(), cards.end());
    QStringList entries;
    for (const auto& [n, name] : cards) {
        Q_UNUSED(n);
        const QString dev = QDir(drm_dir).filePath(name + QStringLiteral("/device"));
        QString driver, pci;
        for (const QString& line : read_small(dev + QStringLiteral("/uevent")).split('\n')) {
            if (line.startsWith(QStringLiteral("DRIVER=")))
                driver = line.mid(7).trimmed();
            else if (line.startsWith(QStringLiteral("PCI_ID=")))
                pci = line.mid(7).trimmed();
        }
        // A card entry whose uevent names no driver gets no entry in the row.
        if (driver.isEmpty())
            continue;
        // Without a PCI_ID line the pair is built from the two id files: "0x1a2b" becomes "1A2B",
        // and an unreadable file gives "?".
        if (pci.isEmpty()) {
            auto hex = [&](const QString& f) {
                QString v = read_small(dev + '/' + f).trimmed();
                if (v.startsWith(QStringLiteral("0x")))
                    v = v.mid(2);
                return v.isEmpty() ? QStringLiteral("?") : v.toUpper();
            };
            pci = hex(QStringLiteral("vendor")) + ':' + hex(QStringLiteral("device"));
        }
        // Looked up under the driver's name in the module folder; a module without a version file
        // shows "?".
        QString ver = read_small(QDir(module_dir).filePath(driver + QStringLiteral("/version"))).trimmed();
        if (ver.isEmpty())
            ver = QStringLiteral("?");
        entries << QStringLiteral("%1 [%2]（驱动 %3）").arg(driver, pci, ver);
    }
    return entries.isEmpty() ? QStringLiteral("（注册表里没有显卡项）") : entries.join(QStringLiteral(" ; "));
}

QString enc_value(const QString& ffmpeg)
{
    QStringList parts;
    // Each encoder gets a real job, a tenth of a second of black frames thrown away afterwards,
    // because an encoder that ffmpeg lists can still fail for want of the hardware or driver. The
    // tests run one after another, so three time-outs take about 24 s.
    for (const char* enc : {"h264_nvenc", "h264_qsv", "h264_amf"}) {
        const QString e = QString::fromLatin1(enc);
        RunSpec spec;
        spec.timeout_ms = 8000;
        spec.low_priority = true;
        const RunResult r = run_tool(ffmpeg,
                                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("color=black:s=320x240:d=0.1"), QStringLiteral("-c:v"), e,
                                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                                     spec);
        // The exit code is judged when the run ended by itself; the other three endings share one
        // text.
        if (!r.started || r.timed_out || r.aborted)
            parts << QStringLiteral("%1 FAIL(超时)").arg(e);
        else
            parts << QStringLiteral("%1 %2").arg(e, r.code == 0 ? QStringLiteral("OK") : QStringLiteral("FAIL"));
    }
    // Added without a test, as the software encoder.
    parts << QStringLiteral("libx264(CPU兜底)");
    return parts.join(QStringLiteral(" | "));
}

QString ffv_value(const QString& ffmpeg)
{
    RunSpec spec;
    spec.timeout_ms = 6000;
    spec.low_priority = false;
    const RunResult r = run_tool(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-version")}, spec);
    if (!r.started)
        return QStringLiteral("（取不到：%1）").arg(r.error);
    // The 6 in this text repeats timeout_ms above; change them together.
    if (r.timed_out)
        return QStringLiteral("（取不到：%1）").arg(QStringLiteral("timed out after 6 s"));
    return first_line(r.out);
}

QString _env_text()
{
    return env_text_with(EnvProbe::system());
}

QString env_text_with(const EnvProbe& probe)
{
    QStringList lines;
    const QString rule(60, '=');
    lines << rule << QStringLiteral("运行环境") << rule << QString();
    // Runs one row and turns whatever it throws into that row's text, so the rows after it still
    // appear. Values that can fail must be computed inside the function passed in, not before the
    // call.
    auto _try = [&](const QString& label, const std::function<QString()>& fn) {
        try {
            lines << env_row(label, fn());
        } catch (const std::exception& e) {
            lines << env_row(label, QStringLiteral("（取不到：%1）").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            lines << env_row(label, QStringLiteral("（取不到：%1）").arg(QStringLiteral("unknown error")));
        }
    };
    // Called separately by the two rows that need it, inside their guards, so a failing uname
    // marks those rows and leaves the rest alone.
    auto uts = [] {
        struct utsname u {};
        if (::uname(&u) != 0)
            throw std::runtime_error(std::strerror(errno));
        return u;
    };
    _try(QStringLiteral("客户端版本"), [] { return _VER(); });
    _try(QStringLiteral("操作系统"), [&] {
        const auto u = uts();
        return QStringLiteral("%1 %2 (%3)").arg(QString::fromLocal8Bit(u.sysname), QString::fromLocal8Bit(u.release),
                                               QString::fromLocal8Bit(u.version));
    });
    _try(QStringLiteral("系统架构"), [&] { return QString::fromLocal8Bit(uts().machine); });
    _try(QStringLiteral("Qt"), [] { return QString::fromLatin1(qVersion()); });
    // The machine's name goes through the scrubber here, before it enters the text.
    _try(QStringLiteral("计算机名(已脱敏)"), [] { return _scrub(QSysInfo::machineHostName()); });
    _try(QStringLiteral("时区"), [] {
        const QString tz = QDateTime::currentDateTime().timeZoneAbbreviation();
        return tz.isEmpty() ? QStringLiteral("?") : tz;
    });
    _try(QStringLiteral("系统时间"), [] { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); });
    lines << QString();
    _try(QStringLiteral("CPU"), [&] { return cpu_value(probe); });
    _try(QStringLiteral("内存"), [&] { return mem_value(probe); });
    _try(QStringLiteral("磁盘(程序盘)"), [&] { return disk_value(probe.disk_paths); });
    _try(QStringLiteral("显卡"), [&] { return _gpu(probe.drm_dir, probe.module_dir); });
    lines << QString();
    // With every time-out reached, this row and the next block the calling thread for about 30 s.
    _try(QStringLiteral("硬件编码器"), [&] { return enc_value(probe.ffmpeg); });
    _try(QStringLiteral("ffmpeg"), [&] { return ffv_value(probe.ffmpeg); });
    return lines.join('\n');
}

}  // namespace ovx::diag
