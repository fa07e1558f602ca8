#pragma once
// Helpers of the join tests: small clips made with the real ffmpeg (noisy, so
// that a re-encode reaches the minimum video rate), a stand-in ffmpeg that
// records its calls and fails, sleeps or hands over to the real one, a clean
// encoder state per test, and looks at the process table.

#include "config/abort.h"
#include "config/encoder.h"
#include "config/process_registry.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/mix_engine/join/join.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/tool_home.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ovx::test {

// A clip that joins by stream copy with another made the same way: noisy
// picture at a constant 1500 kbit/s, 30 fps, sound.
inline ClipSpec join_spec(int w = 180, int h = 320, double dur = 1.0, const QString& more_vf = {})
{
    ClipSpec s;
    s.width = w;
    s.height = h;
    s.fps = "30";
    s.duration = dur;
    s.extra_args = {"-vf", "noise=alls=40:allf=t+u" + more_vf, "-b:v", "1500k", "-minrate", "1500k", "-maxrate",
                    "1500k", "-bufsize", "750k", "-x264-params", "nal-hrd=cbr"};
    return s;
}

inline QString join_clip(const ClipSpec& s = join_spec())
{
    return make_clip(s);
}

// Runs the real ffmpeg; fails the test when it does not succeed.
inline bool run_ffmpeg(const QStringList& args)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    QStringList full{"-hide_banner", "-loglevel", "error", "-y"};
    full << args;
    const RunResult r = run_tool(platform::find_program("ffmpeg"), full, rs);
    if (!r.ok())
        ADD_FAILURE() << "ffmpeg failed: " << full.join(' ').toStdString() << "\n" << r.err.toStdString();
    return r.ok();
}

// A clip whose first decoded frame is not a key frame: an open-GOP stream cut
// at its second intra picture, without the recovery-point messages. Made once
// per build tree, beside the clip fixtures.
inline QString non_key_clip()
{
    const QString out = fixture_cache_dir() + "/join_non_key_v1.mp4";
    if (QFileInfo(out).size() > 0)
        return out;
    QDir().mkpath(fixture_cache_dir());
    // Made aside under this process's own names: another test process may be
    // making the same clip.
    const QString own = out + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
    const QString src = own + ".src.mp4", cut = own + ".cut.mp4", part = own + ".part.mp4";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=3", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100:duration=3", "-vf", "noise=alls=40:allf=t+u", "-c:v", "libx264",
                "-preset", "veryfast", "-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "750k",
                "-x264-params", "nal-hrd=cbr:keyint=30:min-keyint=30:scenecut=0:open-gop=1:bframes=2:b-pyramid=0",
                "-c:a", "aac", "-ac", "2", "-ar", "44100", src});
    run_ffmpeg({"-ss", "1.0", "-i", src, "-c", "copy", cut});
    run_ffmpeg({"-i", cut, "-map", "0", "-c", "copy", "-bsf:v", "filter_units=remove_types=6", part});
    QFile::remove(src);
    QFile::remove(cut);
    place_fixture(part, out);
    return out;
}

// The open-GOP source itself (first frame a key frame), same coding.
inline QString open_gop_clip()
{
    const QString out = fixture_cache_dir() + "/join_open_gop_v1.mp4";
    if (QFileInfo(out).size() > 0)
        return out;
    QDir().mkpath(fixture_cache_dir());
    const QString part = out + QStringLiteral(".%1.part.mp4").arg(QCoreApplication::applicationPid());
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=2", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100:duration=2", "-vf", "noise=alls=40:allf=t+u", "-c:v", "libx264",
                "-preset", "veryfast", "-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "750k",
                "-x264-params", "nal-hrd=cbr:keyint=30:min-keyint=30:scenecut=0:open-gop=1:bframes=2:b-pyramid=0",
                "-c:a", "aac", "-ac", "2", "-ar", "44100", part});
    place_fixture(part, out);
    return out;
}

// A music file (a tone) of `sec` seconds.
inline QString music_file(double sec = 3.0)
{
    const QString out = fixture_cache_dir() + QStringLiteral("/join_music_%1.m4a").arg(sec);
    if (QFileInfo(out).size() > 0)
        return out;
    QDir().mkpath(fixture_cache_dir());
    const QString part = out + QStringLiteral(".%1.part.m4a").arg(QCoreApplication::applicationPid());
    run_ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=660:sample_rate=44100:duration=%1").arg(sec),
                "-c:a", "aac", "-ac", "2", part});
    place_fixture(part, out);
    return out;
}

// Every test starts with the encoder state of a fresh process, libx264 forced
// (no detection), hardware paths on, the abort flag clear, its own program
// folder.
class JoinTest : public ::testing::Test {
protected:
    // The private temporary folder (where scratch folders go) of this test
    // process is its own, so a test can tell that its joins left none behind.
    static void SetUpTestSuite() { own_temp_folder(); }
    void SetUp() override { reset(); }
    void TearDown() override
    {
        reset();
        set_force_encoder(std::nullopt);
        mix::_set_join_limits_for_tests({});
        mix::copy_note_take();
    }
    static void reset()
    {
        clear_abort();
        _reset_encoder_choice_for_tests();
        _reset_fail_state_for_tests();
        set_force_encoder(QStringLiteral("libx264"));
    }
    ScopedBaseDir base_;
};

// Stand-in ffmpeg in a resource home of its own. Each call appends one line to
// calls.log, in one write (calls may run side by side): the time, then every
// argument, each ended by \x1f. What it does is read from "mode" (or
// "mode_<n>" for the n-th call): "real" hands over to the real ffmpeg, "fail"
// writes the file "stderr" to standard error and exits with "rc" (1), "sleep"
// starts a grandchild that sleeps and waits for it, "empty" leaves an empty
// output, "copy_input" copies its input to its output.
class StubFfmpeg {
public:
    StubFfmpeg() : real_(platform::find_program("ffmpeg"))
    {
        write("real", real_.toUtf8());
        write("mode", "real");
        home_.write_tool("ffmpeg", R"SH(d=$(dirname "$0")
us=$(printf '\037')
line="$(date +%s.%N)$us"
for a in "$@"; do line="$line$a$us"; done
printf '%s\n' "$line" >> "$d/calls.log"
n=$(( $(cat "$d/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$d/count"
mode=$(cat "$d/mode")
[ -f "$d/mode_$n" ] && mode=$(cat "$d/mode_$n")
case "$mode" in
  real) exec "$(cat "$d/real")" "$@" ;;
  fail) [ -f "$d/stderr" ] && cat "$d/stderr" >&2; exit "$(cat "$d/rc" 2>/dev/null || echo 1)" ;;
  sleep) sleep 600 & echo $! > "$d/grandchild"; wait ;;
  empty) for a in "$@"; do last=$a; done; : > "$last"; exit 0 ;;
  copy_input) prev=""; for a in "$@"; do [ "$prev" = "-i" ] && src=$a; prev=$a; last=$a; done
              cp "$src" "$last"; exit 0 ;;
esac
exit 3
)SH");
    }
    QString dir() const { return home_.tools_dir(); }
    void mode(const QByteArray& m, int call = 0) const { write(call > 0 ? QStringLiteral("mode_%1").arg(call) : "mode", m); }
    void fail(const QByteArray& err, int rc = 1) const
    {
        write("stderr", err);
        write("rc", QByteArray::number(rc));
        mode("fail");
    }
    struct Call {
        double at = 0;
        QStringList args;
        QString arg_after(const QString& opt) const
        {
            const qsizetype i = args.indexOf(opt);
            return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
        }
    };
    QList<Call> calls() const
    {
        QList<Call> out;
        QFile f(dir() + "/calls.log");
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& ln : f.readAll().split('\n')) {
            if (ln.isEmpty())
                continue;
            QStringList a = QString::fromUtf8(ln).split(QChar(0x1f));
            a.removeLast();
            Call c;
            c.at = a.takeFirst().toDouble();
            c.args = a;
            out << c;
        }
        return out;
    }
    pid_t grandchild() const { return pid_t(read("grandchild").trimmed().toInt()); }

private:
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(dir() + "/" + name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    QByteArray read(const QString& name) const
    {
        QFile f(dir() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    ToolHome home_;
    QString real_;
};

// Whether a process has ended (gone, or a zombie nobody reaped yet).
inline bool process_gone(pid_t pid)
{
    if (pid <= 0)
        return true;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = f.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && close + 2 < s.size() && s[close + 2] == 'Z';
}

// Live processes whose command line mentions `needle`.
inline int processes_mentioning(const QString& needle)
{
    int n = 0;
    const QByteArray want = needle.toUtf8();
    for (const QString& e : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = pid_t(e.toInt(&ok));
        if (!ok || pid == ::getpid())
            continue;
        QFile f("/proc/" + e + "/cmdline");
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(want) && !process_gone(pid))
            ++n;
    }
    return n;
}

// Waits up to `ms` (scaled) for cond().
template <class F>
bool wait_for(F cond, int ms = 10000)
{
    return poll_until(cond, std::chrono::milliseconds(ms));
}

// Scratch folders "ovy_join_*" now in the private temporary folder.
inline QStringList scratch_now()
{
    return QDir(platform::private_temp_dir()).entryList({"ovy_join_*"}, QDir::Dirs | QDir::CaseSensitive);
}

}  // namespace ovx::test
