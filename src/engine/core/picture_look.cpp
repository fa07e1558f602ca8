/*
 * Judges from a file's bytes whether it is one whole picture, and keeps the verdicts in a
 * process-wide memo. look_picture picks a format walker by the leading bytes; the walker returns
 * format and size, or a look marked damaged. picture_at stats the path first and answers from the
 * memo when the stamp matches, else it goes through read_and_look; read_picture goes there
 * directly, since it needs the bytes. The walkers check bounds before they use the small byte
 * readers. One mutex guards the memo and is not held while a file is read.
 */
#include "engine/core/picture_look.h"

#include <QHash>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

namespace ovx::core {

namespace {

using PicBytes = QByteArray;

// Goes through unsigned char because plain char may be signed: a 0xFF byte would then widen to
// 4294967295 and match no marker. The caller keeps i inside the array.
unsigned u8at(const PicBytes& b, qsizetype i)
{
    return static_cast<unsigned char>(b[i]);
}

// Most significant byte first, the order PNG uses: 00 00 01 00 gives 256. Reads i to i + 3, so the
// caller must know that four bytes are left.
quint32 be32(const PicBytes& b, qsizetype i)
{
    return (quint32(u8at(b, i)) << 24) | (quint32(u8at(b, i + 1)) << 16) | (quint32(u8at(b, i + 2)) << 8) |
           quint32(u8at(b, i + 3));
}

quint32 be16(const PicBytes& b, qsizetype i)
{
    return (quint32(u8at(b, i)) << 8) | quint32(u8at(b, i + 1));
}

// Least significant byte first, as RIFF and BMP store numbers: 00 01 00 00 gives 256.
quint32 le32(const PicBytes& b, qsizetype i)
{
    return quint32(u8at(b, i)) | (quint32(u8at(b, i + 1)) << 8) | (quint32(u8at(b, i + 2)) << 16) |
           (quint32(u8at(b, i + 3)) << 24);
}

quint32 le16(const PicBytes& b, qsizetype i)
{
    return quint32(u8at(b, i)) | (quint32(u8at(b, i + 1)) << 8);
}

// The CRC-32 that PNG stores after each chunk, one table lookup per byte. The table is built on
// the first call; a local static makes that happen once even with several threads.
quint32 crc32_of(const char* p, qsizetype n)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The all-ones start and the final inversion belong to the checksum's definition; without
    // both, no stored value would match.
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < n; ++i)
        c = table[(c ^ static_cast<unsigned char>(p[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

PictureLook found_picture(PictureFormat f, int w, int h)
{
    PictureLook l;
    l.format = f;
    l.width = w;
    l.height = h;
    return l;
}

PictureLook broken_picture(PictureFormat f)
{
    PictureLook l;
    l.format = f;
    l.damaged = true;
    return l;
}

// Chunks with their checksums, IHDR first and sane, IDAT data, IEND last.
PictureLook look_png(const PicBytes& b)
{
    const qsizetype n = b.size();
    // look_picture has matched the 8 signature bytes, so the chunks start here.
    qsizetype at = 8;
    bool ihdr = false, plte = false, idat = false;
    int w = 0, h = 0;
    unsigned colour = 0;
    // The smallest chunk takes 12 bytes: length, type and checksum of 4 each, with no data.
    while (at + 12 <= n) {
        const quint32 len = be32(b, at);
        // The loop condition keeps n - at - 12 from going negative, so a huge length fails here
        // instead of overflowing an addition.
        if (len > 0x7FFFFFFFu || qsizetype(len) > n - at - 12)
            return broken_picture(PictureFormat::png);
        const PicBytes type = b.mid(at + 4, 4);
        // The checksum covers the type and the data but not the length field, hence len + 4 bytes
        // from at + 4.
        if (crc32_of(b.constData() + at + 4, qsizetype(len) + 4) != be32(b, at + 8 + qsizetype(len)))
            return broken_picture(PictureFormat::png);
        const qsizetype data = at + 8;
        if (!ihdr) {
            if (type != "IHDR" || len != 13)
                return broken_picture(PictureFormat::png);
            const quint32 pw = be32(b, data), ph = be32(b, data + 4);
            const unsigned depth = u8at(b, data + 8);
            colour = u8at(b, data + 9);
            // Each colour type allows its own bit depths; a type outside 0, 2, 3, 4 and 6 matches
            // no branch and is refused.
            const bool depth_ok = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                                  (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                                  ((colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16));
            // Both sides must fit an int, as they are cast below. The three bytes after the colour
            // type are compression and filter, which must be 0, and interlace, 0 or 1.
            if (pw == 0 || ph == 0 || pw > 0x7FFFFFFFu || ph > 0x7FFFFFFFu || !depth_ok || u8at(b, data + 10) != 0 ||
                u8at(b, data + 11) != 0 || u8at(b, data + 12) > 1)
                return broken_picture(PictureFormat::png);
            w = int(pw);
            h = int(ph);
            ihdr = true;
        } else if (type == "PLTE") {
            plte = true;
        } else if (type == "IDAT") {
            // Palette pixels are indexes, so the palette has to come before the first pixel data.
            if (colour == 3 && !plte)
                return broken_picture(PictureFormat::png);
            // An empty IDAT is legal but brings no pixels; a file with nothing else still fails at
            // IEND.
            idat = idat || len > 0;
        } else if (type == "IEND") {
            return idat ? found_picture(PictureFormat::png, w, h) : broken_picture(PictureFormat::png);
        }
        // Chunk types not named above also get here, checksum tested, and are skipped. IHDR at 8
        // has its data at 16 and 13 bytes of it, so the next chunk starts at 16 + 13 + 4 = 33.
        at = data + qsizetype(len) + 4;
    }
    return broken_picture(PictureFormat::png);  // no IEND: cut short
}

// Segments up to a frame header and the scans, to the end marker.
PictureLook look_jpeg(const PicBytes& b)
{
    const qsizetype n = b.size();
    qsizetype at = 2;
    bool frame = false, scan = false;
    int w = 0, h = 0;
    while (at < n) {
        if (u8at(b, at) != 0xFF)
            return broken_picture(PictureFormat::jpeg);
        while (at < n && u8at(b, at) == 0xFF)  // fill bytes
            ++at;
        if (at >= n)
            break;
        const unsigned m = u8at(b, at++);
        // The end marker counts only after both a frame header and a scan; bytes behind it are not
        // looked at.
        if (m == 0xD9)
            return frame && scan ? found_picture(PictureFormat::jpeg, w, h) : broken_picture(PictureFormat::jpeg);
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            continue;  // markers without a length
        if (m == 0xD8 || m == 0x00 || at + 2 > n)
            return broken_picture(PictureFormat::jpeg);
        const quint32 len = be16(b, at);
        // The length includes its own two bytes, so less than 2 is malformed, and 0 would leave
        // the walk standing still.
        if (len < 2 || qsizetype(len) > n - at)
            return broken_picture(PictureFormat::jpeg);
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditioning).
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (len < 8)
                return broken_picture(PictureFormat::jpeg);
            // From the length field on: 2 bytes length, 1 precision, 2 height, 2 width, 1
            // component count, then 3 bytes per component. Three components therefore need a
            // length of 17.
            h = int(be16(b, at + 3));
            w = int(be16(b, at + 5));
            const unsigned comps = u8at(b, at + 7);
            if (w == 0 || h == 0 || comps == 0 || comps > 4 || len != 8 + 3 * comps)
                return broken_picture(PictureFormat::jpeg);
            frame = true;
        }
        at += qsizetype(len);
        if (m == 0xDA) {
            if (!frame)
                return broken_picture(PictureFormat::jpeg);
            // A progressive file has several scans with tables between them. The skip below stops
            // on the next marker, and the outer loop goes on from there.
            scan = true;
            // The coded data runs to the next marker: a 0xFF followed by
            // neither a stuffed zero nor a restart marker.
            while (at + 1 < n && !(u8at(b, at) == 0xFF && u8at(b, at + 1) != 0x00 &&
                                   !(u8at(b, at + 1) >= 0xD0 && u8at(b, at + 1) <= 0xD7)))
                ++at;
            if (at + 1 >= n)
                return broken_picture(PictureFormat::jpeg);  // no end marker: cut short
        }
    }
    return broken_picture(PictureFormat::jpeg);
}

// The RIFF container whole, and a still image chunk (an animation has none at
// its top level).
PictureLook look_webp(const PicBytes& b)
{
    const qsizetype n = b.size();
    const quint32 riff = le32(b, 4);
    // The RIFF size counts from byte 8 and includes the 4 bytes "WEBP". Bytes after the container
    // are allowed and ignored.
    if (riff < 4 || qsizetype(riff) > n - 8)
        return broken_picture(PictureFormat::webp);
    const qsizetype end = 8 + qsizetype(riff);
    qsizetype at = 12;
    int w = 0, h = 0;
    bool still = false;
    while (at + 8 <= end) {
        const PicBytes type = b.mid(at, 4);
        const quint32 len = le32(b, at + 4);
        const qsizetype data = at + 8;
        if (qsizetype(len) > end - data)
            return broken_picture(PictureFormat::webp);
        if (type == "VP8 ") {
            // A lossy key frame has a 3-byte tag, the start code 9D 01 2A, then two 16-bit fields:
            // 14 bits of size with 2 bits of scaling on top, which the masks remove.
            if (len < 10 || u8at(b, data + 3) != 0x9D || u8at(b, data + 4) != 0x01 || u8at(b, data + 5) != 0x2A)
                return broken_picture(PictureFormat::webp);
            w = int(le16(b, data + 6) & 0x3FFF);
            h = int(le16(b, data + 8) & 0x3FFF);
            still = w > 0 && h > 0;
            if (!still)
                return broken_picture(PictureFormat::webp);
        } else if (type == "VP8L") {
            if (len < 5 || u8at(b, data) != 0x2F)
                return broken_picture(PictureFormat::webp);
            // Lossless sizes are packed as width - 1 in the low 14 bits and height - 1 in the next
            // 14, so 100 x 50 is stored as 99 and 49 and zero cannot occur.
            const quint32 bits = le32(b, data + 1);
            w = int(bits & 0x3FFF) + 1;
            h = int((bits >> 14) & 0x3FFF) + 1;
            still = true;
        }
        // Chunks are padded to an even length: 5 bytes of data move the walk on by 6.
        at = data + qsizetype(len) + (len & 1);
    }
    if (!still)
        return PictureLook{};  // an animation or no image: not one picture
    return found_picture(PictureFormat::webp, w, h);
}

// The headers sane and the pixel rows inside the file.
PictureLook look_bmp(const PicBytes& b)
{
    const qsizetype n = b.size();
    // 26 is the 14-byte file header plus the shortest info header of 12, which covers the fixed
    // reads below up to byte 25.
    if (n < 26)
        return broken_picture(PictureFormat::bmp);
    const quint32 offset = le32(b, 10);
    const quint32 dib = le32(b, 14);
    qint64 w = 0, h = 0;
    unsigned planes = 0, bpp = 0;
    quint32 compression = 0;
    // The 12-byte header holds unsigned 16-bit sizes and no compression field; the longer ones
    // hold signed 32-bit sizes.
    if (dib == 12) {
        w = le16(b, 18);
        h = le16(b, 20);
        planes = le16(b, 22);
        bpp = le16(b, 24);
    } else if (dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124) {
        if (n < 14 + qsizetype(dib))
            return broken_picture(PictureFormat::bmp);
        w = qint32(le32(b, 18));
        h = qint32(le32(b, 22));
        planes = le16(b, 26);
        bpp = le16(b, 28);
        compression = le32(b, 30);
    } else {
        return broken_picture(PictureFormat::bmp);
    }
    // A negative height means rows stored top-down, not an error. In 64 bits even the smallest
    // 32-bit value can be negated.
    const qint64 rows = h < 0 ? -h : h;
    const bool bpp_ok = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    const bool comp_ok = compression == 0 || compression == 1 || compression == 2 || compression == 3 || compression == 6;
    if (w <= 0 || rows == 0 || w > 0x7FFF || rows > 0x7FFF || planes != 1 || !bpp_ok || !comp_ok ||
        offset < 14 + dib || qsizetype(offset) >= n)
        return broken_picture(PictureFormat::bmp);
    // Only these uncompressed layouts have a size known from the header; run-length data (1 and 2)
    // is accepted without this test.
    if (compression == 0 || compression == 3 || compression == 6) {
        // Rows are padded to 4 bytes: 10 pixels of 24 bits give (240 + 31) / 32 * 4 = 32 bytes,
        // not 30.
        const qint64 row_bytes = (qint64(bpp) * w + 31) / 32 * 4;
        if (qint64(offset) + row_bytes * rows > qint64(n))
            return broken_picture(PictureFormat::bmp);  // cut short
    }
    return found_picture(PictureFormat::bmp, int(w), int(rows));
}

// The empty text for a sound picture matters: PictureAt::ok() tests nothing else.
QString picture_why(const PictureLook& l)
{
    if (l.format == PictureFormat::none)
        return QStringLiteral("不是图片");
    if (l.damaged)
        return QStringLiteral("图片已损坏（数据不完整）");
    return {};
}

QString kind_why(platform::FileKind k)
{
    if (k == platform::FileKind::missing)
        return QStringLiteral("找不到这个文件");
    return QStringLiteral("是") + platform::kind_words(k);
}

struct KeptLook {
    platform::FileStamp stamp;
    PictureAt at;
};

struct PictureMemo {
    std::mutex mu;
    QHash<QString, KeptLook> kept;
};

PictureMemo& picture_memo()
{
    static PictureMemo m;
    return m;
}

// Reaching this count empties the whole memo, which costs new reads but needs no record of age.
constexpr qsizetype kPictureMemoMax = 512;

// Counts attempts, failed ones included. Atomic because it is raised outside the memo's lock.
std::atomic<long long> g_picture_reads{0};

// Reads and judges the file; the verdict is kept under the stamp of the file
// that was read.
PictureBytes read_and_look(const QString& path)
{
    PictureBytes out;
    ++g_picture_reads;
    platform::OutsideRead got = platform::read_outside(path, PICTURE_MAX_BYTES);
    out.at.kind = got.file.ok() ? platform::FileKind::regular : got.file.kind();
    // Returns before the memo, so nothing is kept for a path without a regular file.
    if (got.file.missing() || got.file.not_a_file()) {
        out.at.why = kind_why(out.at.kind);
        return out;
    }
    // This verdict is kept, as the same stamp means the same size.
    if (got.too_large) {
        out.at.why = QStringLiteral("太大（超过 %1 MB）").arg(PICTURE_MAX_BYTES >> 20);
    } else if (!got.ok()) {
        out.at.why = QStringLiteral("读不了（") + got.why() + QStringLiteral("）");
        return out;  // a failed read says nothing lasting
    } else {
        out.at.look = look_picture(got.bytes);
        out.at.why = picture_why(out.at.look);
        // The bytes are moved out only after look_picture has read them, and only for a sound
        // picture.
        if (out.at.ok())
            out.bytes = std::move(got.bytes);
    }
    PictureMemo& m = picture_memo();
    std::lock_guard lk(m.mu);
    if (m.kept.size() >= kPictureMemoMax)
        m.kept.clear();
    // Uses the stamp of the opened file, not the one picture_at saw before: if the file was
    // replaced in between, the verdict is still filed under the version it belongs to.
    m.kept.insert(path, KeptLook{platform::stamp_of(got.file.stat()), out.at});
    return out;
}

}  // namespace

QString PictureLook::suffix() const
{
    switch (format) {
    case PictureFormat::png: return QStringLiteral(".png");
    case PictureFormat::jpeg: return QStringLiteral(".jpg");
    case PictureFormat::webp: return QStringLiteral(".webp");
    case PictureFormat::bmp: return QStringLiteral(".bmp");
    case PictureFormat::none: break;
    }
    return {};
}

// The size tests also serve the walkers: look_webp reads bytes 4 to 7 at once, relying on the 12
// checked here, while look_bmp checks its own minimum.
PictureLook look_picture(const QByteArray& b)
{
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return look_png(b);
    if (b.size() >= 3 && u8at(b, 0) == 0xFF && u8at(b, 1) == 0xD8 && u8at(b, 2) == 0xFF)
        return look_jpeg(b);
    if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP")
        return look_webp(b);
    if (b.startsWith("BM"))
        return look_bmp(b);
    return PictureLook{};
}

PictureAt picture_at(const QString& path)
{
    const std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
    if (!stamp) {
        PictureAt at;
        at.why = kind_why(platform::FileKind::missing);
        return at;
    }
    if (!stamp->regular) {
        PictureAt at;
        // A second query, which may see something newer than the stamp above.
        at.kind = platform::kind_at(path);
        if (at.kind == platform::FileKind::regular)  // replaced meanwhile: look at it
            return read_and_look(path).at;
        at.why = kind_why(at.kind);
        return at;
    }
    {
        PictureMemo& m = picture_memo();
        std::lock_guard lk(m.mu);
        const auto it = m.kept.constFind(path);
        if (it != m.kept.cend() && it->stamp == *stamp)
            return it->at;
    }
    // The lock has ended with the block above; read_and_look takes the same mutex and would
    // deadlock otherwise. Two threads may both read a new file, and the later verdict stays.
    return read_and_look(path).at;
}

PictureBytes read_picture(const QString& path)
{
    return read_and_look(path);
}

namespace detail {

long long picture_reads()
{
    return g_picture_reads.load();
}

}  // namespace detail

}  // namespace ovx::core
