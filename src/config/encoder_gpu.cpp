/*
 * Asks nvidia-smi for a card and turns its name and driver into a number of parallel encodes.
 * gpu_info answers from a mutex-guarded cache; a miss on the main thread starts a background call
 * of the same function and returns an empty card, while a miss elsewhere runs the query and stores
 * the result. gpu_parallel_hint pairs the detected encoder with that card and leaves the rule to
 * _parallel_hint_for.
 */
#include "config/encoder_gpu.h"

#include "common/text_forms.h"
#include "config/encoder_background.h"
#include "config/encoder_choice.h"
#include "config/probe_sem.h"
#include "config/run_tool.h"
#include "config/tools.h"

#include <mutex>

namespace ovx {

namespace {

struct GpuState {
    std::mutex mu;
    // Unset means not asked yet; a set but empty GpuInfo is a final "no card" answer.
    std::optional<GpuInfo> cache;
};

GpuState& gs()
{
    static GpuState* s = new GpuState;
    return *s;
}

// The query itself; nothing when a Stop ended it (so it is asked again later).
std::optional<GpuInfo> query_card()
{
    for (const QString& prog : _smi_programs()) {
        RunSpec s;
        s.timeout_ms = SMI_TIMEOUT_MS;
        s.register_child = true;
        s.stop_on_abort = true;
        s.should_stop = [] { return detail::encoder_shutting_down(); };
        const RunResult r =
            run_tool(prog, {QStringLiteral("--query-gpu=name,driver_version"), QStringLiteral("--format=csv,noheader")}, s);
        // A stopped run says nothing about the card, so nullopt makes gpu_info leave the cache
        // unset, whereas a failed tool just passes the turn to the next program.
        if (r.aborted || detail::encoder_stop_requested())
            return std::nullopt;
        if (!r.started || r.timed_out || r.code != 0)
            continue;
        const GpuInfo info = _parse_smi_output(r.out);
        if (!info.empty())
            return info;
    }
    return GpuInfo{};
}

}  // namespace

QStringList _smi_programs()
{
    const QString bare = QStringLiteral("nvidia-smi");
    const QString home = _find_ffmpeg(bare);
    if (home != bare)
        return {home, bare};
    return {bare};
}

GpuInfo _parse_smi_output(const QByteArray& out)
{
    const QStringList lines = textform::splitlines(textform::strip(QString::fromUtf8(out)));
    if (lines.isEmpty())
        return {};
    const QStringList parts = lines.first().split(',');
    const QString name = textform::strip(parts.value(0));
    if (name.isEmpty())
        return {};
    return GpuInfo{name, parts.size() >= 2 ? textform::strip(parts[1]) : QString()};
}

GpuInfo gpu_info()
{
    {
        std::lock_guard lk(gs().mu);
        if (gs().cache)
            return *gs().cache;
    }
    if (is_main_thread()) {
        detail::start_encoder_background(detail::EncBgKind::GpuInfo, [] { gpu_info(); });
        return {};
    }
    // The mutex is not held during the query, so cache readers do not wait for the tool.
    std::optional<GpuInfo> info;
    try {
        info = query_card();
    } catch (...) {
        info = GpuInfo{};
    }
    if (!info)
        return {};
    std::lock_guard lk(gs().mu);
    gs().cache = *info;
    return *info;
}

std::optional<int> _parallel_hint_for(const QString& enc, const GpuInfo& info)
{
    if (enc == QLatin1String("libx264"))
        return std::nullopt;
    if (enc == QLatin1String("h264_qsv") || enc == QLatin1String("h264_amf"))
        return 2;
    if (info.empty())
        return 3;
    const QString name = info.name.toUpper();
    const QString driver = info.driver;
    const qsizetype dot = driver.indexOf('.');
    // "551.86" gives 551, which needs no bound; an empty or unreadable driver counts as 0 and
    // leaves the decision to the name.
    const auto major = textform::int_from_text(dot < 0 ? driver : driver.left(dot)).value_or(0);
    if (major >= 545)
        return std::nullopt;
    // Older families are tested before the RTX rule: "GeForce GTX 1080" contains "GTX 10" and
    // gives 2, while "Quadro RTX 4000" matches none of them and gives 4.
    static const char* const older[] = {"GTX 10", "GTX 9", "GTX 16", "QUADRO P", "TESLA P", "GT 1", "GT 7"};
    for (const char* p : older)
        if (name.contains(QLatin1String(p)))
            return 2;
    if (name.contains(QLatin1String("RTX")))
        return 4;
    return 3;
}

std::optional<int> gpu_parallel_hint()
{
    QString enc;
    try {
        enc = detect_encoder();
    } catch (...) {
        return std::nullopt;
    }
    // These encoders' hints do not depend on a card, so gpu_info is not called for them.
    if (enc == QLatin1String("libx264") || enc == QLatin1String("h264_qsv") || enc == QLatin1String("h264_amf"))
        return _parallel_hint_for(enc, GpuInfo{});
    return _parallel_hint_for(enc, gpu_info());
}

void _reset_gpu_info_for_tests()
{
    std::lock_guard lk(gs().mu);
    gs().cache.reset();
}

}  // namespace ovx
