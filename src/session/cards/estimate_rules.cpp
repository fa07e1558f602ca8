// Why a card cannot make outputs, said one way everywhere.
#include "session/cards/estimate_rules.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/model/card.h"
#include "engine/model/track.h"
#include "platform/disks.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace ovx {

namespace {

// "a.mp4" for one clip, "a.mp4、b.mp4 等 5 条" for more.
QString clip_names(const Json& clips)
{
    QStringList names;
    if (clips.is_array())
        for (const Json& c : clips)
            if (names.size() < 2)
                names << QFileInfo(str_of(c)).fileName();
    const std::size_t n = clips.is_array() ? clips.size() : 0;
    return names.join(QStringLiteral("、")) + (n > 2 ? QStringLiteral(" 等 %1 条").arg(n) : QString());
}

const char* kind_text(RunVerdict::Kind k)
{
    switch (k) {
    case RunVerdict::Kind::used_up:
        return "used_up";
    case RunVerdict::Kind::read_only:
        return "read_only";
    case RunVerdict::Kind::scratch_full:
        return "scratch_full";
    case RunVerdict::Kind::below_floor:
        break;
    }
    return "below_floor";
}

std::optional<RunVerdict::Kind> kind_of(const QString& text)
{
    if (text == QLatin1String("used_up"))
        return RunVerdict::Kind::used_up;
    if (text == QLatin1String("below_floor"))
        return RunVerdict::Kind::below_floor;
    if (text == QLatin1String("read_only"))
        return RunVerdict::Kind::read_only;
    if (text == QLatin1String("scratch_full"))
        return RunVerdict::Kind::scratch_full;
    return std::nullopt;
}

Json sorted_texts(QStringList list)
{
    list.sort();
    Json out = Json::array();
    for (const QString& s : list)
        out.push_back(u8(s));
    return out;
}

// The clips in path order, each with its file's size and modification
// second, the stamp by which the card's signature cache and the combination
// records tell a clip unchanged; a clip that cannot be examined has its path
// alone. Read afresh: a verdict is weighed against the files as they are.
Json stamped_clips(QStringList clips)
{
    clips.sort();
    Json out = Json::array();
    for (const QString& c : clips) {
        const std::optional<platform::FileStamp> st = platform::file_stamp(c);
        if (st)
            out.push_back(Json::array({u8(c), st->size, st->mtime_ns / 1000000000}));
        else
            out.push_back(Json::array({u8(c)}));
    }
    return out;
}

QString hashed(const Json& k)
{
    const QByteArray text = QByteArray::fromStdString(k.dump());
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

}  // namespace

std::optional<QString> excluded_track_block(const Json& tracks, const QSet<QString>& excluded, Json* kept)
{
    *kept = tracks;
    if (excluded.isEmpty() || !tracks.is_array())
        return std::nullopt;
    *kept = mix::drop_excluded_clips(tracks, excluded);
    for (std::size_t i = 0; i < tracks.size() && i < kept->size(); ++i) {
        const Json& t = tracks[i];
        const Json& clips = member(t, "clips");
        // A scan since the exclusion left the clips out and counted them.
        const long long dropped = int_of(member(t, "excluded_count")).value_or(0);
        if (!model::TrackView(t).enabled() || !is_empty(member((*kept)[i], "clips")) || (is_empty(clips) && dropped <= 0))
            continue;
        return QStringLiteral("轨道「%1」的素材都已排除（%2）：换上完好的素材，或在「排除」里移出后再跑")
            .arg(str_of(member(t, "name")), is_empty(clips) ? QStringLiteral("%1 条").arg(dropped) : clip_names(clips));
    }
    return std::nullopt;
}

std::optional<QString> cut_track_block(const Json& tracks, const Json& analysis, Json* kept)
{
    *kept = dedup::drop_cut_clips(tracks, analysis);
    if (!tracks.is_array() || !kept->is_array())
        return std::nullopt;
    for (std::size_t i = 0; i < tracks.size() && i < kept->size(); ++i) {
        const Json& t = tracks[i];
        const Json& clips = member(t, "clips");
        if (!model::TrackView(t).enabled() || is_empty(clips) || !is_empty(member((*kept)[i], "clips")))
            continue;
        return QStringLiteral("轨道「%1」的素材都不完整（%2）：多半没拷完或已损坏，换上完整的素材后再跑")
            .arg(str_of(member(t, "name")), clip_names(clips));
    }
    return std::nullopt;
}

QString RunVerdict::why() const
{
    if (kind == Kind::used_up)
        return cause + QStringLiteral("（上次运行已用完）：换一个产出目录、明天再跑（新的日期目录会开新一轮），"
                                      "或给轨道加素材");
    if (kind == Kind::read_only)
        return QStringLiteral("上次运行：") + cause +
               QStringLiteral("：换一个能写入的产出目录，或把这个盘改成可写后再跑");
    if (kind == Kind::scratch_full)
        return QStringLiteral("上次运行：") + cause + QStringLiteral("：腾出那个盘的空间后再跑");
    return QStringLiteral("上次运行：") + cause +
           QStringLiteral("：换有细节、有动作的素材，或把卡片的输出码率调高后再跑");
}

QString run_verdict_key(const Json& record, const QString& batch_dir)
{
    const model::CardView card(record);
    Json k = Json::object();
    k["uid"] = card.uid_value();
    k["mode"] = u8(_normalize_mode(card.stored_mode()));  // as a batch's working copy has it
    k["compress"] = card.compress();
    k["rate"] = card.out_bitrate_value();
    k["dir"] = u8(platform::path_key(batch_dir));
    Json tracks = Json::array();
    const Json& tv = card.tracks_value();
    if (tv.is_array())
        for (const Json& t : tv) {
            const model::TrackView track(t);
            if (!t.is_object() || !track.enabled())
                continue;
            Json one = Json::object();
            quietly([&] { one["take"] = track.take(); });
            one["clips"] = stamped_clips(track.clips());
            if (const std::optional<QStringList> picked = track.picked())
                one["picked"] = sorted_texts(*picked);
            tracks.push_back(std::move(one));
        }
    k["tracks"] = std::move(tracks);
    QStringList excl;
    quietly([&] {
        const QSet<QString> ex = mix::card_excluded_paths(record);
        excl = QStringList(ex.begin(), ex.end());
    });
    k["excluded"] = sorted_texts(excl);
    return hashed(k);
}

QString folder_verdict_key(const QString& batch_dir)
{
    return hashed(Json{{"dir", u8(platform::path_key(batch_dir))}});
}

QString scratch_verdict_key(const QString& batch_dir, const QString& scratch_disk)
{
    return hashed(Json{{"dir", u8(platform::path_key(batch_dir))}, {"scratch", u8(scratch_disk)}});
}

const VerdictLook& real_verdict_look()
{
    static const VerdictLook look{
        [](const QString& batch_dir) {
            QStringList disks;
            quietly([&] { disks = mix::temp_disks_for(batch_dir); });
            return disks;
        },
        [](const QString& disk, bool files) -> std::optional<long long> {
            const std::optional<std::uint64_t> f = files ? platform::files_free(disk) : platform::disk_free(disk);
            if (!f)
                return std::nullopt;
            return static_cast<long long>(*f);
        }};
    return look;
}

namespace {

// A full disk's verdict records what the disk had free, in what ran out.
const char* free_key(bool files)
{
    return files ? "free_files" : "free_bytes";
}

// Growth of a full disk's free space that is still "that full": temporary
// files (other programs', our own thumbnails) come and go by a few megabytes
// or a few dozen files.
long long room_slack(long long then, bool files)
{
    return std::max(files ? 64LL : 8LL << 20, then / 20);
}

std::optional<QStringList> temp_disks(const QString& batch_dir, const VerdictLook& look)
{
    std::optional<QStringList> disks;
    quietly([&] {
        if (look.temp_disks)
            disks = look.temp_disks(batch_dir);
    });
    return disks;
}

std::optional<long long> free_now(const QString& disk, bool files, const VerdictLook& look)
{
    std::optional<long long> f;
    quietly([&] {
        if (look.free)
            f = look.free(disk, files);
    });
    return f;
}

// None when the disk that filled is not one a run would write on (no reader
// would ask about it), or when what it has free cannot be told.
std::optional<Json> disk_verdict(const QString& batch_dir, const mix::BatchStop& stop, const VerdictLook& look)
{
    const QString disk = stop.mount;
    const std::optional<QStringList> disks = temp_disks(batch_dir, look);
    if (disk.isEmpty() || !disks || !disks->contains(disk))
        return std::nullopt;
    const bool files = stop.out_of_files();
    std::optional<long long> free = free_now(disk, files, look);
    if (!free && (files ? stop.free_files : stop.free_bytes) >= 0)
        free = files ? stop.free_files : stop.free_bytes;  // as the stop found it
    if (!free)
        return std::nullopt;
    return Json{{"kind", kind_text(RunVerdict::Kind::scratch_full)},
                {"cause", u8(mix::batch_stop_text(stop))},
                {"key", u8(scratch_verdict_key(batch_dir, disk))},
                {free_key(files), *free}};
}

// Whether a full disk's verdict `v` still stands for a run into `batch_dir`.
bool disk_still_full(const Json& v, const QString& batch_dir, const VerdictLook& look)
{
    const QString key = value_text_or_empty(member(v, "key"));
    const bool files = v.contains(free_key(true));
    const std::optional<long long> then = int_of(member(v, free_key(files)));
    if (!then || *then < 0)
        return false;  // stored without what the disk had free: an older one
    const std::optional<QStringList> disks = temp_disks(batch_dir, look);
    if (!disks)
        return false;
    for (const QString& disk : *disks) {
        if (scratch_verdict_key(batch_dir, disk) != key)
            continue;
        const std::optional<long long> now = free_now(disk, files, look);
        return now && *now <= *then + room_slack(*then, files);
    }
    return false;  // another folder, or no run writes on that disk now
}

}  // namespace

std::optional<Json> verdict_after_run(const Json& record, const QString& batch_dir, long long made,
                                      const mix::BatchStop& stop, const mix::OutputTally& tally,
                                      const QList<QPair<QString, QString>>& excluded, bool folder_used_up,
                                      const VerdictLook& look)
{
    // A folder whose combinations are all made is used up whatever the run
    // made before it got there; a disk found read-only takes no output.
    std::optional<RunVerdict> v;
    if (stop.kind == mix::BatchStop::Kind::unwritable && stop.err == EROFS) {
        const QString cause = mix::batch_stop_text(stop);
        return Json{{"kind", kind_text(RunVerdict::Kind::read_only)},
                    {"cause", u8(cause)},
                    {"key", u8(folder_verdict_key(batch_dir))}};
    }
    // A full scratch disk stops every run that writes there, whatever the
    // card: the next run into this folder is told before it starts, while it
    // would write on that disk and the disk is still that full.
    if (stop.kind == mix::BatchStop::Kind::disk_full && stop.disk == mix::BatchStop::Disk::scratch)
        return disk_verdict(batch_dir, stop, look);
    if (stop.kind == mix::BatchStop::Kind::used_up)
        v = RunVerdict{RunVerdict::Kind::used_up, mix::batch_stop_text(stop)};
    else if (folder_used_up && !stop) {
        mix::BatchStop used;
        used.kind = mix::BatchStop::Kind::used_up;
        v = RunVerdict{RunVerdict::Kind::used_up, mix::batch_stop_text(used)};
    } else if (made > 0)
        return Json();  // null: the record's verdict goes
    else if (stop.kind == mix::BatchStop::Kind::below_floor)
        v = RunVerdict{RunVerdict::Kind::below_floor, mix::batch_stop_text(stop)};
    else if (!stop && excluded.isEmpty() && tally.failed > 0 && tally.below_floor == tally.failed)
        v = RunVerdict{RunVerdict::Kind::below_floor, mix::no_output_cause(tally)};
    if (!v || v->cause.isEmpty())
        return std::nullopt;
    return Json{{"kind", kind_text(v->kind)}, {"cause", u8(v->cause)}, {"key", u8(run_verdict_key(record, batch_dir))}};
}

std::optional<RunVerdict> standing_verdict(const Json& record, const QString& batch_dir, const VerdictLook& look)
{
    const Json& v = model::CardView(record).run_verdict_value();
    if (!v.is_object())
        return std::nullopt;
    const std::optional<RunVerdict::Kind> kind = kind_of(value_text_or_empty(member(v, "kind")));
    const QString cause = value_text_or_empty(member(v, "cause"));
    if (cause.isEmpty() || !kind)
        return std::nullopt;
    if (*kind == RunVerdict::Kind::scratch_full)
        return disk_still_full(v, batch_dir, look) ? std::optional<RunVerdict>(RunVerdict{*kind, cause}) : std::nullopt;
    const QString key =
        *kind == RunVerdict::Kind::read_only ? folder_verdict_key(batch_dir) : run_verdict_key(record, batch_dir);
    if (value_text_or_empty(member(v, "key")) != key)
        return std::nullopt;  // the card, its clips' files or its folder changed since
    return RunVerdict{*kind, cause};
}

}  // namespace ovx
