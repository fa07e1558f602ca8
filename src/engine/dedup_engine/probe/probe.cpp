// The clip probe: cache, MP4 reader, ffprobe, and one second attempt.
#include "engine/dedup_engine/probe/probe.h"

#include "common/threads.h"
#include "config/probe_sem.h"
#include "engine/dedup_engine/probe/probe_run.h"
#include "engine/dedup_engine/probe/probe_values.h"
#include "engine/model/probe.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/track_facts.h"
#include "platform/file_writers.h"

#include <chrono>
#include <thread>

namespace ovx::dedup {

using namespace probe_detail;

namespace {

// Records by (path as given, deep, mtime ns, size); hit and miss counters are
// changed under the cache's own lock together with the look-up or store.
// Never destroyed, like every cache the probe threads share: a probe still
// running while the process ends must not meet a freed map.
InsertionCache<ProbeInfo>& g_cache = *new InsertionCache<ProbeInfo>(PROBE_CACHE_MAX);
long long g_hits = 0;
long long g_misses = 0;

std::optional<FileKey> probe_key(const QString& path, bool deep, std::optional<FileStamp>* stamp)
{
    *stamp = file_stamp(path);
    if (!*stamp)
        return std::nullopt;
    return FileKey{path, deep, (*stamp)->mtime_ns, (*stamp)->size};
}

// A record that has a positive value in `a` and in `b` (missing counts as 0).
bool positive(const ProbeInfo& rec, const char* a, const char* b)
{
    try {
        const model::ProbeView v(rec);
        return v.num(a) > 0 && v.num(b) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The picture's length as the boxes play it (`boxes`), where ffprobe's ends
// its last frame early: where the table does (a stream copy's one-tick last
// frame) or short of a list that holds it longer. A player shows that frame.
void hold_last_frame(ProbeInfo& rec, double boxes)
{
    namespace pk = model::probe_key;
    const model::ProbeView v(rec);
    const double had = v.num(pk::VIDEO_DURATION);
    const double fps = v.avg_fps_or_fps();
    if (!(had > 0) || !(boxes > had) || !(fps > 0) || boxes - had >= 2.0 / fps)
        return;
    rec[pk::VIDEO_DURATION] = boxes;
    if (v.num(pk::DURATION) < boxes)
        rec[pk::DURATION] = boxes;
}

// What the file's boxes say beside ffprobe's report: the frames the video
// track holds, its fragments' included (without a sample count ffprobe
// guesses them from a rate and a length, and a fragmented file's rate is its
// time scale), an edit list that does more than cover the whole video track
// (ffprobe counts the samples stored, not the frames shown) or the sound
// track, or a still picture's format.
void add_box_facts(ProbeInfo& rec, const QString& path)
{
    quietly([&] {
        const auto facts = mp4::read_track_facts(path);
        // No index to read (a phone's file keeps it after its media), media
        // data that runs past the end: a copy that stopped before it.
        if (!facts && mp4::media_runs_past_end(path))
            rec[model::probe_key::CUT_SHORT] = true;
        if (facts) {
            if (facts->cut)
                rec[model::probe_key::CUT_SHORT] = true;
            if (facts->frames > 0)
                rec[model::probe_key::FRAMES] = facts->frames;
            if (Json sound = mp4::edit_facts_json(facts->audio_edit); sound.is_object())
                rec[model::probe_key::AUDIO_EDIT_LIST] = std::move(sound);
            Json edit = mp4::edit_facts_json(facts->edit);
            if (edit.is_object()) {
                const long long shown = edit.value("shown_frames", 0LL);
                if (shown > 0 && shown < model::ProbeView(rec).num(model::probe_key::FRAMES))
                    rec[model::probe_key::FRAMES] = shown;
                rec[model::probe_key::EDIT_LIST] = std::move(edit);
            } else {
                hold_last_frame(rec, mp4::played_track(facts->edit).own());
            }
            if (!facts->picture)
                return;
        }
        if (const QString still = mp4::still_image_kind(path); !still.isEmpty())
            rec[model::probe_key::STILL] = u8(still);
    });
}

// A file written while it was read is marked so (never cached: its record
// holds for the part read). True when it was.
bool mark_if_grown(ProbeInfo& rec, const QString& path, const std::optional<FileStamp>& before)
{
    if (!before)
        return false;
    const std::optional<FileStamp> after = file_stamp(path);
    if (!after || !platform::grew_between(*before, *after, platform::wall_now_ns()))
        return false;
    if (rec.is_object())
        rec[model::probe_key::GROWING] = true;
    return true;
}

bool has_duration_or_width(const ProbeInfo& rec)
{
    const model::ProbeView v(rec);
    // A copy cut before its index reads no better a second time.
    return v.has(model::probe_key::DURATION) || v.has(model::probe_key::WIDTH) || v.has(model::probe_key::CUT_SHORT);
}

}  // namespace

void _probe_remember(const std::optional<FileKey>& key, const ProbeInfo& res)
{
    if (!key)
        return;
    g_cache.put(*key, res, [] { ++g_misses; });
}

std::optional<ProbeInfo> _probe_cached(const FileKey& key)
{
    return g_cache.get(key);
}

size_t _probe_cache_size()
{
    return g_cache.size();
}

FfprobeRuns _ffprobe_runs()
{
    return {runs_started(RunKind::Probe), runs_started(RunKind::KeyFrame), runs_started(RunKind::PacketCount),
            runs_started(RunKind::Ends)};
}

InsertionCache<bool>& _integrity_cache()
{
    static InsertionCache<bool>& verdicts = *new InsertionCache<bool>(INTEG_CACHE_MAX);
    return verdicts;
}

QString probe_cache_stat()
{
    return g_cache.locked([](size_t n) {
        return QStringLiteral("probe 缓存 命中 %1 · 未命中 %2 · 现有 %3 条").arg(g_hits).arg(g_misses).arg(qulonglong(n));
    });
}

void probe_cache_clear()
{
    g_cache.clear([] {
        g_hits = 0;
        g_misses = 0;
    });
    _integrity_cache().clear();
}

ProbeInfo _probe_once(const QString& path, bool deep)
{
    std::optional<FileStamp> stamp;
    const std::optional<FileKey> key = probe_key(path, deep, &stamp);
    if (key) {
        if (auto hit = g_cache.get(*key, [] { ++g_hits; }))
            return *hit;
    }

    // A fifo or device would block any reader, ours or ffprobe, until its
    // time-out: it is no clip, and neither is asked.
    if (stamp && !stamp->regular)
        return _probe_fallback();

    // One slot for the whole miss: the MP4 reader may hold a moov of up to
    // 64 MiB in memory, so its reads are bounded like the ffprobe runs.
    ProbeSlot slot;

    {
        std::optional<ProbeInfo> read;
        quietly([&] {
            auto rec = mp4::to_dedup_dict(path);
            if (rec && rec->is_object() && !rec->empty() &&
                positive(*rec, model::probe_key::DURATION, model::probe_key::FRAMES))
                read = std::move(*rec);
        });
        if (read) {
            if (!mark_if_grown(*read, path, stamp))
                _probe_remember(key, *read);
            return *read;
        }
    }

    const RunResult r = run_ffprobe(RunKind::Probe, _probe_args(path), PROBE_TIMEOUT_MS, AbortRule::OnRise);
    require_run_ended(r);

    const auto report = json_parse(decode(r.out).toUtf8());
    if (!report)
        return _probe_fallback();
    // Where the tracks end, for the containers whose stated length cannot
    // tell it; a Stop or time-out there is the probe's (nothing is cached).
    std::optional<PlayedEnds> ends;
    bool needs_ends = false;
    quietly([&] { needs_ends = _needs_played_ends(*report); });
    if (needs_ends)
        ends = _read_played_ends(path, *report);
    ProbeInfo rec;
    try {
        rec = _probe_from_report(*report, path, deep, true, ends);
    } catch (const std::exception&) {
        return _probe_fallback();
    }
    if (!stamp || stamp->regular)
        add_box_facts(rec, path);
    if (!mark_if_grown(rec, path, stamp) && positive(rec, model::probe_key::DURATION, model::probe_key::WIDTH))
        _probe_remember(key, rec);
    return rec;
}

ProbeInfo probe_video(const QString& path, bool deep)
{
    ProbeInfo first = _probe_once(path, deep);
    if (has_duration_or_width(first))
        return first;
    std::this_thread::sleep_for(std::chrono::milliseconds(PROBE_RETRY_PAUSE_MS));
    ProbeInfo second = _probe_once(path, deep);
    if (has_duration_or_width(second))
        return second;
    return first;
}

}  // namespace ovx::dedup
