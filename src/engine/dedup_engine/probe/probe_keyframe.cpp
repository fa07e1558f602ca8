// Whether a clip's first decoded video frame is a key frame.
#include "common/pytext.h"
#include "config/probe_sem.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/probe_run.h"

namespace ovx::dedup {

using namespace probe_detail;

namespace {

// Definite answers by (path as given, mtime ns, size); the lenient "true" of a
// run that told nothing is never stored. Never destroyed (see probe.cpp).
InsertionCache<bool>& g_keys = *new InsertionCache<bool>(KEY_CACHE_MAX);

}  // namespace

QStringList _key_frame_args(const QString& path)
{
    return {QStringLiteral("-v"),           QStringLiteral("error"),    QStringLiteral("-select_streams"),
            QStringLiteral("v:0"),          QStringLiteral("-read_intervals"), QStringLiteral("%+#2"),
            QStringLiteral("-show_entries"), QStringLiteral("frame=key_frame"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0"),      media_arg(path)};
}

bool first_frame_is_key(const QString& path)
{
    std::optional<FileKey> key;
    try {
        if (auto st = file_stamp(path))
            key = FileKey{path, false, st->mtime_ns, st->size};
        if (key) {
            if (auto hit = g_keys.get(*key))
                return *hit;
        }
        RunResult r;
        {
            ProbeSlot slot;
            r = run_ffprobe(RunKind::KeyFrame, _key_frame_args(path), KEY_TIMEOUT_MS, AbortRule::OnRise);
        }
        if (!r.started || r.timed_out || stopped(r))
            return true;
        const QStringList lines = py::splitlines(py::strip(decode(r.out)));
        if (lines.isEmpty())
            return true;
        const bool key_frame = py::strip(lines.first()).startsWith(QLatin1Char('1'));
        if (key)
            g_keys.put(*key, key_frame);
        return key_frame;
    } catch (...) {
        return true;
    }
}

size_t _key_cache_size()
{
    return g_keys.size();
}

void _key_cache_clear_for_tests()
{
    g_keys.clear();
}

}  // namespace ovx::dedup
