// Writes the tail reader's seed corpus: small FLV, Matroska, WebM and MPEG-TS clips
// made with ffmpeg, whole and cut half-way, one written to a pipe.
// Usage: tail_fuzz_seeds <folder>
#include "config/run_tool.h"
#include "support/clip_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using ovx::test::ClipSpec;

namespace {

// True only when every byte was taken; the caller below also adds this result to its count as 0 or
// 1.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tail_fuzz_seeds <folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    // Small pictures, so a whole clip fits the fuzzer's inputs (64 KiB).
    ClipSpec tiny = ovx::test::clip_spec(1.0, [](ClipSpec& s) {
        s.width = 64;
        s.height = 48;
        s.fps = "10";
        s.profile = "high";
        s.bframes = 2;
    });
    const QString mp4 = ovx::test::make_clip(tiny);
    // Each list holds the ffmpeg arguments between the input and the output name. The late seeds
    // shift all timestamps by 100 s, so their end times lie far from the clip's length.
    const QList<std::pair<const char*, QStringList>> seeds = {
        {"plain.flv", {"-c", "copy", "-f", "flv"}},
        {"late.flv", {"-c", "copy", "-output_ts_offset", "100", "-f", "flv"}},
        {"mp3.flv", {"-c:v", "copy", "-c:a", "libmp3lame", "-f", "flv"}},
        {"plain.mkv", {"-c", "copy", "-f", "matroska"}},
        {"late.mkv", {"-c", "copy", "-output_ts_offset", "100", "-f", "matroska"}},
        {"piped.mkv", {"-c", "copy", "-f", "matroska", "pipe:1"}},
        {"plain.ts", {"-c", "copy", "-f", "mpegts"}},
        {"mp3.ts", {"-c:v", "copy", "-c:a", "libmp3lame", "-f", "mpegts"}},
        {"opus.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "100k", "-c:a",
                       "libopus", "-ar", "48000", "-f", "webm"}},
    };
    ovx::RunSpec rs;
    // Two minutes for each ffmpeg run, not for the whole corpus.
    rs.timeout_ms = 120000;
    rs.low_priority = false;
    int written = 0;
    for (const auto& [name, args] : seeds) {
        const QString out = dir + '/' + QString::fromLatin1(name);
        // The piped entry already ends in its own output, so no file name is added. ffmpeg cannot
        // seek back in a pipe to fill in the Matroska duration, which sets this seed apart from
        // plain.mkv.
        const bool pipe = args.last() == QStringLiteral("pipe:1");
        QStringList a = QStringList{"-hide_banner", "-loglevel", "error", "-y", "-i", mp4, "-map", "0"} + args;
        if (!pipe)
            a << out;
        const ovx::RunResult r = ovx::run_tool(QStringLiteral("ffmpeg"), a, rs);
        // The order matters: piped output is saved only after ffmpeg has succeeded, so a failed
        // run's partial bytes never become a seed.
        if (mp4.isEmpty() || !r.ok() || (pipe && !write(out, r.out))) {
            std::fprintf(stderr, "no clip for seed %s\n", name);
            continue;
        }
        QFile in(out);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray whole = in.readAll();
        in.close();
        // One for the whole clip, already on disk, and one more if its first half is saved: 40001
        // bytes give a half of 20000. The nine entries make 18 seeds at most.
        written += 1 + write(out + QStringLiteral(".half"), whole.left(whole.size() / 2));
    }
    std::printf("%d seeds in %s\n", written, qPrintable(dir));
    return written > 0 ? 0 : 1;
}
