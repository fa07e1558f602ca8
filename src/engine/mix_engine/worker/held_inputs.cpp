// The files a batch's plan names once for all its outputs, held at its start;
// the music of one output; the input that failed an output, as the card names it.
#include "engine/mix_engine/worker/held_inputs.h"

#include "common/threads.h"
#include "config/tools.h"
#include "engine/core/picture_look.h"
#include "engine/dedup_engine/variation/variation.h"
#include "engine/mix_engine/generator/bgm_picker.h"
#include "engine/mix_engine/join/error_log.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "engine/mix_engine/join/stage_dirs.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_state.h"
#include "platform/outside_file.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace ovx::mix {

QString held_root()
{
    return platform::private_temp_dir() + QStringLiteral("/ovy_held");
}

int sweep_held_dirs(const QString& root)
{
    return sweep_stage_dirs(root.isEmpty() ? held_root() : root);
}

HeldInputs::HeldInputs(QString root) : root_(std::move(root)) {}

HeldInputs::~HeldInputs()
{
    if (!dir_.isEmpty())
        drop_stage_dir(dir_);
}

int HeldInputs::create(InputFault::Kind kind, const QString& original, const QString& suffix, QString* path)
{
    if (dir_.isEmpty()) {
        const QString root = root_.isEmpty() ? held_root() : root_;
        if (!QDir().mkpath(root))
            throw std::system_error(errno ? errno : EACCES, std::generic_category(), root.toStdString());
        dir_ = make_stage_dir(root);
    }
    *path = dir_ + QStringLiteral("/%1%2").arg(files_.size() + 1).arg(suffix);
    const int fd = ::open(QFile::encodeName(*path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path->toStdString());
    files_.push_back({kind, original, *path});
    return fd;
}

namespace {

// Closes `fd`; a write that failed removes the file and throws its errno.
void finish(int fd, bool written, int err, const QString& path)
{
    ::close(fd);
    if (written)
        return;
    ::unlink(QFile::encodeName(path).constData());
    throw std::system_error(err, std::generic_category(), path.toStdString());
}

}  // namespace

QString HeldInputs::hold(InputFault::Kind kind, const QString& original, const QByteArray& bytes, const QString& suffix)
{
    QString path;
    const int fd = create(kind, original, suffix, &path);
    int err = 0;
    const bool written = platform::write_all_fd(fd, bytes.constData(), bytes.size(), &err);
    finish(fd, written, err, path);
    return path;
}

QString HeldInputs::hold(InputFault::Kind kind, const QString& original, const platform::OutsideFile& from,
                         const QString& suffix)
{
    QString path;
    const int fd = create(kind, original, suffix, &path);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    int err = 0;
    bool written = true;
    for (;;) {
        const ssize_t n = ::read(from.fd(), chunk.data(), std::size_t(chunk.size()));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            written = false;
            break;
        }
        if (!platform::write_all_fd(fd, chunk.constData(), n, &err)) {
            written = false;
            break;
        }
    }
    finish(fd, written, err, path);
    return path;
}

std::optional<InputFault> HeldInputs::input_of(const QString& path) const
{
    for (const Held& h : files_)
        if (h.path == path || media_arg(h.path) == path)
            return InputFault{h.kind, h.original, QString()};
    return std::nullopt;
}

namespace {

QString held_suffix(const QString& path)
{
    const QString s = QFileInfo(path).suffix().toLower();
    return s.isEmpty() ? QString() : QStringLiteral(".") + s;
}

}  // namespace

bool MixWorker::hold_inputs(RunState& st)
{
    // What a killed program's batches held.
    quietly([] { sweep_held_dirs(); });
    st.held = std::make_shared<HeldInputs>();
    // What the start could not hold is said where the operator looks (the
    // card's status) and kept in the failure log.
    const auto say = [this](const QString& line, const WentWithout& lost) {
        Q_EMIT status(QStringLiteral("⚠ ") + line);
        dedup_error_log(QStringLiteral("[%1] 开跑：%2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), line));
        Q_EMIT went_without(lost);
    };

    try {
        Json& p = st.mode_params;
        if (p.is_object() && !p.empty()) {
            // The ad-review picture: its bytes, judged by the picture rule.
            const QString pic = text_or_empty(member(p, "_force_border"));
            if (!pic.isEmpty()) {
                const core::PictureBytes got = core::read_picture(pic);
                if (got.at.ok()) {
                    const QString held = st.held->hold(InputFault::Kind::picture, pic, got.bytes, got.at.look.suffix());
                    for (const char* key : {"_force_border", "border_dir", "border_file"})
                        if (p.contains(key))
                            p[key] = u8(held);
                } else if (st.dedup == QStringLiteral("qing")) {
                    // A clean-water output is its picture: none is made without it.
                    const QString why = QStringLiteral("广审图「%1」%2，这批没有开跑").arg(pic, got.at.why);
                    Q_EMIT status(QStringLiteral("⚠ ") + why);
                    finish_emitted_.store(true);
                    Q_EMIT error(why);
                    return false;
                } else {
                    say(QStringLiteral("广审图「%1」%2，这批出片不叠广审图").arg(pic, got.at.why),
                        {InputFault::Kind::picture, pic, got.at.why});
                    for (const char* key : {"_force_border", "border_dir", "border_file"})
                        p.erase(key);
                    p["border_enable"] = false;
                }
            }
            // Overlay and colour-table rows: a row's file is held; a row whose
            // folder yields nothing now is said and left out of this batch.
            Json rows = dedup::overlay_rows(p);
            bool rows_changed = false;
            for (Json& row : rows) {
                if (row.contains("enable") && !json_truthy(row["enable"]))
                    continue;
                const QString dir = text_or_empty(member(row, "dir"));
                if (dir.isEmpty())
                    continue;
                const platform::FileKind kind = platform::kind_at(dir);
                if (kind == platform::FileKind::folder && dedup::row_has_files(dir))
                    continue;  // a file picked per output
                if (kind == platform::FileKind::regular) {
                    const platform::OutsideFile from = platform::open_outside(dir);
                    if (from.ok()) {
                        row["dir"] = u8(st.held->hold(InputFault::Kind::overlay, dir, from, held_suffix(dir)));
                        rows_changed = true;
                        continue;
                    }
                    say(QStringLiteral("叠加素材「%1」读不了（%2），这批不叠这一层").arg(dir, from.why()),
                        {InputFault::Kind::overlay, dir, QStringLiteral("读不了（%1）").arg(from.why())});
                } else if (kind == platform::FileKind::folder) {
                    say(QStringLiteral("叠加素材文件夹「%1」里没有能用的文件，这批不叠这一层").arg(dir),
                        {InputFault::Kind::overlay, dir, QStringLiteral("文件夹里没有能用的文件")});
                } else {
                    say(QStringLiteral("找不到叠加素材「%1」，这批不叠这一层").arg(dir), {InputFault::Kind::overlay, dir, {}});
                }
                row["enable"] = false;
                rows_changed = true;
            }
            if (rows_changed)
                p["overlays"] = std::move(rows);
            p[dedup::HELD_KEY] = true;
        }

        // The music: its file held, or its folder picked from per output.
        st.music = opt_.bgm;
        const QString music = text_or_empty(member(opt_.bgm, "dir"));
        if (!music.isEmpty()) {
            // The one look the checks before the run take too.
            const MusicLook look = look_at_music(music);
            QString lost;
            QString why = look.why;  // empty: not there at all
            if (look.kind == platform::FileKind::regular) {
                const platform::OutsideFile from = platform::open_outside(music);
                if (from.ok())
                    st.music["dir"] = u8(st.held->hold(InputFault::Kind::music, music, from, held_suffix(music)));
                else {
                    why = QStringLiteral("读不了（%1）").arg(from.why());
                    lost = QStringLiteral("背景音乐「%1」").arg(music) + why;
                }
            } else if (look.kind == platform::FileKind::folder) {
                if (!look.usable)
                    lost = QStringLiteral("背景音乐文件夹「%1」里没有音乐").arg(music);
            } else if (look.kind == platform::FileKind::missing) {
                lost = QStringLiteral("找不到背景音乐「%1」").arg(music);
            } else {
                lost = QStringLiteral("背景音乐「%1」%2").arg(music, why);
            }
            if (!lost.isEmpty()) {
                say(lost + QStringLiteral("，这批出片没有背景音"), {InputFault::Kind::music, music, why});
                st.music = Json();
            }
        }
    } catch (const std::system_error& e) {
        // The temporary folder would not take the held copies (full, or not
        // ours to write): the batch stops on that disk, as a join would.
        const int err = e.code().value();
        if (!stops_batch(err))
            throw;
        const QString folder = st.held->folder();
        stop_batch(st, write_stop(write_failure_at(err, folder.isEmpty() ? held_root() : folder)));
        return false;
    }
    return true;
}

Json MixWorker::music_for_output(const RunState& st) const
{
    const Json& cfg = st.music;
    const QString dir = text_or_empty(member(cfg, "dir"));
    if (dir.isEmpty())
        return Json();
    const QString path = pick_bgm_track(dir);
    // The batch started with music: an output without it fails by name. A
    // pipe or device among the music is never handed to ffmpeg.
    if (path.isEmpty())
        throw InputFaultError({InputFault::Kind::music, dir, QStringLiteral("文件夹里没有音乐了")});
    if (const platform::FileKind k = platform::kind_at(path); k != platform::FileKind::regular)
        throw InputFaultError({InputFault::Kind::music, path,
                               k == platform::FileKind::missing ? QStringLiteral("文件不见了")
                                                                : platform::not_a_file_words(k)});
    const auto given = [&](const char* key, Json fallback) {
        const Json& v = member(cfg, key);
        return v.is_null() ? fallback : v;
    };
    Json b = Json::object();
    b["path"] = u8(path);
    b["volume"] = given("volume", 0.15);
    b["fade"] = given("fade", 0.5);
    b["replace"] = given("replace", true);
    return b;
}

std::optional<InputFault> MixWorker::input_fault_of(const RunState& st, const JoinCall& call,
                                                    const InputFailure& f) const
{
    if (f.encoder)
        return InputFault{InputFault::Kind::encoder, f.input, f.why};
    // A clip, or a file the join made of the clips in its scratch folder
    // (a concat list, a clip brought to one format): the clips' own checks.
    for (const QString& clip : call.clips)
        if (clip == f.input || media_arg(clip) == f.input)
            return std::nullopt;
    for (const QString& part : f.input.split(QLatin1Char('/')))
        if (part.startsWith(QLatin1String(JOIN_TMP_PREFIX)))
            return std::nullopt;
    if (st.held)
        if (std::optional<InputFault> held = st.held->input_of(f.input)) {
            held->why = f.why;
            return held;
        }
    const QString music = text_or_empty(member(call.bgm, "path"));
    if (!music.isEmpty() && (music == f.input || media_arg(music) == f.input))
        return InputFault{InputFault::Kind::music, music, f.why};
    return InputFault{InputFault::Kind::overlay, f.input, f.why};
}

}  // namespace ovx::mix
