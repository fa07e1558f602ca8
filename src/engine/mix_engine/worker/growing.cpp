// Clips still being written (a recording, a copy under way) are held back
// from the run that meets them: a run over such a file would take it at the
// length written so far. It is no verdict on the file, so the card keeps no
// exclusion for it: the next run after it has stopped growing takes it whole.
#include "common/values.h"
#include "engine/mix_engine/join/error_log.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_state.h"
#include "platform/file_writers.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QSet>
#include <QTime>

#include <cstdlib>

namespace ovx::mix {

void MixWorker::hold_back(RunState& st, const QString& path)
{
    bool first;
    {
        std::lock_guard lk(st.prog_lock);
        first = add_excluded(platform::path_key(path));
        if (first)
            st.held_back.append(WentWithout{InputFault::Kind::clip, path, BAD_CLIP_GROWING});
    }
    if (!first)
        return;
    dedup_error_log(QStringLiteral("[%1] 素材还在写入，本批不用: %2")
                        .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), path));
    Q_EMIT status(QStringLiteral("⚠ 素材还在写入，这批先不用：%1").arg(QFileInfo(path).fileName()));
    Q_EMIT went_without(WentWithout{InputFault::Kind::clip, path, BAD_CLIP_GROWING});
}

void MixWorker::hold_back_growing(RunState& st)
{
    // One stat a clip; only those changed lately are looked for among the
    // files open for writing, all in one pass over the processes.
    QStringList recent;
    std::vector<platform::FileStamp> stamps;
    QSet<QString> seen;
    const qint64 now = platform::wall_now_ns();
    if (tracks_.is_array())
        for (const Json& t : tracks_) {
            const Json& clips = member(t, "clips");
            if (!clips.is_array())
                continue;
            for (const Json& c : clips) {
                if (!c.is_string())
                    continue;
                const QString p = qs(c.get_ref<const std::string&>());
                if (seen.contains(p))
                    continue;
                seen.insert(p);
                const std::optional<platform::FileStamp> s = platform::file_stamp(p);
                if (!s || !s->regular || std::llabs(now - s->mtime_ns) > platform::WRITER_LOOK_S * 1'000'000'000LL)
                    continue;
                recent << p;
                stamps.push_back(*s);
            }
        }
    if (stamps.empty())
        return;
    const std::vector<bool> written = platform::open_for_writing(stamps);
    bool any = false;
    for (qsizetype i = 0; i < recent.size(); ++i)
        if (written[std::size_t(i)]) {
            hold_back(st, recent[i]);
            any = true;
        }
    if (any)
        tracks_ = _drop_excluded(tracks_);
}

}  // namespace ovx::mix
