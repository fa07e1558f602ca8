/*
 * Finds a working H.264 encoder by running ffmpeg: list the encoders, make a short clip, then
 * encode it with the listed hardware candidates until one produces a non-empty file. The result
 * goes to the encoder cache and, when settled, to the choice kept for the machine; a kept choice
 * can also be adopted without any test. The options that worked for h264_nvenc live in a
 * mutex-guarded state beside the time-outs and the test override, and must be set before the cache
 * is filled. A second guarded set lists the scratch folders in use, so that the sweep at start
 * spares them and the program's end can remove them.
 */
#include "config/encoder_detect.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "config/encoder_background.h"
#include "config/encoder_choice.h"
#include "config/encoder_kept.h"
#include "config/encoder_status.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <signal.h>
#include <unistd.h>

namespace ovx {

namespace detail {

// Order is preference: the first candidate and option set to pass wins, so h264_nvenc beats
// h264_qsv when both work. The empty last set tries the encoder with its own defaults.
const EncoderVariants& VARIANTS()
{
    static const EncoderVariants v{
        {"h264_nvenc", {{"-preset", "p1", "-bf", "0"}, {"-bf", "0"}, {"-preset", "slow", "-bf", "0"}, {}}},
        {"h264_qsv", {{"-global_quality", "23"}, {"-q:v", "23"}, {"-preset", "veryfast"}, {}}},
        {"h264_amf",
         {{"-quality", "balanced"}, {"-quality", "speed"}, {"-usage", "transcoding", "-quality", "balanced"}, {}}},
    };
    return v;
}

// Wider than the candidates: a listing line for hevc_nvenc is copied into the report too, though
// it is not tested.
const QStringList& LISTING_MARKERS()
{
    static const QStringList m{"nvenc", "qsv", "amf"};
    return m;
}

// Matched case-sensitively as substrings, which is why several words appear in two spellings.
const QStringList& ERROR_MARKERS()
{
    static const QStringList m{"Cannot load", "No capable", "not found", "Error",     "error",
                               "failed",      "Failed",     "unsupported", "Unsupported", "OpenEncodeSession",
                               "MFX",         "mfx",        "AMF",       "Driver",    "driver",
                               "Unknown",     "Invalid",    "invalid"};
    return m;
}

}  // namespace detail

namespace {

struct DetectState {
    // Guards the three fields below. It is not recursive and the detection takes it itself, so it
    // must not be held while a detection runs.
    std::mutex mu;
    QStringList nvenc_opts{"-bf", "0"};
    DetectTimeouts timeouts;
    std::function<DetectOutcome()> run_override;
};

DetectState& ds()
{
    static DetectState* s = new DetectState;  // a background detection may outlive static destruction
    return *s;
}

// Three seconds at 25 frames per second, so 75 small frames for each test encode.
const QString kTestSource = QStringLiteral("testsrc=size=320x240:rate=25:duration=3");

const QString kScratchPrefix = QStringLiteral("enc_detect_");
constexpr qint64 kStaleScratchAgeS = 3600;

// Scratch folders of detections running in this process.
struct LiveScratch {
    std::mutex mu;
    QSet<QString> dirs;
};

LiveScratch& live_scratch()
{
    static LiveScratch* l = new LiveScratch;  // a detection may outlive static destruction
    return *l;
}

// One detection's scratch folder "enc_detect_<pid>_XXXXXX", 0700, known to
// the program's end while it exists.
class DetectScratch {
public:
    DetectScratch()
    {
        const QString temp = platform::private_temp_dir();
        QByteArray templ =
            QFile::encodeName(temp + QLatin1Char('/') + kScratchPrefix + QString::number(::getpid()) + "_XXXXXX");
        // Held from creating the folder until it is registered; otherwise a sweep in between could
        // see a folder of this process that is not yet in the set.
        std::lock_guard lk(live_scratch().mu);
        // mkdtemp replaces the XXXXXX in the buffer with the real name. On failure path_ stays
        // empty, which valid() reports and the destructor takes as nothing to remove.
        if (!::mkdtemp(templ.data()))
            return;
        path_ = QFile::decodeName(templ);
        live_scratch().dirs.insert(path_);
    }
    ~DetectScratch()
    {
        if (path_.isEmpty())
            return;
        // Deleted first and unregistered afterwards, so a sweep keeps away while the deletion is
        // under way.
        quietly([&] { QDir(path_).removeRecursively(); });
        std::lock_guard lk(live_scratch().mu);
        live_scratch().dirs.remove(path_);
    }
    // A copy would delete the folder while the other object still uses it.
    DetectScratch(const DetectScratch&) = delete;
    DetectScratch& operator=(const DetectScratch&) = delete;
    bool valid() const { return !path_.isEmpty(); }
    QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    QString path_;
};

// The process id in a scratch folder's name; nothing for the older names
// without one.
std::optional<pid_t> scratch_owner(const QString& name)
{
    // "enc_detect_4711_aB3xYz" leaves "4711_aB3xYz", the underscore is at 4, and the owner is
    // 4711. "enc_detect_aB3xYz" has no second underscore and yields nothing.
    const QString rest = name.mid(kScratchPrefix.size());
    const qsizetype cut = rest.indexOf(QLatin1Char('_'));
    if (cut <= 0)
        return std::nullopt;
    bool ok = false;
    const long long pid = rest.left(cut).toLongLong(&ok);
    // Zero and negative numbers must not get through, because kill() takes them as process groups
    // rather than one process.
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid_t(pid);
}

bool process_alive(pid_t pid)
{
    // Signal 0 delivers nothing and just checks that the process exists. EPERM means it exists but
    // belongs to another user, so it counts as alive.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

RunSpec tool_spec(int timeout_ms)
{
    RunSpec s;
    s.timeout_ms = timeout_ms;
    s.register_child = true;  // a Stop or Quit ends it with its tree
    s.stop_on_abort = true;
    // The shutdown flag is separate from the Stop that stop_on_abort covers, so a run needs both
    // to end in either case.
    s.should_stop = [] { return detail::encoder_shutting_down(); };
    return s;
}

// "%-Ns": left-aligned, padded with blanks to n code points, never cut.
QString pad(const QString& s, int n)
{
    // Counted in code points, as a character outside the basic plane takes two QChars and would
    // otherwise shift the column.
    const qsizetype len = textform::cp_len(s);
    return len >= n ? s : s + QString(n - len, QChar(' '));
}

QString head(const QString& cand, const QString& vtext)
{
    return QStringLiteral("  ") + pad(cand, 12) + ' ' + pad(vtext, 34);
}

QString run_failure_text(const RunResult& r, int timeout_ms)
{
    // Called just for runs without a result, so a run that did start must have timed out.
    if (!r.started)
        return QStringLiteral("无法启动：%1").arg(r.error);
    return QStringLiteral("超时（%1 s），已结束").arg(timeout_ms / 1000.0);
}

QStringList hint_lines()
{
    return {
        QStringLiteral("  ⇒ 没找到可用硬编。看上面每行的 rc 和报错："),
        QStringLiteral("     · Cannot load libcuda.so.1 / No capable devices ⇒ 没 N 卡或驱动太老"),
        QStringLiteral("     · MFX session / mfxSession ⇒ Intel 核显被 BIOS 关了或驱动缺失"),
        QStringLiteral("     · AMF ... not found ⇒ A 卡驱动缺 AMF 组件"),
    };
}

}  // namespace

QString _variant_text(const QStringList& variant)
{
    return variant.isEmpty() ? QStringLiteral("(裸)") : variant.join(' ');
}

QString _error_summary(const QByteArray& err)
{
    QString summary;
    quietly([&] {
        const QStringList lines = textform::splitlines(QString::fromUtf8(err));
        QStringList kept;
        for (const QString& ln : lines) {
            for (const QString& m : detail::ERROR_MARKERS()) {
                if (ln.contains(m)) {
                    kept << textform::strip(ln);
                    // One match is enough; without this a line holding several markers would be
                    // listed several times.
                    break;
                }
            }
        }
        // Keeps the last three matches: with five, the start is 5 - 3 = 2; with two, the negative
        // start is raised to 0 and both stay.
        const QString joined = kept.mid(std::max<qsizetype>(0, kept.size() - 3)).join(QStringLiteral(" | "));
        summary = textform::cp_left(joined, 280);
        if (!summary.isEmpty())
            return;
        // No marker matched, so the last non-blank line of the output stands in, cut to 200 code
        // points instead of 280.
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const QString t = textform::strip(*it);
            if (!t.isEmpty()) {
                summary = textform::cp_left(t, 200);
                return;
            }
        }
    });
    return summary;
}

DetectOutcome _detect_encoder_run()
{
    DetectOutcome out;
    // One copy for the whole detection, so a change made meanwhile does not mix old and new
    // limits.
    const DetectTimeouts t = detect_timeouts();
    const QString ff = FFMPEG();

    const RunResult listing = run_tool(ff, {QStringLiteral("-encoders")}, tool_spec(t.listing_ms));
    // Checked ahead of the failure test below, since an interrupted listing must come back as
    // stopped and not as libx264, which would be cached.
    if (listing.aborted || detail::encoder_stop_requested()) {
        out.stopped = true;
        return out;
    }
    // Answers libx264 with settled still false: cached for this process but not kept for the
    // machine.
    if (!listing.started || listing.timed_out)
        return out;
    const QString text = QString::fromUtf8(listing.out);
    std::vector<std::pair<QString, std::vector<QStringList>>> cands;
    // Walks the candidates, not the listing, so the order of preference holds whatever order
    // ffmpeg prints.
    for (const auto& c : detail::VARIANTS())
        if (text.contains(c.first))
            cands.push_back(c);
    if (cands.empty()) {
        // An empty listing proves the lack of hardware encoders only if ffmpeg itself ended with
        // 0.
        out.settled = listing.code == 0;
        return out;
    }

    // Scratch folder of this detection, removed with everything in it on
    // every way out (and by the program's end when this thread cannot get there).
    DetectScratch work;
    if (!work.valid())
        return out;
    const QString src = media_arg(work.file(QStringLiteral("enc_src.mp4")));
    const QString dst = media_arg(work.file(QStringLiteral("enc_test.mp4")));

    const RunResult source = run_tool(ff,
                                      {"-y", "-f", "lavfi", "-i", kTestSource, "-c:v", "libx264", "-pix_fmt",
                                       "yuv420p", src},
                                      tool_spec(t.source_ms));
    if (source.aborted || detail::encoder_stop_requested()) {
        out.stopped = true;
        return out;
    }
    // A non-zero exit code does not return here: the tests still run and the report shows their
    // errors, but none can pass, because passing also requires this code to be 0.
    if (!source.started || source.timed_out)
        return out;

    try {
        QStringList lines;
        lines << QStringLiteral("--- ffmpeg -encoders 里的硬编 ---");
        for (const QString& ln : textform::splitlines(text)) {
            for (const QString& m : detail::LISTING_MARKERS()) {
                if (ln.contains(m)) {
                    lines << QStringLiteral("  ") + textform::strip(ln);
                    break;
                }
            }
        }
        lines << QString() << QStringLiteral("--- 测试源生成（libx264 320x240 3s）---");
        lines << QStringLiteral("  rc=%1 %2").arg(source.code).arg(
                     source.code != 0 ? QStringLiteral("（测试源都生成失败，后面全部无效）") : QString());
        lines << QString() << QStringLiteral("--- 逐个编码器 × 逐组参数 ---");

        bool found = false;
        for (const auto& [cand, variants] : cands) {
            for (const QStringList& variant : variants) {
                // A file left by the previous option set would otherwise satisfy the existence and
                // size check after a test that wrote nothing.
                if (QFileInfo::exists(dst))
                    QFile::remove(dst);
                QStringList args{"-y", "-i", src, "-c:v", cand};
                args << variant << "-c:a" << "copy" << "-pix_fmt" << "yuv420p" << dst;
                const RunResult r = run_tool(ff, args, tool_spec(t.test_ms));
                if (r.aborted || detail::encoder_stop_requested()) {
                    out.stopped = true;  // an interrupted test proves nothing
                    return out;
                }
                const QString vtext = _variant_text(variant);
                // Without a result the exit code means nothing; the report then gets an EXC line
                // with the cause, followed by a line with "rc=?".
                const bool has_result = r.started && !r.timed_out;
                if (!has_result)
                    lines << head(cand, vtext) + QStringLiteral(" EXC ") +
                                 textform::cp_left(run_failure_text(r, t.test_ms), 60);
                const QFileInfo outfi(dst);
                // Exit code 0 alone is not enough: the output must also exist and hold data.
                if (source.code == 0 && has_result && r.code == 0 && outfi.exists() && outfi.size() > 0) {
                    lines << head(cand, vtext) + QStringLiteral(" ✅ OK");
                    out.enc = cand;
                    if (cand == QLatin1String("h264_nvenc")) {
                        std::lock_guard lk(ds().mu);
                        // Remembered so that nvenc_opts() hands real encodes the same arguments
                        // that passed here.
                        ds().nvenc_opts = variant;
                    }
                    found = true;
                    break;
                }
                const QString summary = has_result ? _error_summary(r.err) : QString();
                lines << head(cand, vtext) + QStringLiteral(" ❌ rc=%1 %2")
                                                 .arg(has_result ? QString::number(r.code) : QStringLiteral("?"),
                                                      summary);
            }
            if (found)
                break;
            // Reached once all option sets of this candidate have failed; the next candidate
            // follows.
            ui_log_gpu_fallback(cand);
            out.unavailable << cand;
        }
        // If the clip could not be made, the failures say nothing about the hardware, so the
        // answer is not kept for later processes.
        out.settled = source.code == 0;

        lines << QString() << QStringLiteral("--- 结论 ---") << QStringLiteral("  选用: %1").arg(out.enc);
        if (out.enc == ENC_SOFTWARE)
            lines << hint_lines();
        // Written in one go at the end, so a detection stopped earlier leaves no report of its
        // own.
        write_gpu_diag(lines);
    } catch (...) {
        // The result found so far stands.
    }
    return out;
}

int sweep_stale_detect_dirs(const QString& temp_dir)
{
    int removed = 0;
    quietly([&] {
        const QDir dir(temp_dir);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QFileInfoList entries = dir.entryInfoList({kScratchPrefix + QLatin1Char('*')},
                                                        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& fi : entries) {
            // Wrapped per folder, so trouble with one entry does not end the sweep of the others.
            quietly([&] {
                if (fi.isSymLink())
                    return;
                const QString path = fi.absoluteFilePath();
                {
                    std::lock_guard lk(live_scratch().mu);
                    if (live_scratch().dirs.contains(path))
                        return;
                }
                const std::optional<pid_t> owner = scratch_owner(fi.fileName());
                // A folder carrying this process's own id but missing from the live set, such as
                // one left by an earlier process with the same id, is judged by age alone.
                const bool owner_gone = owner && *owner != ::getpid() && !process_alive(*owner);
                // Applies whoever the owner is and also covers names without an id: at 3600 s a
                // folder stays, at 3601 s it goes.
                const bool old = now - fi.lastModified().toSecsSinceEpoch() > kStaleScratchAgeS;
                if ((owner_gone || old) && QDir(path).removeRecursively())
                    ++removed;
            });
        }
    });
    return removed;
}

int sweep_stale_detect_dirs()
{
    return sweep_stale_detect_dirs(platform::private_temp_dir());
}

void end_encoder_detection(int wait_ms)
{
    quietly([&] { detail::stop_encoder_background(wait_ms); });
    // A detection on another thread (a join waiting for the choice) or one
    // that did not end in time: its folder goes now; its tool runs were ended
    // with every other registered child.
    quietly([] {
        QStringList dirs;
        {
            std::lock_guard lk(live_scratch().mu);
            // Copied so that the slow deletion runs without the lock, which a detection ending at
            // the same time needs in order to unregister its folder.
            dirs = live_scratch().dirs.values();
        }
        for (const QString& d : dirs)
            QDir(d).removeRecursively();
    });
}

QStringList live_detect_dirs()
{
    std::lock_guard lk(live_scratch().mu);
    return live_scratch().dirs.values();
}

QString _detect_encoder_inner()
{
    std::function<DetectOutcome()> run;
    {
        std::lock_guard lk(ds().mu);
        // Copied out and the lock released before the call, as the real detection locks the same
        // mutex to read its time-outs and would deadlock.
        run = ds().run_override;
    }
    DetectOutcome o;
    try {
        o = run ? run() : _detect_encoder_run();
    } catch (...) {
        // A throwing run counts as an unsettled libx264: cached, but not kept for the machine.
        o = DetectOutcome{};
    }
    if (o.stopped)
        return ENC_SOFTWARE;  // not cached: the next caller detects again
    // The run has already saved its NVIDIA options by now, so whoever finds h264_nvenc in the
    // cache also finds the matching arguments.
    _store_encoder_cache(o.enc);
    if (o.settled) {
        QStringList opts;
        {
            std::lock_guard lk(ds().mu);
            opts = ds().nvenc_opts;
        }
        keep_encoder_choice(KeptChoice{o.enc, opts, o.unavailable});
    }
    ui_log_encoder_summary(o.enc);
    return o.enc;
}

QString _adopt_kept_choice(const KeptChoice& kept)
{
    {
        std::lock_guard lk(ds().mu);
        // Set before the cache is filled, for the same reason as in a real detection: a reader
        // that sees the cached encoder must not get the previous options.
        ds().nvenc_opts = kept.nvenc_opts;
    }
    for (const QString& cand : kept.unavailable)
        ui_log_gpu_fallback(cand);
    _store_encoder_cache(kept.enc);
    ui_log_encoder_summary(kept.enc);
    return kept.enc;
}

QStringList nvenc_opts()
{
    try {
        // Must come before the lock, since a detection takes that mutex as well. On the UI thread
        // this does not wait, so the arguments returned may be those from before a detection still
        // running in the background.
        detect_encoder();
        std::lock_guard lk(ds().mu);
        return ds().nvenc_opts;
    } catch (...) {
        return {QStringLiteral("-bf"), QStringLiteral("0")};
    }
}

DetectTimeouts detect_timeouts()
{
    std::lock_guard lk(ds().mu);
    return ds().timeouts;
}

void _set_detect_timeouts_for_tests(const DetectTimeouts& t)
{
    std::lock_guard lk(ds().mu);
    ds().timeouts = t;
}

void _set_detect_run_for_tests(std::function<DetectOutcome()> fn)
{
    std::lock_guard lk(ds().mu);
    ds().run_override = std::move(fn);
}

void _reset_nvenc_opts_for_tests()
{
    std::lock_guard lk(ds().mu);
    // Resets the arguments alone; a cached encoder choice stays, so the next nvenc_opts() call may
    // return this default without a new detection.
    ds().nvenc_opts = QStringList{"-bf", "0"};
}

}  // namespace ovx
