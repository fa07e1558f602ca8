#pragma once
// Lowest layer of the MP4 reader: big-endian integers that never read past a
// buffer, the one-level box walk over a byte range, lookups by box type, and
// loading the "moov" payload of a file without touching its media data.
// Offsets are absolute in the buffer being walked and 64-bit wide.

#include "engine/mp4_probe/tables.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace ovx::mp4 {

using Bytes = std::span<const std::uint8_t>;

inline Bytes bytes_of(const QByteArray& a)
{
    return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}

// Big-endian unsigned values at o. Bytes past the end are not read: the value is
// made of the bytes that exist (a 2-byte tail gives a 16-bit value), 0 when none.
std::uint64_t _u16(Bytes b, std::uint64_t o);
std::uint64_t _u32(Bytes b, std::uint64_t o);
std::uint64_t _u64(Bytes b, std::uint64_t o);

// The byte at o, or nothing past the end.
std::optional<std::uint8_t> byte_at(Bytes b, std::uint64_t o);

using FourCC = std::array<char, 4>;

// One box of a walk: its type, first payload byte and one past its last byte.
struct BoxEntry {
    FourCC type{};
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool is(const char (&t)[5]) const
    {
        return type[0] == t[0] && type[1] == t[1] && type[2] == t[2] && type[3] == t[3];
    }
};

// A box as the lookups hand it out: payload start, box end.
struct BoxRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const BoxRange&) const = default;
};

// Lazy walk of the boxes lying back to back in [start, end) of buf; one level,
// never entering a payload. A header that does not fit, or a size that is too
// small or runs past the range, ends the walk quietly. `end` beyond the buffer
// is taken as the buffer's end.
class BoxWalk {
public:
    BoxWalk(Bytes buf, std::uint64_t start, std::uint64_t end);

    class iterator {
    public:
        using value_type = BoxEntry;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        const BoxEntry& operator*() const { return cur_; }
        const BoxEntry* operator->() const { return &cur_; }
        iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return done_; }

    private:
        friend class BoxWalk;
        iterator(Bytes buf, std::uint64_t pos, std::uint64_t end);
        void step();
        Bytes buf_;
        std::uint64_t pos_ = 0;
        std::uint64_t end_ = 0;
        BoxEntry cur_;
        bool done_ = true;
    };

    iterator begin() const { return iterator(buf_, start_, end_); }
    std::default_sentinel_t end() const { return {}; }

private:
    Bytes buf_;
    std::uint64_t start_;
    std::uint64_t end_;
};

inline BoxWalk _boxes(Bytes buf, std::uint64_t start, std::uint64_t end)
{
    return BoxWalk(buf, start, end);
}
inline BoxWalk _boxes(Bytes buf)
{
    return BoxWalk(buf, 0, buf.size());
}

// Every box of type typ in the walk of [s, e), in order.
std::vector<BoxRange> _children(Bytes buf, std::uint64_t s, std::uint64_t e, const char (&typ)[5]);
// The first box of type typ in the walk of [s, e); the walk stops there.
std::optional<BoxRange> _child(Bytes buf, std::uint64_t s, std::uint64_t e, const char (&typ)[5]);
inline std::optional<BoxRange> _child(Bytes buf, const BoxRange& in, const char (&typ)[5])
{
    return _child(buf, in.start, in.end, typ);
}

// Whether the boxes of [s, e) lie back to back up to its end: what is left
// after the last whole box is fewer than 8 bytes, all zero (the terminator
// some QuickTime writers add). A box list that stops early is a damaged one.
bool boxes_fill(Bytes buf, std::uint64_t s, std::uint64_t e);
inline bool boxes_fill(Bytes buf, const BoxRange& r)
{
    return boxes_fill(buf, r.start, r.end);
}

// The one sample entry of an stsd box (s: payload start, e: box end). Nothing
// when the description is of another version, announces or holds another
// number of entries (the coding would change within the track), or its
// entries do not fill it.
std::optional<BoxEntry> only_entry(Bytes buf, std::uint64_t s, std::uint64_t e);

// A file-system failure while sizing, opening, seeking or reading.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Random-access bytes of a whole file (a real file or a buffer in memory).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to n bytes at pos into dst; the number read. Throws FileError.
    virtual std::uint64_t read_at(std::uint64_t pos, char* dst, std::uint64_t n) = 0;
};

// A regular file, opened unbuffered for reading; throws FileError when it
// cannot be sized or opened.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const QString& path);
    ~FileSource() override;
    std::uint64_t size() const override { return size_; }
    std::uint64_t read_at(std::uint64_t pos, char* dst, std::uint64_t n) override;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A file image held in memory.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(Bytes data) : data_(data) {}
    std::uint64_t size() const override { return data_.size(); }
    std::uint64_t read_at(std::uint64_t pos, char* dst, std::uint64_t n) override;

private:
    Bytes data_;
};

// One top-level box of a file: its type, where it starts, its header's and
// its whole length.
struct TopBox {
    FourCC type{};
    std::uint64_t pos = 0;
    std::uint64_t header = 0;
    std::uint64_t size = 0;

    bool is(const char (&t)[5]) const { return std::equal(type.begin(), type.end(), t); }
};

// Walks the top-level boxes of a file by their headers alone, handing each
// to `visit` until it answers false; false when the walk met a box header
// that is cut short or a size that cannot be (what follows is no box), true
// when it reached the file's end or `visit` stopped it. File-system errors
// propagate as FileError.
bool walk_top_boxes(ByteSource& src, const std::function<bool(const TopBox&)>& visit);

// Whether the file's top-level boxes end in one whose header states more
// bytes than the file holds after it and that holds what plays: the media
// data, a movie fragment or the movie box of a copy cut short. False for a
// file whose boxes end with it, for one whose last box is an index or
// padding after its media (an "mfra" cut short leaves every frame whole) and
// for what is no box file at all. File-system errors propagate as FileError.
bool box_runs_past_end(ByteSource& src);

// The payload of the first top-level "moov" box (header dropped), or nothing
// when the top-level boxes are implausible, the box exceeds `limit` (header
// included) or a read comes back short. Only box headers and the movie box
// are read. File-system errors propagate as FileError.
std::optional<QByteArray> load_moov_from(ByteSource& src, std::uint64_t limit = kMoovLimit);
// The same for the first top-level box of another type.
std::optional<QByteArray> load_top_box_from(ByteSource& src, const char (&type)[5], std::uint64_t limit);
std::optional<QByteArray> _load_moov(const QString& path, std::uint64_t limit = kMoovLimit);

}  // namespace ovx::mp4
