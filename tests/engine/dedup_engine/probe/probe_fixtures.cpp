/*
 * Makes media files for the probe tests by running ffmpeg and head as child processes, and reads
 * files back through ffprobe or by walking MP4 boxes. A maker passes a lambda to derived, which
 * hands it to derived_clip; the lambda writes the output path and returns whether it worked. The
 * readers report trouble as an empty array, -1 or false, so callers have to check for those before
 * using a result.
 */
#include "probe_fixtures.h"

#include "config/run_tool.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <unistd.h>

namespace ovx::test::probe {

// A file that cannot be opened and one of zero length both give an empty array, so an empty result
// does not tell which it was.
QByteArray slurp(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short write counts as failure. Nothing is removed then, so a partial file may stay at the
// path.
bool spit(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString derived(const QString& src, const QString& tag, const QString& ext,
                const std::function<bool(const QString&, const QString&)>& make)
{
    return derived_clip(src, QStringLiteral("probe"), tag, ext, make);
}

bool ffmpeg_to(const QString& in, const QStringList& pre_input, const QStringList& args, const QString& out)
{
    QStringList a{"-hide_banner", "-loglevel", "error", "-y"};
    // Options placed before -i apply to the input and those after it to the output, hence the two
    // separate lists.
    a << pre_input << "-i" << in << args;
    // The muxer is named outright because some suffixes are not muxer names: out.mkv needs "-f
    // matroska", while flv or mp4 passes unchanged.
    const QString ext = QFileInfo(out).suffix();
    const QString fmt = ext == "mkv" ? QStringLiteral("matroska")
                        : ext == "png" ? QStringLiteral("image2")
                        : ext == "ts"  ? QStringLiteral("mpegts")
                                       : ext;
    a << "-f" << fmt << out;
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", a, rs);
    if (!r.ok())
        ADD_FAILURE() << "ffmpeg failed: " << a.join(' ').toStdString() << "\n" << r.err.toStdString();
    return r.ok();
}

QString truncated(const QString& src, qint64 bytes)
{
    // The byte count is part of the tag, so cuts of different lengths from one source do not share
    // a file: 1000 gives "head1000".
    return derived(src, QStringLiteral("head%1").arg(bytes), QFileInfo(src).suffix(),
                   [bytes](const QString& in, const QString& out) {
                       RunSpec rs;
                       rs.timeout_ms = ovx::test::test_limit_ms(30000);
                       const RunResult r = run_tool("head", {"-c", QString::number(bytes), in}, rs);
                       return r.ok() && spit(out, r.out);
                   });
}

QByteArray probe_report(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    // The exit status is not looked at: a failed run returns whatever ffprobe had printed.
    const RunResult r = run_tool("ffprobe", dedup::_probe_args(path), rs);
    return r.out;
}

QByteArray ffprobe_extradata(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    const RunResult r = run_tool(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=extradata", "-show_data", "-of",
                    "json", path},
        rs);
    const auto j = json_parse(r.out);
    if (!j || !j->contains("streams") || (*j)["streams"].empty())
        return {};
    const Json& s = (*j)["streams"][0];
    if (!s.contains("extradata"))
        return {};
    // Hex dump lines: "00000000: 0142 c00d ffe1 ...  .B......"
    QByteArray bytes;
    // At most one space may follow each hex group, so the match stops at the double space before
    // the text column and never takes its letters for data.
    static const QRegularExpression line(QStringLiteral("^[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?)+)"));
    for (const QString& l : qs(s["extradata"].get<std::string>()).split('\n')) {
        const auto m = line.match(l.trimmed());
        if (m.hasMatch())
            bytes += QByteArray::fromHex(m.captured(1).remove(' ').toLatin1());
    }
    return bytes;
}

namespace {

// Reads four bytes without a bounds check; the caller must have made sure they exist.
quint32 be32(const QByteArray& d, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(d.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The first child box of type fourcc inside [begin, end); -1 when none.
qint64 child(const QByteArray& d, qint64 begin, qint64 end, const char* fourcc)
{
    qint64 at = begin;
    while (at + 8 <= end) {
        const qint64 size = be32(d, at);
        // The size includes the 8-byte header. A smaller one, such as 0, could keep the walk in
        // place forever, so it ends the search.
        if (size < 8 || at + size > end)
            return -1;
        if (d.mid(at + 4, 4) == fourcc)
            return at;
        at += size;
    }
    return -1;
}

}  // namespace

qint64 top_box(const QByteArray& data, const char* fourcc)
{
    return child(data, 0, data.size(), fourcc);
}

bool mp4_reader_present()
{
    // A real clip is needed to ask the reader, so a clip that cannot be made also gives false.
    ClipSpec s;
    const QString clip = make_clip(s);
    return !clip.isEmpty() && mp4::read_decoder_config(clip).has_value();
}

}  // namespace ovx::test::probe
