#include "engine/mp4_probe/box_reader.h"

#include "platform/outside_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::mp4 {

namespace {

std::uint64_t be(Bytes b, std::uint64_t o, std::uint64_t width)
{
    if (o >= b.size())
        return 0;
    const std::uint64_t n = std::min<std::uint64_t>(width, b.size() - o);
    std::uint64_t v = 0;
    for (std::uint64_t k = 0; k < n; ++k)
        v = (v << 8) | b[o + k];
    return v;
}

}  // namespace

std::uint64_t _u16(Bytes b, std::uint64_t o)
{
    return be(b, o, 2);
}
std::uint64_t _u32(Bytes b, std::uint64_t o)
{
    return be(b, o, 4);
}
std::uint64_t _u64(Bytes b, std::uint64_t o)
{
    return be(b, o, 8);
}

std::optional<std::uint8_t> byte_at(Bytes b, std::uint64_t o)
{
    if (o >= b.size())
        return std::nullopt;
    return b[o];
}

// ---- box walk --------------------------------------------------------------

BoxWalk::BoxWalk(Bytes buf, std::uint64_t start, std::uint64_t end)
    : buf_(buf), start_(start), end_(std::min<std::uint64_t>(end, buf.size()))
{
}

BoxWalk::iterator::iterator(Bytes buf, std::uint64_t pos, std::uint64_t end)
    : buf_(buf), pos_(pos), end_(end), done_(false)
{
    step();
}

BoxWalk::iterator& BoxWalk::iterator::operator++()
{
    if (!done_)
        step();
    return *this;
}

void BoxWalk::iterator::step()
{
    // Sizes are compared with what remains, never added to the position first,
    // so no sum can wrap.
    if (pos_ > end_ || end_ - pos_ < 8) {
        done_ = true;
        return;
    }
    const std::uint64_t left = end_ - pos_;
    std::uint64_t size = _u32(buf_, pos_);
    std::uint64_t hdr = 8;
    if (size == 1) {
        if (left < 16) {
            done_ = true;
            return;
        }
        size = _u64(buf_, pos_ + 8);
        hdr = 16;
    } else if (size == 0) {
        size = left;
    }
    if (size < hdr || size > left) {
        done_ = true;
        return;
    }
    std::memcpy(cur_.type.data(), buf_.data() + pos_ + 4, 4);
    cur_.start = pos_ + hdr;
    cur_.end = pos_ + size;
    pos_ += size;
}

std::vector<BoxRange> _children(Bytes buf, std::uint64_t s, std::uint64_t e, const char (&typ)[5])
{
    std::vector<BoxRange> out;
    for (const BoxEntry& b : _boxes(buf, s, e))
        if (b.is(typ))
            out.push_back({b.start, b.end});
    return out;
}

std::optional<BoxRange> _child(Bytes buf, std::uint64_t s, std::uint64_t e, const char (&typ)[5])
{
    for (const BoxEntry& b : _boxes(buf, s, e))
        if (b.is(typ))
            return BoxRange{b.start, b.end};
    return std::nullopt;
}

bool boxes_fill(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    e = std::min<std::uint64_t>(e, buf.size());
    std::uint64_t pos = s;
    for (const BoxEntry& b : _boxes(buf, s, e))
        pos = b.end;
    if (pos > e || e - pos >= 8)
        return false;
    for (; pos < e; ++pos)
        if (buf[pos] != 0)
            return false;
    return true;
}

std::optional<BoxEntry> only_entry(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    if (byte_at(buf, s) != std::uint8_t{0} || _u32(buf, s + 4) != 1 || !boxes_fill(buf, s + 8, e))
        return std::nullopt;
    std::optional<BoxEntry> found;
    for (const BoxEntry& b : _boxes(buf, s + 8, e)) {
        if (found)
            return std::nullopt;
        found = b;
    }
    return found;
}

// ---- byte sources ----------------------------------------------------------

FileSource::FileSource(const QString& path)
{
    // The one opening of an outside file: a FIFO or device named like a clip
    // is never opened, never waited on.
    platform::OutsideFile f = platform::open_outside(path);
    if (f.not_a_file())
        throw FileError("not a regular file");
    if (!f.ok())
        throw FileError(std::string("open: ") + std::strerror(f.error() ? f.error() : ENOENT));
    const struct stat& st = f.stat();
    size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    fd_ = f.release();
}

FileSource::~FileSource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint64_t FileSource::read_at(std::uint64_t pos, char* dst, std::uint64_t n)
{
    std::uint64_t got = 0;
    while (got < n) {
        const std::uint64_t want = std::min<std::uint64_t>(n - got, 1u << 30);
        const ssize_t r = ::pread(fd_, dst + got, want, static_cast<off_t>(pos + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(std::string("read: ") + std::strerror(errno));
        }
        if (r == 0)
            break;
        got += static_cast<std::uint64_t>(r);
    }
    return got;
}

std::uint64_t MemorySource::read_at(std::uint64_t pos, char* dst, std::uint64_t n)
{
    if (pos >= data_.size())
        return 0;
    const std::uint64_t k = std::min<std::uint64_t>(n, data_.size() - pos);
    std::memcpy(dst, data_.data() + pos, k);
    return k;
}

// ---- movie box -------------------------------------------------------------

std::optional<QByteArray> load_moov_from(ByteSource& src, std::uint64_t limit)
{
    return load_top_box_from(src, "moov", limit);
}

bool walk_top_boxes(ByteSource& src, const std::function<bool(const TopBox&)>& visit)
{
    const std::uint64_t fsize = src.size();
    // After a small box the next headers are read through a window, so a file
    // made of millions of tiny top-level boxes costs one read per window, not
    // one per box; after a big box (media data) only the header is read.
    constexpr std::uint64_t kWindow = 4096;
    char win[kWindow];
    std::uint64_t win_pos = 0;
    std::uint64_t win_len = 0;
    std::uint64_t last_size = 0;

    std::uint64_t pos = 0;
    while (pos <= fsize && fsize - pos >= 8) {
        if (pos < win_pos || pos - win_pos + 16 > win_len) {
            const std::uint64_t want = last_size < kWindow ? kWindow : 16;
            win_pos = pos;
            win_len = src.read_at(pos, win, std::min<std::uint64_t>(want, fsize - pos));
        }
        const std::uint64_t avail = std::min<std::uint64_t>(16, win_len - (pos - win_pos));
        if (avail < 8)
            return false;
        const Bytes hdr(reinterpret_cast<const std::uint8_t*>(win) + (pos - win_pos), avail);
        std::uint64_t size = _u32(hdr, 0);
        std::uint64_t hlen = 8;
        const std::uint64_t left = fsize - pos;
        if (size == 1) {
            if (avail < 16)
                return false;
            size = _u64(hdr, 8);
            hlen = 16;
        } else if (size == 0) {
            size = left;
        }
        if (size < hlen || size > left)
            return false;
        TopBox box;
        std::memcpy(box.type.data(), hdr.data() + 4, 4);
        box.pos = pos;
        box.header = hlen;
        box.size = size;
        if (!visit(box))
            return true;
        pos += size;
        last_size = size;
    }
    return true;
}

bool box_runs_past_end(ByteSource& src)
{
    std::uint64_t next = 0;
    int boxes = 0;
    if (walk_top_boxes(src, [&](const TopBox& b) {
            next = b.pos + b.size;
            ++boxes;
            return true;
        }))
        return false;
    // The walk stopped on a header: a box only when it is one of the boxes a
    // movie file holds at its top and a box file came before it (bytes
    // appended after the last box are no box).
    const std::uint64_t fsize = src.size();
    if (boxes == 0 || next >= fsize || fsize - next < 8)
        return false;
    char h[16] = {};
    const std::uint64_t got = src.read_at(next, h, std::min<std::uint64_t>(16, fsize - next));
    if (got < 8)
        return false;
    static const char* const kTop[] = {"mdat", "moof", "moov", "mfra", "free", "skip", "wide",
                                       "uuid", "sidx", "styp", "emsg", "meta", "prft"};
    if (std::none_of(std::begin(kTop), std::end(kTop), [&](const char* t) { return std::memcmp(h + 4, t, 4) == 0; }))
        return false;
    const Bytes hdr(reinterpret_cast<const std::uint8_t*>(h), got);
    std::uint64_t size = _u32(hdr, 0);
    if (size == 1) {
        if (got < 16)
            return false;
        size = _u64(hdr, 8);
    }
    if (size <= fsize - next)
        return false;
    // Only the media, a fragment or the movie box cut short loses what plays;
    // an index or padding after the media (a fragmented file's "mfra", which
    // players read only to seek) leaves every frame whole.
    static const char* const kHolds[] = {"mdat", "moof", "moov"};
    return std::any_of(std::begin(kHolds), std::end(kHolds), [&](const char* t) { return std::memcmp(h + 4, t, 4) == 0; });
}

std::optional<QByteArray> load_top_box_from(ByteSource& src, const char (&type)[5], std::uint64_t limit)
{
    std::optional<QByteArray> out;
    walk_top_boxes(src, [&](const TopBox& box) {
        if (!box.is(type))
            return true;
        if (box.size > limit)
            return false;
        // The header is already known: read just the payload.
        const std::uint64_t plen = box.size - box.header;
        QByteArray payload(static_cast<qsizetype>(plen), Qt::Uninitialized);
        if (plen == 0 || src.read_at(box.pos + box.header, payload.data(), plen) == plen)
            out = std::move(payload);
        return false;
    });
    return out;
}

std::optional<QByteArray> _load_moov(const QString& path, std::uint64_t limit)
{
    FileSource f(path);
    return load_moov_from(f, limit);
}

}  // namespace ovx::mp4
