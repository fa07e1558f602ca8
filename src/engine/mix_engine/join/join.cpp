// The join driver: attempts with hardware fallbacks, the per-thread failure
// kind and copy note, and one attempt as a driver over its phases.
#include "engine/mix_engine/join/join.h"

#include "config/abort.h"
#include "config/encoder.h"
#include "common/formatting.h"
#include "common/threads.h"
#include "engine/dedup_engine/variation/variation.h"
#include "engine/mix_engine/join/attempt.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "platform/disks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace ovx::mix {

namespace {

constexpr int kAttempts = 3;
const QString kEncode = QStringLiteral("encode");
const QString kReject = QStringLiteral("reject");

// Joins of several outputs run at once on pool threads; each sees only what
// its own attempt left.
thread_local QString t_fail_kind;  // empty: never set, reads "encode"
thread_local QString t_copy_note;
thread_local std::optional<RateShortfall> t_rate_shortfall;
thread_local std::optional<LengthShortfall> t_length_shortfall;
thread_local std::optional<TrackDrift> t_track_drift;
thread_local std::optional<WriteFailure> t_write_failure;
thread_local std::optional<InputFailure> t_input_failure;
thread_local bool t_hw_encoder = false;

// A thread's value, handed over once: the slot is empty afterwards.
template <class T>
std::optional<T> take(std::optional<T>& slot)
{
    std::optional<T> v;
    v.swap(slot);
    return v;
}

std::mutex g_limits_mu;
JoinLimits g_limits;

// A new folder "ovy_join_XXXXXX" in the scratch root, 0700, never an existing
// entry. Throws when it cannot be made.
QString make_scratch_folder(const QString& output_path)
{
    QString out_dir = dir_name(output_path);
    if (out_dir.isEmpty())
        out_dir = output_path;
    const QString root = _pick_tmp_root(out_dir);
    QDir().mkpath(root);
    QByteArray templ = QFile::encodeName(root + QLatin1Char('/') + QLatin1String(JOIN_TMP_PREFIX) + "XXXXXX");
    if (!::mkdtemp(templ.data())) {
        // The errno goes along: a full or read-only disk ends the batch.
        const int err = errno;
        throw std::filesystem::filesystem_error("join scratch folder", std::filesystem::path(templ.toStdString()),
                                                std::error_code(err, std::generic_category()));
    }
    return QFile::decodeName(templ);
}

// Removes the attempt's scratch folder on every way out.
class ScratchGuard {
public:
    explicit ScratchGuard(QString path) : path_(std::move(path)) {}
    // Never reaches the caller; the sweep finds what is left.
    ~ScratchGuard() { quietly([this] { _rmtree_force(path_); }); }
    ScratchGuard(const ScratchGuard&) = delete;
    ScratchGuard& operator=(const ScratchGuard&) = delete;

private:
    QString path_;
};

}  // namespace

JoinLimits join_limits()
{
    std::lock_guard lk(g_limits_mu);
    return g_limits;
}

void _set_join_limits_for_tests(const JoinLimits& limits)
{
    std::lock_guard lk(g_limits_mu);
    g_limits = limits;
}

QString _fail_kind()
{
    return t_fail_kind.isEmpty() ? kEncode : t_fail_kind;
}

bool _mark_reject()
{
    t_fail_kind = kReject;
    return false;
}

void copy_note_set(const QString& msg)
{
    t_copy_note = msg;
}

QString copy_note_take()
{
    QString n;
    n.swap(t_copy_note);
    return n;
}

void rate_shortfall_set(const RateShortfall& r)
{
    t_rate_shortfall = r;
}

std::optional<RateShortfall> rate_shortfall_take()
{
    return take(t_rate_shortfall);
}

bool stops_batch(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
        return true;
    default:
        return false;
    }
}

WriteFailure write_failure_at(int err, const QString& path)
{
    WriteFailure f{err, path, std::nullopt};
    if (err == ENOSPC || err == EDQUOT)
        quietly([&] { f.free_files = platform::files_free(path); });
    return f;
}

std::optional<WriteFailure> write_failure_in(const QByteArray& err, const QString& path)
{
    // ffmpeg names the failure with the system's own text (strerror).
    static const struct {
        const char* text;
        int err;
    } kTexts[] = {{"No space left on device", ENOSPC},
                  {"Disk quota exceeded", EDQUOT},
                  {"Read-only file system", EROFS}};
    for (const auto& t : kTexts)
        if (err.contains(t.text))
            return write_failure_at(t.err, path);
    return std::nullopt;
}

void write_failure_set(const WriteFailure& f)
{
    t_write_failure = f;
}

std::optional<WriteFailure> write_failure_take()
{
    return take(t_write_failure);
}

namespace {

// ffmpeg's words for a file it could not read, in the operator's.
QString input_words(const QString& ffmpeg_text)
{
    static const struct {
        const char* text;
        const char* words;
    } kWords[] = {{"No such file or directory", "文件不见了"},
                  {"Invalid data found when processing input", "不是能读的媒体文件"},
                  {"Invalid argument", "不是能读的媒体文件"},
                  {"Permission denied", "没有读取权限"},
                  {"Cannot determine format of input stream", "读不出内容"}};
    for (const auto& w : kWords)
        if (ffmpeg_text.contains(QLatin1String(w.text)))
            return QString::fromUtf8(w.words);
    return ffmpeg_text;
}

}  // namespace

std::optional<InputFailure> input_failure_in(const QByteArray& err, const QStringList& cmd)
{
    QStringList inputs;
    QString encoder;
    for (qsizetype i = 0; i + 1 < cmd.size(); ++i) {
        if (cmd[i] == QLatin1String("-i"))
            inputs << cmd[i + 1];
        else if (cmd[i] == QLatin1String("-c:v"))
            encoder = cmd[i + 1];
    }
    static const QRegularExpression stream(QStringLiteral("^Cannot determine format of input stream (\\d+):"));
    for (const QByteArray& raw : err.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        for (const QString& in : inputs)
            if (line.startsWith(in + QStringLiteral(": "))) {
                const QString said = line.mid(in.size() + 2);
                return InputFailure{in, input_words(said), false, said.contains(QLatin1String("No such file"))};
            }
        if (const QRegularExpressionMatch m = stream.match(line); m.hasMatch()) {
            const qsizetype n = m.captured(1).toLongLong();
            if (n >= 0 && n < inputs.size())
                return InputFailure{inputs[n], input_words(line)};
        }
        if (!encoder.isEmpty() && (line.contains(QLatin1String("Error while opening encoder")) ||
                                   line.startsWith(QLatin1String("Unknown encoder"))))
            return InputFailure{encoder, line, true};
    }
    return std::nullopt;
}

std::optional<InputFailure> input_failure_take()
{
    return take(t_input_failure);
}

void length_shortfall_set(const LengthShortfall& l)
{
    t_length_shortfall = l;
}

std::optional<LengthShortfall> length_shortfall_take()
{
    return take(t_length_shortfall);
}

void track_drift_set(const TrackDrift& d)
{
    t_track_drift = d;
}

std::optional<TrackDrift> track_drift_take()
{
    return take(t_track_drift);
}

void hw_encoder_ran(const QString& enc)
{
    if (!enc.isEmpty() && enc != ENC_SOFTWARE)
        t_hw_encoder = true;
}

QString _copy_fallback_msg(const QStringList& reasons, bool reencoded)
{
    for (const QString& r : reasons)
        if (r.startsWith(QStringLiteral("avcc 读不出")))
            return reencoded ? QStringLiteral("无法确认编码参数（读不到 SPS/PPS），已改为重编码")
                             : QStringLiteral("无法确认编码参数（读不到 SPS/PPS），无法直接拼接");
    for (const QString& r : reasons)
        if (r.startsWith(QStringLiteral("avcc")))
            return reencoded ? QStringLiteral("编码参数不兼容，无法直接拼接，已改为重编码")
                             : QStringLiteral("编码参数不兼容，无法直接拼接");
    for (const QString& r : reasons)
        if (r.startsWith(QStringLiteral("edit "))) {
            const QString names = r.section(QLatin1Char(' '), 2);
            return reencoded ? QStringLiteral("无损剪辑过的素材（%1）不能直接拼接，已改为重编码").arg(names)
                             : QStringLiteral("无损剪辑过的素材（%1）不能直接拼接").arg(names);
        }
    // A turn differs (one output keeps one), or a sound ends apart from its
    // picture: the blocker's own text after its first word names the clips.
    for (const QString& r : reasons)
        if (r.startsWith(QStringLiteral("rot ")) || r.startsWith(QStringLiteral("tail "))) {
            const QString what = r.section(QLatin1Char(' '), 1);
            const QString head = r.startsWith(QStringLiteral("rot ")) ? QStringLiteral("旋转标记不同的素材")
                                                                       : QStringLiteral("音画不等长的素材");
            return reencoded ? QStringLiteral("%1（%2）不能直接拼接，已改为重编码").arg(head, what)
                             : QStringLiteral("%1（%2）不能直接拼接").arg(head, what);
        }
    return {};
}

bool concat_videos(const QStringList& clip_paths, const QString& output_path, const Json& dedup_params,
                   const Json& bgm, const BadFileFn& on_bad_file, bool force_encode, bool allow_prep,
                   const Json& out_bitrate, dedup::OverlayUseMap* ov_used)
{
    int gpu_retry = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (is_aborted())
            return false;
        if (_concat_videos(clip_paths, output_path, dedup_params, bgm, on_bad_file, force_encode, allow_prep,
                           out_bitrate, ov_used)) {
            quietly([] { enc_success(); });  // the join stands whatever the count does
            return true;
        }
        if (is_aborted())
            return false;
        if (_fail_kind() == kReject)
            return false;
        // The rate floor's own pass already tried the software encoder: the
        // same clips cannot come out richer on another attempt.
        if (t_rate_shortfall)
            return false;
        // A full or read-only disk fails every attempt alike; switching a
        // hardware path off would only slow the joins that follow. So does an
        // input that is not there.
        if (t_write_failure || (t_input_failure && t_input_failure->gone))
            return false;
        try {
            // Switching GPU encoding off helps only an attempt that used it; a
            // machine without one never "falls back" from it.
            if (t_hw_encoder && enc_used()) {
                if (gpu_retry < 1) {
                    ++gpu_retry;
                    std::this_thread::sleep_for(std::chrono::milliseconds(join_limits().retry_pause_ms));
                } else {
                    enc_off();
                }
                continue;
            }
            if (hwaccel_used()) {
                hwaccel_off();
                continue;
            }
            return false;  // both hardware paths off: another try repeats the same run
        } catch (...) {
            return false;
        }
    }
    return false;
}

bool _concat_videos(const QStringList& clip_paths, const QString& output_path, const Json& dedup_params,
                    const Json& bgm, const BadFileFn& on_bad_file, bool force_encode, bool allow_prep,
                    const Json& out_bitrate, dedup::OverlayUseMap* ov_used)
{
    t_fail_kind = kEncode;
    t_copy_note.clear();
    t_rate_shortfall.reset();
    t_length_shortfall.reset();
    t_track_drift.reset();
    t_write_failure.reset();
    t_input_failure.reset();
    t_hw_encoder = false;
    if (clip_paths.isEmpty())
        return _mark_reject();

    const QString tmp = make_scratch_folder(output_path);
    ScratchGuard cleanup(tmp);
    try {
        const detail::JoinRequest req{clip_paths, output_path, dedup_params, bgm, on_bad_file,
                                      force_encode, allow_prep, out_bitrate, ov_used};
        detail::Attempt a(req);
        a.tmp = tmp;
        if (const auto r = detail::probe_clips(a))
            return *r;
        if (const auto r = detail::decide_and_list(a))
            return *r;
        if (json_truthy(dedup_params))
            return detail::variation_encode(a);
        if (const auto r = detail::copy_join(a))
            return *r;
        detail::prepare_reencode(a);
        return detail::music_and_final_encode(a);
    } catch (const dedup::OverlayGone& e) {
        // A row of the batch's plan lost its files: this output fails by name.
        t_input_failure = InputFailure{e.dir, QStringLiteral("文件夹里没有能用的文件了"), false, true};
        return false;
    } catch (...) {
        return false;  // the kind stays as set: "encode" may be retried
    }
}

namespace detail {

RunResult run_join_child(const QStringList& cmd, int timeout_ms)
{
    // After a Stop nothing more of this attempt may start.
    if (is_aborted())
        throw AttemptEnded("stopped before the run");
    RunSpec rs;
    rs.timeout_ms = timeout_ms;
    rs.register_child = true;
    rs.stop_on_abort = true;
    RunResult r = run_tool(cmd.first(), cmd.mid(1), rs);
    if (!r.started)
        throw AttemptEnded("ffmpeg could not be started: " + r.error.toStdString());
    if (r.timed_out)
        throw AttemptEnded("ffmpeg ran past its time limit");
    if (r.aborted || is_aborted())
        throw AttemptEnded("stopped");
    // Every run of an attempt writes its last argument.
    if (r.code != 0) {
        if (std::optional<WriteFailure> f = write_failure_in(r.err, cmd.last()))
            t_write_failure = std::move(f);
        else if (std::optional<InputFailure> in = input_failure_in(r.err, cmd))
            t_input_failure = std::move(in);
    }
    return r;
}

bool output_ready(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.size() > 0;
}

}  // namespace detail

}  // namespace ovx::mix
