#include "engine/tail_probe/flv_tail.h"

#include "engine/tail_probe/audio_frames.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

namespace ovx::tail {

// This file's own (apart from the other reader's in a unity build).
namespace flv {

constexpr unsigned kTagHeader = 11;
constexpr std::uint8_t kAudio = 8, kVideo = 9, kScript = 18;
// The head's tags looked at for the stated length and the sound's rate.
constexpr int kHeadTags = 16;
constexpr std::uint64_t kHeadBytes = 256 * 1024;
// How much of a script tag is read for its stated length.
constexpr std::uint64_t kScriptBytes = 64 * 1024;
// How far back from a cut end a whole tag is looked for, and how many tags
// before it must agree for it to be taken for one.
constexpr std::uint64_t kResyncSpan = 4 << 20;
constexpr int kResyncLinks = 3;
// The run of zeros taken for bytes never written.
constexpr std::uint64_t kZeroProbe = 4096;

// ---- AMF0, as far as a stated length needs ---------------------------------

class Amf {
public:
    explicit Amf(Bytes b) : b_(b) {}

    bool need(std::uint64_t n) const { return at_ + n <= b_.size(); }
    std::optional<std::uint8_t> type()
    {
        if (!need(1))
            return std::nullopt;
        return b_[at_++];
    }
    std::optional<std::string_view> string16()
    {
        if (!need(2))
            return std::nullopt;
        const std::uint64_t n = be_at(b_, at_, 2);
        at_ += 2;
        if (!need(n))
            return std::nullopt;
        std::string_view s(reinterpret_cast<const char*>(b_.data() + at_), n);
        at_ += n;
        return s;
    }
    std::optional<double> number()
    {
        if (!need(8))
            return std::nullopt;
        const double d = std::bit_cast<double>(be_at(b_, at_, 8));
        at_ += 8;
        return d;
    }
    bool skip(std::uint64_t n)
    {
        if (!need(n))
            return false;
        at_ += n;
        return true;
    }
    bool skip_u32_sized()
    {
        if (!need(4))
            return false;
        const std::uint64_t n = be_at(b_, at_, 4);
        at_ += 4;
        return skip(n);
    }

    // Skips one value of `type`; false when it cannot be read.
    bool skip_value(std::uint8_t t, int depth)
    {
        if (depth > 8)
            return false;
        switch (t) {
        case 0:
            return skip(8);
        case 1:
            return skip(1);
        case 2:
            return bool(string16());
        case 3:
            return pairs(depth, nullptr);
        case 5:
        case 6:
        case 13:
            return true;
        case 7:
            return skip(2);
        case 8:
            return skip(4) && pairs(depth, nullptr);
        case 10: {
            if (!need(4))
                return false;
            std::uint64_t n = be_at(b_, at_, 4);
            at_ += 4;
            while (n-- > 0) {
                const auto vt = type();
                if (!vt || !skip_value(*vt, depth + 1))
                    return false;
            }
            return true;
        }
        case 11:
            return skip(10);
        case 12:
        case 15:
            return skip_u32_sized();
        case 16:
            return bool(string16()) && pairs(depth, nullptr);
        default:
            return false;
        }
    }

    // The name/value pairs of a map up to its end mark; `duration` (when
    // given) takes a number named "duration".
    bool pairs(int depth, std::optional<double>* duration)
    {
        for (;;) {
            const auto key = string16();
            if (!key)
                return false;
            if (key->empty()) {
                const auto end = type();
                return end && *end == 9;
            }
            const auto t = type();
            if (!t)
                return false;
            if (duration && *t == 0 && *key == "duration" && !*duration) {
                *duration = number();
                if (!*duration)
                    return false;
                continue;
            }
            if (!skip_value(*t, depth + 1))
                return false;
        }
    }

private:
    Bytes b_;
    std::uint64_t at_ = 0;
};

// ---- tags ------------------------------------------------------------------

struct Tag {
    std::uint64_t start = 0;
    std::uint8_t type = 0;
    std::uint64_t size = 0;  // its data's bytes, as its header states
    double ts = 0.0;         // seconds
};

class FlvWalk {
public:
    FlvWalk(TailSource& src, const TailOptions& opt) : src_(src), opt_(opt) {}

    std::optional<TailEnds> run();

private:
    std::optional<Tag> tag_at(std::uint64_t t);
    std::optional<Tag> tag_before(std::uint64_t boundary);
    bool chain_from(std::uint64_t boundary, int links);
    std::optional<std::uint64_t> last_boundary();
    // A copy whose last part was never written (zeros, its size kept): where
    // its written bytes end, found by halving; the file's end for any other.
    std::uint64_t written_end();
    bool zeros_at(std::uint64_t p);
    void read_head(TailEnds& out);
    // The packet a tag holds (`d`: its data's first bytes; `have`: how many
    // of its data's bytes the file holds), added to its track.
    void take(const Tag& tag, const std::vector<std::uint8_t>& d, std::uint64_t have);

    TailSource& src_;
    const TailOptions& opt_;
    std::uint64_t first_tag_ = 0;
    std::uint64_t end_ = 0;  // where the written bytes end
    std::optional<double> aac_rate_;
    TwoTracks tracks_;
};

std::optional<Tag> FlvWalk::tag_at(std::uint64_t t)
{
    const auto h = src_.exact(t, kTagHeader);
    if (!h)
        return std::nullopt;
    const Bytes b(h->data(), h->size());
    Tag tag;
    tag.start = t;
    tag.type = b[0] & 0x1F;
    if (tag.type != kAudio && tag.type != kVideo && tag.type != kScript)
        return std::nullopt;
    if (be_at(b, 8, 3) != 0)  // StreamID is always 0
        return std::nullopt;
    tag.size = be_at(b, 1, 3);
    const std::uint64_t ms = be_at(b, 4, 3) | (std::uint64_t(b[7]) << 24);
    tag.ts = double(ms) / 1000.0;
    return tag;
}

std::optional<Tag> FlvWalk::tag_before(std::uint64_t boundary)
{
    if (boundary < first_tag_ + kTagHeader + 4)
        return std::nullopt;
    const auto s = src_.be(boundary - 4, 4);
    if (!s || *s < kTagHeader || *s > boundary - 4 - first_tag_)
        return std::nullopt;
    const auto tag = tag_at(boundary - 4 - *s);
    if (!tag || tag->size + kTagHeader != *s)
        return std::nullopt;
    return tag;
}

bool FlvWalk::chain_from(std::uint64_t boundary, int links)
{
    for (int i = 0; i < links; ++i) {
        if (boundary == first_tag_)
            return true;
        const auto tag = tag_before(boundary);
        if (!tag)
            return false;
        boundary = tag->start;
    }
    return true;
}

// Where the last whole tag (with its size behind it) ends: the file's end,
// else, for a file cut short or with bytes after its tags, the latest place
// before it where a chain of tags ends; nothing when none is found near the
// end (what lies further back tells nothing of where the file ends).
bool FlvWalk::zeros_at(std::uint64_t p)
{
    const std::vector<std::uint8_t> b = src_.get(p, kZeroProbe);
    return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; });
}

std::uint64_t FlvWalk::written_end()
{
    const std::uint64_t size = src_.size();
    if (size < first_tag_ + 2 * kZeroProbe || !zeros_at(size - kZeroProbe))
        return size;
    // The zeros run to the end: halve the span between written bytes and
    // zeros, then find the last written byte.
    std::uint64_t lo = first_tag_, hi = size - kZeroProbe;
    while (hi - lo > kZeroProbe) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (zeros_at(mid) ? hi : lo) = mid;
    }
    const std::vector<std::uint8_t> b = src_.get(lo, hi + kZeroProbe - lo);
    for (std::uint64_t k = b.size(); k-- > 0;)
        if (b[k] != 0)
            return lo + k + 1;
    return lo;
}

std::optional<std::uint64_t> FlvWalk::last_boundary()
{
    // The written part's last bytes may be zeros of its last tag's size.
    const std::uint64_t size = std::min(end_ + 4, src_.size());
    if (chain_from(size, kResyncLinks))
        return size;
    // Back from the end for a tag's header whose size stands behind it and
    // from which a chain of tags runs back: each test reads near where the
    // scan is. (Taking each byte for the end of a tag instead would follow
    // every four bytes of junk to wherever their value points.)
    const std::uint64_t floor = size > kResyncSpan ? std::max(first_tag_, size - kResyncSpan) : first_tag_;
    if (size < floor + kTagHeader + 4)
        return std::nullopt;
    for (std::uint64_t t = size - kTagHeader - 4; t >= floor; --t) {
        const std::vector<std::uint8_t> h = src_.get(t, kTagHeader);
        if (h.size() == kTagHeader && ((h[0] & 0x1F) == kAudio || (h[0] & 0x1F) == kVideo || (h[0] & 0x1F) == kScript) &&
            h[8] == 0 && h[9] == 0 && h[10] == 0) {
            const std::uint64_t end = t + kTagHeader + be_at(Bytes(h.data(), h.size()), 1, 3);
            if (end + 4 <= size && src_.be(end, 4) == std::optional<std::uint64_t>(end - t) &&
                chain_from(end + 4, kResyncLinks))
                return end + 4;
        }
        if (t == floor)
            break;
    }
    return std::nullopt;
}

void FlvWalk::take(const Tag& tag, const std::vector<std::uint8_t>& d, std::uint64_t have)
{
    // A tag cut short still holds a shorter packet: players read it.
    if (d.empty())
        return;
    const Bytes b(d.data(), d.size());
    if (tag.type == kVideo) {
        const std::uint8_t b0 = b[0];
        double cts = 0.0;
        std::uint64_t header = 1;
        if (b0 & 0x80) {
            // The extended header: a packet type and a FourCC; coded frames
            // of AVC and HEVC carry a composition time.
            const unsigned packet = b0 & 0x0F;
            if (((b0 >> 4) & 7) == 5 || (packet != 1 && packet != 3) || b.size() < 5)
                return;
            header = 5;
            const std::string_view fourcc(reinterpret_cast<const char*>(b.data() + 1), 4);
            if (packet == 1 && (fourcc == "avc1" || fourcc == "hvc1")) {
                if (b.size() < 8)
                    return;
                cts = double(std::int32_t(std::uint32_t(be_at(b, 5, 3) << 8)) >> 8) / 1000.0;
                header = 8;
            }
        } else {
            if ((b0 >> 4) == 5)
                return;  // a command frame, no picture
            const unsigned codec = b0 & 0x0F;
            // AVC, MPEG-4 part 2 and HEVC (the same layout) state a packet
            // type and a composition time; only coded frames are pictures.
            if (codec == 7 || codec == 9 || codec == 12) {
                if (b.size() < 5 || b[1] != 1)
                    return;
                cts = double(std::int32_t(std::uint32_t(be_at(b, 2, 3) << 8)) >> 8) / 1000.0;
                header = 5;
            }
        }
        if (have <= header)
            return;
        tracks_.video.add(tag.ts + cts, opt_.frame_s > 0 ? std::optional<double>(opt_.frame_s) : std::nullopt);
        return;
    }
    if (tag.type != kAudio)
        return;
    const unsigned format = b[0] >> 4;
    std::optional<double> dur;
    std::uint64_t header = 1;
    if (format == 10) {
        if (b.size() < 2 || b[1] != 1)
            return;  // the coder's configuration, no sound
        header = 2;
        if (aac_rate_)
            dur = 1024.0 / *aac_rate_;
    } else if (format == 9) {
        // The extended header: coded frames only.
        if (b.size() < 5 || ((b[0] & 0x0F) != 1))
            return;
        header = 5;
    } else if (format == 2 || format == 14) {
        dur = mpeg_audio_frame_s(b.subspan(1));
    }
    if (have <= header)
        return;
    tracks_.audio.add(tag.ts, dur);
}

void FlvWalk::read_head(TailEnds& out)
{
    // The stated length is in the first script tag, the sound's rate in the
    // first sound tag (an AAC coder's configuration comes before its sound).
    std::uint64_t t = first_tag_;
    bool metadata_seen = false, audio_seen = false;
    for (int i = 0; i < kHeadTags && t < kHeadBytes; ++i) {
        const auto tag = tag_at(t);
        if (!tag)
            return;
        if (tag->type == kScript && !metadata_seen) {
            metadata_seen = true;
            const std::vector<std::uint8_t> d = src_.get(t + kTagHeader, std::min(tag->size, kScriptBytes));
            out.stated = _flv_metadata_duration(Bytes(d.data(), d.size()));
        } else if (tag->type == kAudio && !audio_seen) {
            audio_seen = true;
            const std::vector<std::uint8_t> d = src_.get(t + kTagHeader, std::min<std::uint64_t>(tag->size, 8));
            if (d.size() >= 2 && (d[0] >> 4) == 10 && d[1] == 0)
                aac_rate_ = aac_config_rate(Bytes(d.data(), d.size()).subspan(2));
        }
        if (metadata_seen && (audio_seen || !tracks_.want_audio))
            return;
        t += kTagHeader + tag->size + 4;
    }
}

std::optional<TailEnds> FlvWalk::run()
{
    const auto h = src_.exact(0, 9);
    if (!h || std::memcmp(h->data(), "FLV", 3) != 0)
        return std::nullopt;
    const Bytes hb(h->data(), h->size());
    const std::uint64_t offset = be_at(hb, 5, 4);
    if (offset < 9 || offset + 4 > src_.size())
        return std::nullopt;
    first_tag_ = offset + 4;
    // Which tracks the header announces (a header announcing none is
    // taken to hold both, as players take it).
    const std::uint8_t flags = hb[4];
    if (flags & 0x05) {
        tracks_.want_video = flags & 0x01;
        tracks_.want_audio = flags & 0x04;
    }
    TailEnds out;
    out.container = Container::flv;
    bool reached_start = false;
    try {
        read_head(out);
        end_ = written_end();
        const std::optional<std::uint64_t> last = last_boundary();
        if (!last) {
            out.bytes_read = src_.bytes_read();
            return out;
        }
        std::uint64_t b = *last;
        // The tag after the last whole one, when its header is there: cut
        // short, or lacking only its size behind it. One the zeros cut is
        // followed by a size that does not match it: no packet.
        if (end_ == src_.size() && b < src_.size())
            if (const auto tag = tag_at(b)) {
                const std::uint64_t have = std::min(tag->size, src_.size() - b - kTagHeader);
                take(*tag, src_.get(b + kTagHeader, std::min<std::uint64_t>(have, 8)), have);
            }
        while (!tracks_.told()) {
            if (b == first_tag_) {
                reached_start = true;
                break;
            }
            const auto tag = tag_before(b);
            if (!tag)
                break;  // the chain breaks: what lies before is not read
            take(*tag, src_.get(tag->start + kTagHeader, std::min<std::uint64_t>(tag->size, 8)), tag->size);
            b = tag->start;
        }
    } catch (const OverBudget&) {
        // What the budget allowed is all there is.
    }
    tracks_.tell(out, reached_start, opt_.frame_s);
    out.bytes_read = src_.bytes_read();
    return out;
}

}  // namespace flv

std::optional<double> _flv_metadata_duration(Bytes payload)
{
    flv::Amf amf(payload);
    const auto t = amf.type();
    if (!t || *t != 2)
        return std::nullopt;
    const auto name = amf.string16();
    if (!name || *name != "onMetaData")
        return std::nullopt;
    const auto map = amf.type();
    if (!map || (*map != 8 && *map != 3))
        return std::nullopt;
    if (*map == 8 && !amf.skip(4))
        return std::nullopt;
    std::optional<double> duration;
    amf.pairs(0, &duration);
    if (!duration || !std::isfinite(*duration) || *duration <= 0)
        return std::nullopt;
    return duration;
}

std::optional<TailEnds> read_flv(TailSource& src, const TailOptions& opt)
{
    return flv::FlvWalk(src, opt).run();
}

}  // namespace ovx::tail
