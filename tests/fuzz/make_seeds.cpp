// Writes the fuzz seed corpus: real clips made with ffmpeg (the same kinds the
// reader tests use), reduced to their box structure: every top-level box kept,
// media data emptied. Usage: mp4_fuzz_seeds <folder>
#include "engine/mp4_probe/box_reader.h"
#include "support/clip_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>

using ovx::test::ClipSpec;

namespace {

// Runs f on a default ClipSpec, so a table entry below names just the fields that differ from the
// defaults.
ClipSpec spec(const std::function<void(ClipSpec&)>& f)
{
    ClipSpec s;
    f(s);
    return s;
}

// Walks the top-level boxes and copies each one unchanged except mdat. The moov box keeps its
// sample tables as they were, so the chunk offsets in them still describe the full clip and can
// point past the end of the short image.
QByteArray structure_of(const QByteArray& file)
{
    using namespace ovx::mp4;
    QByteArray out;
    std::uint64_t box_start = 0;  // boxes lie back to back: each starts where the last ended
    for (const BoxEntry& b : _boxes(bytes_of(file))) {
        // An mdat shrinks to a bare header: a big-endian size of 8, which counts the header
        // itself, then the type. The explicit length 8 is needed because the literal starts with
        // zero bytes.
        if (b.is("mdat"))
            out += QByteArray("\0\0\0\x08mdat", 8);
        else
            out += file.mid(static_cast<qsizetype>(box_start), static_cast<qsizetype>(b.end - box_start));
        // Moves on for mdat too; otherwise the next box's slice would begin at the mdat and bring
        // the media back in.
        box_start = b.end;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mp4_fuzz_seeds <folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    const std::vector<std::pair<const char*, ClipSpec>> clips = {
        {"baseline", spec([](ClipSpec& s) { s.profile = "baseline"; })},
        {"high_bframes", spec([](ClipSpec& s) {
             // B-frames make decode order differ from display order, so the file needs composition
             // offsets; 30000/1001 is about 29.97 frames a second.
             s.profile = "high"; s.bframes = 3; s.fps = "30000/1001"; })},
        {"high10_faststart", spec([](ClipSpec& s) { s.profile = "high10"; s.pix_fmt = "yuv420p10le"; s.faststart = true; })},
        {"high422_bt709", spec([](ClipSpec& s) { s.profile = "high422"; s.pix_fmt = "yuv422p"; s.color = "bt709"; })},
        {"interlaced_sar", spec([](ClipSpec& s) { s.interlaced = true; s.height = 288; s.sar = "16:11"; })},
        {"rotated", spec([](ClipSpec& s) { s.rotation = 90; s.audio_channels = 6; s.audio_rate = 48000; })},
        {"two_audio", spec([](ClipSpec& s) { s.audio_tracks = 2; })},
        {"mov", spec([](ClipSpec& s) { s.container = "mov"; })},
        {"mov_aac_96k", spec([](ClipSpec& s) { s.container = "mov"; s.audio_rate = 96000; })},
        {"mov_lpcm_96k", spec([](ClipSpec& s) { s.container = "mov"; s.acodec = "pcm_s24le"; s.audio_rate = 96000; })},
        {"mov_pcm_s32le", spec([](ClipSpec& s) { s.container = "mov"; s.acodec = "pcm_s32le"; s.audio_rate = 48000; })},
        {"ac3_51", spec([](ClipSpec& s) { s.acodec = "ac3"; s.audio_channels = 6; s.audio_rate = 48000; })},
        {"eac3_51", spec([](ClipSpec& s) { s.acodec = "eac3"; s.audio_channels = 6; s.audio_rate = 48000; })},
        {"opus", spec([](ClipSpec& s) { s.acodec = "libopus"; s.audio_rate = 48000; })},
        {"mp3", spec([](ClipSpec& s) { s.acodec = "libmp3lame"; })},
        {"stream_copy_cut", spec([](ClipSpec& s) { s.duration = 2.0; s.copy_from = 0.3; })},
        {"copy_join", spec([](ClipSpec& s) { s.profile = "high"; s.fps = "30"; s.join_copies = 3; })},
        {"fragmented", spec([](ClipSpec& s) {
             // frag_keyframe starts a fragment at each keyframe, so gop sets how often a moof and
             // mdat pair comes; each of those mdat boxes is emptied.
             s.duration = 2.0; s.gop = 25; s.extra_args = {"-movflags", "frag_keyframe"}; })},
        {"hevc", spec([](ClipSpec& s) {
             s.vcodec = "libx265"; s.extra_args = {"-preset", "ultrafast", "-x265-params", "log-level=error"}; })},
    };
    int written = 0;
    for (const auto& [name, s] : clips) {
        const QString path = ovx::test::make_clip(s);
        QFile in(path);
        // A clip that could not be made costs its own seed and no other.
        if (path.isEmpty() || !in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "no clip for seed %s\n", name);
            continue;
        }
        QFile out(dir + '/' + QString::fromLatin1(name) + ".mp4");
        // write() gives the byte count or -1, so an empty structure is not counted either.
        if (out.open(QIODevice::WriteOnly) && out.write(structure_of(in.readAll())) > 0)
            ++written;
    }
    std::printf("%d seeds in %s\n", written, qPrintable(dir));
    // Fails only when no seed at all was written; a partial corpus still counts as success.
    return written > 0 ? 0 : 1;
}
