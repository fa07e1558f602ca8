// Whether a clip's first decoded video frame is a key frame.
#include "common/text_forms.h"
#include "config/probe_sem.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/probe_run.h"
#include "engine/mp4_probe/packets.h"

#include <atomic>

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

namespace {
std::atomic<int> g_key_timeout_ms{0};
}  // namespace

void _set_key_timeout_for_tests(int ms)
{
    g_key_timeout_ms = ms;
}

bool first_frame_is_key(const QString& path)
{
    std::optional<FileKey> key;
    try {
        const auto st = file_stamp(path);
        // A fifo or device is no clip: never stream-copied, never handed to ffprobe.
        if (st && !st->regular)
            return false;
        if (st)
            key = FileKey{path, false, st->mtime_ns, st->size};
        if (key) {
            if (auto hit = g_keys.get(*key))
                return *hit;
        }
        // An MP4 whose first sample is an IDR picture needs no ffprobe run
        // (only plain files: a fifo would block the reader).
        if (key && st->regular) {
            if (const auto read = mp4::read_first_frame_key(path)) {
                g_keys.put(*key, *read);
                return *read;
            }
        }
        RunResult r;
        {
            ProbeSlot slot;
            r = run_ffprobe(RunKind::KeyFrame, _key_frame_args(path),
                            g_key_timeout_ms > 0 ? g_key_timeout_ms.load() : KEY_TIMEOUT_MS, AbortRule::OnRise);
        }
        // A test that ran out of time says nothing about the frame: the clip
        // takes the road that is right either way (a join that re-encodes),
        // not a stream copy that could start on a frame no player can show.
        // The answer is not kept, so the next run asks again.
        if (r.started && r.timed_out && !r.aborted)
            return false;
        if (!r.started || r.timed_out || stopped(r))
            return true;
        const QStringList lines = textform::splitlines(textform::strip(decode(r.out)));
        if (lines.isEmpty())
            return true;
        const bool key_frame = textform::strip(lines.first()).startsWith(QLatin1Char('1'));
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
