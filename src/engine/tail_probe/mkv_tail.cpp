#include "engine/tail_probe/mkv_tail.h"

#include "engine/tail_probe/audio_frames.h"
#include "engine/tail_probe/ebml.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovx::tail {

// This file's own (apart from the other reader's in a unity build).
namespace mkv {

using namespace ebml;

// The segment's elements looked at before its first cluster, and the
// largest description element (SeekHead, Info, Tracks) and index read.
constexpr int kHeadElements = 64;
constexpr std::uint64_t kDescriptionBytes = 1 << 20;
constexpr std::uint64_t kCuesBytes = 4 << 20;
// The backward search for a cluster reads this much at a time.
constexpr std::uint64_t kScanChunk = 64 * 1024;
// The largest block header read: track number, time, flags, lace count and
// a coded sound packet's first bytes (a FLAC frame's header the most).
constexpr std::uint64_t kBlockHead = 28;
// The largest laced sound block read whole, for each packet's first bytes.
constexpr std::uint64_t kLacedBlock = 256 * 1024;

struct Track {
    std::uint64_t number = 0;
    std::uint64_t type = 0;  // 1: video, 2: audio
    std::string codec;
    std::optional<double> default_s;  // DefaultDuration
    double scale = 1.0;               // TrackTimestampScale
    double delay_s = 0.0;             // CodecDelay
    double rate = 0.0;
    std::uint64_t channels = 1;
    std::uint64_t bit_depth = 0;
    bool encoded = false;  // its payloads are compressed or encrypted
    std::optional<VorbisModes> vorbis;
};

// Where each packet of a laced block starts and how long it is, from the
// lace header at `o` (the byte after the flags; Xiph, fixed or EBML
// lacing); nothing when the header does not fit the block.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> laces(Bytes b, std::uint64_t o, unsigned kind)
{
    if (o >= b.size())
        return std::nullopt;
    const unsigned n = unsigned(b[o++]) + 1;
    std::vector<std::uint64_t> sizes;
    if (kind == 1) {  // Xiph: each size but the last as 255s and a rest
        for (unsigned k = 0; k + 1 < n; ++k) {
            std::uint64_t size = 0;
            while (o < b.size() && b[o] == 255)
                size += 255, ++o;
            if (o >= b.size())
                return std::nullopt;
            size += b[o++];
            sizes.push_back(size);
        }
    } else if (kind == 3) {  // EBML: the first size, then differences
        const auto first = varint(b, o);
        if (!first || first->all_ones)
            return std::nullopt;
        o += first->length;
        std::int64_t size = std::int64_t(first->value);
        sizes.push_back(std::uint64_t(size));
        for (unsigned k = 1; k + 1 < n; ++k) {
            const auto d = varint(b, o);
            if (!d)
                return std::nullopt;
            o += d->length;
            size += std::int64_t(d->value) - ((std::int64_t(1) << (7 * d->length - 1)) - 1);
            if (size < 0)
                return std::nullopt;
            sizes.push_back(std::uint64_t(size));
        }
    }
    std::uint64_t used = 0;
    for (const std::uint64_t s : sizes)
        used += s;
    if (o + used > b.size())
        return std::nullopt;
    const std::uint64_t rest = b.size() - o - used;
    if (kind == 2) {  // fixed: equal shares
        if (rest % n)
            return std::nullopt;
        sizes.assign(n, rest / n);
    } else {
        sizes.push_back(rest);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const std::uint64_t s : sizes) {
        out.emplace_back(o, s);
        o += s;
    }
    return out;
}

bool cluster_child(std::uint32_t id)
{
    switch (id) {
    case kTimecode:
    case kSilentTracks:
    case kPosition:
    case kPrevSize:
    case kSimpleBlock:
    case kBlockGroup:
    case kEncryptedBlock:
    case kCrc32:
    case kVoid:
        return true;
    default:
        return false;
    }
}

// A cluster found before a place: its start, or that none is (the place is
// the first cluster); neither when it could not be told.
struct Found {
    std::optional<std::uint64_t> pos;
    bool none_before = false;
};

class MkvWalk {
public:
    MkvWalk(TailSource& src, const TailOptions& opt) : src_(src), opt_(opt) {}

    std::optional<TailEnds> run();

private:
    bool read_description(TailEnds& out);
    std::optional<std::vector<std::uint8_t>> payload(const Element& e, std::uint64_t limit);
    void parse_seekhead(Bytes b);
    void parse_info(Bytes b);
    void parse_tracks(Bytes b);
    void parse_cues(Bytes b);
    const Track* track(std::uint64_t number) const;
    // The first video or the first audio track.
    bool first_track(std::uint64_t number) const
    {
        return (video_ && tracks_[*video_].number == number) || (audio_ && tracks_[*audio_].number == number);
    }

    std::uint64_t cluster_end(const Element& cluster);
    std::optional<std::uint64_t> last_cluster_in(std::uint64_t from, std::uint64_t before);
    bool valid_cluster(std::uint64_t p, std::uint64_t before);
    bool valid_block(const Element& e);
    Found cluster_before(std::uint64_t pos);
    Found scan_back(std::uint64_t pos);
    void read_cluster(std::uint64_t start);
    void read_block(std::uint64_t pos, std::uint64_t size, std::uint64_t tc, std::optional<std::uint64_t> ticks);
    std::optional<double> coded_length(const Track& t, Bytes packet);

    TailSource& src_;
    const TailOptions& opt_;
    std::uint64_t seg_data_ = 0, seg_end_ = 0;
    std::optional<std::uint64_t> first_cluster_;
    std::optional<std::uint64_t> info_at_, tracks_at_, cues_at_;
    bool info_read_ = false;
    double scale_ns_ = 1e6;
    std::optional<double> duration_ticks_;
    std::vector<Track> tracks_;
    std::optional<std::size_t> video_, audio_;  // the first of each kind in tracks_
    std::vector<std::uint64_t> cue_clusters_;
    TwoTracks ends_;
    std::optional<double> others_;
    bool seg_cut_ = false;  // the segment states more bytes than the file holds
    unsigned vorbis_block_ = 0;  // the last Vorbis packet's block size (0: unknown)
};

const Track* MkvWalk::track(std::uint64_t number) const
{
    for (const Track& t : tracks_)
        if (t.number == number)
            return &t;
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> MkvWalk::payload(const Element& e, std::uint64_t limit)
{
    if (!e.size || *e.size > limit)
        return std::nullopt;
    return src_.exact(e.data, *e.size);
}

void MkvWalk::parse_seekhead(Bytes b)
{
    children(b, [&](const Element& seek, Bytes sb) {
        if (seek.id != kSeek)
            return true;
        std::optional<std::uint64_t> id, at;
        children(sb, [&](const Element& c, Bytes cb) {
            if (c.id == kSeekId)
                id = uint_of(cb);
            else if (c.id == kSeekPosition)
                at = uint_of(cb);
            return true;
        });
        if (id && at && *at < src_.size()) {
            std::optional<std::uint64_t>* slot = *id == kInfo     ? &info_at_
                                                 : *id == kTracks ? &tracks_at_
                                                 : *id == kCues   ? &cues_at_
                                                                  : nullptr;
            if (slot && !*slot)
                *slot = seg_data_ + *at;
        }
        return true;
    });
}

void MkvWalk::parse_info(Bytes b)
{
    info_read_ = true;
    children(b, [&](const Element& c, Bytes cb) {
        if (c.id == kTimecodeScale) {
            if (const auto s = uint_of(cb); s && *s > 0)
                scale_ns_ = double(*s);
        } else if (c.id == kDuration) {
            duration_ticks_ = float_of(cb);
        }
        return true;
    });
}

void MkvWalk::parse_tracks(Bytes b)
{
    children(b, [&](const Element& entry, Bytes eb) {
        if (entry.id != kTrackEntry)
            return true;
        Track t;
        Bytes private_data;
        children(eb, [&](const Element& c, Bytes cb) {
            switch (c.id) {
            case kTrackNumber:
                t.number = uint_of(cb).value_or(0);
                break;
            case kTrackType:
                t.type = uint_of(cb).value_or(0);
                break;
            case kCodecId:
                t.codec = text_of(cb);
                break;
            case kDefaultDuration:
                if (const auto d = uint_of(cb); d && *d > 0)
                    t.default_s = double(*d) / 1e9;
                break;
            case kTrackTimestampScale:
                if (const auto s = float_of(cb); s && *s > 0)
                    t.scale = *s;
                break;
            case kCodecDelay:
                t.delay_s = double(uint_of(cb).value_or(0)) / 1e9;
                break;
            case kContentEncodings:
                t.encoded = true;
                break;
            case kCodecPrivate:
                private_data = cb;
                break;
            case kAudio:
                children(cb, [&](const Element& a, Bytes ab) {
                    if (a.id == kSamplingFrequency)
                        t.rate = float_of(ab).value_or(0.0);
                    else if (a.id == kChannels)
                        t.channels = std::max<std::uint64_t>(1, uint_of(ab).value_or(1));
                    else if (a.id == kBitDepth)
                        t.bit_depth = uint_of(ab).value_or(0);
                    return true;
                });
                break;
            default:
                break;
            }
            return true;
        });
        if (t.number == 0)
            return true;
        if (t.codec == "A_VORBIS")
            t.vorbis = vorbis_modes(private_data);
        tracks_.push_back(t);
        if (t.type == 1 && !video_)
            video_ = tracks_.size() - 1;
        if (t.type == 2 && !audio_)
            audio_ = tracks_.size() - 1;
        return true;
    });
}

void MkvWalk::parse_cues(Bytes b)
{
    children(b, [&](const Element& point, Bytes pb) {
        if (point.id != kCuePoint)
            return true;
        std::optional<std::uint64_t> time;
        children(pb, [&](const Element& tp, Bytes tb) {
            if (tp.id == kCueTime)
                time = uint_of(tb);
            if (tp.id == kCueTrackPositions) {
                std::optional<std::uint64_t> number, lasts;
                children(tb, [&](const Element& c, Bytes cb) {
                    if (c.id == kCueClusterPosition) {
                        if (const auto at = uint_of(cb); at && seg_data_ + *at < src_.size())
                            cue_clusters_.push_back(seg_data_ + *at);
                    } else if (c.id == kCueTrack) {
                        number = uint_of(cb);
                    } else if (c.id == kCueDuration) {
                        lasts = uint_of(cb);
                    }
                    return true;
                });
                // A subtitle's cue states how long it shows: a line far
                // from the end may still show past the last picture.
                if (time && number && lasts && !first_track(*number)) {
                    const double end = double(*time + *lasts) * scale_ns_ / 1e9;
                    others_ = std::max(others_.value_or(end), end);
                }
            }
            return true;
        });
        return true;
    });
    std::sort(cue_clusters_.begin(), cue_clusters_.end());
    cue_clusters_.erase(std::unique(cue_clusters_.begin(), cue_clusters_.end()), cue_clusters_.end());
}

bool MkvWalk::read_description(TailEnds& out)
{
    const auto head = element_at(src_, 0);
    if (!head || head->id != kEbml || !head->size)
        return false;
    std::uint64_t pos = head->data + *head->size;
    std::optional<Element> seg;
    for (int i = 0; i < 8 && !seg; ++i) {
        const auto e = element_at(src_, pos);
        if (!e)
            return false;
        if (e->id == kSegment)
            seg = e;
        else if (!e->size)
            return false;
        else
            pos = e->data + *e->size;
    }
    if (!seg)
        return false;
    seg_data_ = seg->data;
    seg_end_ = seg->size ? std::min(seg->data + *seg->size, src_.size()) : src_.size();
    seg_cut_ = seg->size && seg->data + *seg->size > src_.size();
    pos = seg_data_;
    bool tracks_read = false;
    for (int i = 0; i < kHeadElements && pos < seg_end_; ++i) {
        const auto e = element_at(src_, pos);
        if (!e)
            break;
        if (e->id == kCluster) {
            first_cluster_ = pos;
            break;
        }
        if (!e->size)
            break;
        if (e->id == kSeekHead) {
            if (const auto p = payload(*e, kDescriptionBytes))
                parse_seekhead(Bytes(p->data(), p->size()));
        } else if (e->id == kInfo && !info_read_) {
            if (const auto p = payload(*e, kDescriptionBytes))
                parse_info(Bytes(p->data(), p->size()));
        } else if (e->id == kTracks && !tracks_read) {
            if (const auto p = payload(*e, kDescriptionBytes)) {
                parse_tracks(Bytes(p->data(), p->size()));
                tracks_read = true;
            }
        } else if (e->id == kCues && !cues_at_) {
            cues_at_ = pos;
        }
        pos = e->data + *e->size;
    }
    // What the SeekHead points at beyond the head (some writers put the
    // tracks or the stated length after the clusters).
    const auto read_at = [&](std::optional<std::uint64_t> at, std::uint32_t id, auto parse) {
        if (!at)
            return false;
        const auto e = element_at(src_, *at);
        if (!e || e->id != id)
            return false;
        const auto p = payload(*e, kDescriptionBytes);
        if (!p)
            return false;
        (this->*parse)(Bytes(p->data(), p->size()));
        return true;
    };
    if (!info_read_)
        read_at(info_at_, kInfo, &MkvWalk::parse_info);
    if (!tracks_read)
        read_at(tracks_at_, kTracks, &MkvWalk::parse_tracks);
    if (tracks_.empty())
        return false;
    if (duration_ticks_ && *duration_ticks_ > 0)
        out.stated = *duration_ticks_ * scale_ns_ / 1e9;
    if (cues_at_)
        if (const auto e = element_at(src_, *cues_at_); e && e->id == kCues)
            if (const auto p = payload(*e, kCuesBytes))
                parse_cues(Bytes(p->data(), p->size()));
    return true;
}

std::uint64_t MkvWalk::cluster_end(const Element& cluster)
{
    if (cluster.size)
        return cluster.data + *cluster.size;
    // Of unknown size: it ends where an element that is no cluster's
    // child begins (the next cluster, the cues, …), or with the file.
    std::uint64_t p = cluster.data;
    while (p < src_.size()) {
        const auto c = element_at(src_, p);
        if (!c || !cluster_child(c->id) || !c->size)
            return p;
        p = c->data + *c->size;
    }
    return p;
}

std::optional<std::uint64_t> MkvWalk::last_cluster_in(std::uint64_t from, std::uint64_t before)
{
    std::optional<std::uint64_t> last;
    std::uint64_t p = from;
    while (p < before) {
        const auto e = element_at(src_, p);
        if (!e)
            break;
        if (e->id == kCluster) {
            last = p;
            p = cluster_end(*e);
        } else if (e->size) {
            p = e->data + *e->size;
        } else {
            break;
        }
    }
    return last;
}

bool MkvWalk::valid_block(const Element& e)
{
    std::uint64_t at = e.data;
    std::uint64_t end = e.size ? e.data + *e.size : src_.size();
    if (e.id == kBlockGroup) {
        // Its Block, among the group's first children.
        std::optional<Element> block;
        for (int i = 0; i < 4 && at < end && !block; ++i) {
            const auto c = element_at(src_, at);
            if (!c || !c->size)
                return false;
            if (c->id == kBlock)
                block = c;
            at = c->data + *c->size;
        }
        if (!block)
            return false;
        at = block->data;
        end = block->data + *block->size;
    }
    const std::vector<std::uint8_t> h = src_.get(at, std::min<std::uint64_t>(end - at, kBlockHead));
    const auto number = varint(Bytes(h.data(), h.size()), 0);
    return number && number->length + 3 <= h.size() && track(number->value);
}

// Whether a cluster starts at `p` and ends by `before` (or with the file,
// for the last one of a file cut short): its time first, then a block of a
// known track.
bool MkvWalk::valid_cluster(std::uint64_t p, std::uint64_t before)
{
    const auto e = element_at(src_, p);
    if (!e || e->id != kCluster)
        return false;
    if (e->size && e->data + *e->size > before && before < src_.size())
        return false;
    std::uint64_t at = e->data;
    bool timed = false;
    for (int i = 0; i < 8; ++i) {
        const auto c = element_at(src_, at);
        if (!c || !c->size || !cluster_child(c->id))
            return false;
        if (c->id == kTimecode) {
            if (timed || *c->size == 0 || *c->size > 8)
                return false;
            timed = true;
        } else if (c->id == kSimpleBlock || c->id == kBlockGroup) {
            return timed && valid_block(*c);
        } else if (c->id != kCrc32 && c->id != kVoid && c->id != kPosition && c->id != kPrevSize &&
                   c->id != kSilentTracks) {
            return false;
        }
        at = c->data + *c->size;
    }
    return false;
}

Found MkvWalk::scan_back(std::uint64_t pos)
{
    std::uint64_t hi = pos;
    while (hi > seg_data_) {
        const std::uint64_t lo = hi > seg_data_ + kScanChunk ? hi - kScanChunk : seg_data_;
        // Three bytes more, for an ID across the chunk's end.
        const std::vector<std::uint8_t> b = src_.get(lo, hi - lo + 3);
        for (std::uint64_t k = std::min<std::uint64_t>(hi - lo, b.size()); k-- > 0;) {
            if (k + 4 > b.size() || b[k] != 0x1F || b[k + 1] != 0x43 || b[k + 2] != 0xB6 || b[k + 3] != 0x75)
                continue;
            if (valid_cluster(lo + k, pos))
                return {lo + k, false};
        }
        hi = lo;
    }
    return {std::nullopt, true};
}

Found MkvWalk::cluster_before(std::uint64_t pos)
{
    if (first_cluster_ && pos <= *first_cluster_)
        return {std::nullopt, true};
    // From the latest cue before it, forward over the clusters the cues
    // leave out.
    auto it = std::lower_bound(cue_clusters_.begin(), cue_clusters_.end(), pos);
    while (it != cue_clusters_.begin()) {
        --it;
        const auto e = element_at(src_, *it);
        if (!e || e->id != kCluster)
            continue;
        if (const auto last = last_cluster_in(*it, pos))
            return {last, false};
    }
    return scan_back(pos);
}

// A sound packet's length as its coder's own headers tell it; nothing
// for a coder whose packets do not state one.
std::optional<double> MkvWalk::coded_length(const Track& t, Bytes packet)
{
    const std::string& c = t.codec;
    if (c == "A_OPUS")
        return opus_packet_s(packet);
    if (c.rfind("A_MPEG/L", 0) == 0)
        return mpeg_audio_frame_s(packet);
    if (c == "A_FLAC")
        return flac_frame_s(packet, t.rate);
    if (c == "A_AC3" && t.rate > 0)
        return 1536.0 / t.rate;
    if (c == "A_VORBIS" && t.vorbis && t.rate > 0 && !packet.empty()) {
        unsigned block = 0;
        const auto samples = vorbis_packet_samples(*t.vorbis, packet[0], vorbis_block_, &block);
        vorbis_block_ = samples ? block : 0;
        if (samples)
            return *samples / t.rate;
    }
    return std::nullopt;
}

void MkvWalk::read_block(std::uint64_t pos, std::uint64_t size, std::uint64_t tc, std::optional<std::uint64_t> ticks)
{
    const std::vector<std::uint8_t> h = src_.get(pos, std::min(size, kBlockHead));
    const Bytes hb(h.data(), h.size());
    const auto number = varint(hb, 0);
    if (!number || number->length + 3 > hb.size())
        return;
    const bool is_video = video_ && tracks_[*video_].number == number->value;
    const bool is_audio = audio_ && tracks_[*audio_].number == number->value;
    const Track* found = is_video ? &tracks_[*video_] : is_audio ? &tracks_[*audio_] : track(number->value);
    if (!found)
        return;
    const Track& t = *found;
    std::uint64_t o = number->length;
    const auto rel = std::int16_t(std::uint16_t(be_at(hb, o, 2)));
    const std::uint8_t flags = hb[o + 2];
    o += 3;
    const unsigned lacing = (flags >> 1) & 3;
    const bool laced = lacing != 0;
    double frames = 1;
    if (laced) {
        if (o >= hb.size())
            return;
        frames = double(hb[o]) + 1;
    }
    // Where a player shows it: the block's time on the track's clock, less
    // the coder's delay (the lead-in a sound coder's first packet holds),
    // that delay in whole ticks of the clock as the packets are numbered.
    const double tick = scale_ns_ / 1e9;
    const double delay = double(std::llround(t.delay_s / tick)) * tick;
    const double pts = (double(tc) + double(rel) * t.scale) * tick - delay;

    // Any other track counts for where the file's last frame ends: its
    // stated length, else its coded one (a second sound), else its time.
    if (!is_video && !is_audio) {
        std::optional<double> dur;
        if (ticks)
            dur = double(*ticks) * t.scale * tick;
        else if (t.default_s)
            dur = *t.default_s * frames;
        else if (t.type == 2 && !laced && !t.encoded && t.codec != "A_VORBIS")
            if (const auto one = coded_length(t, hb.subspan(o)))
                dur = *one;
        const double end = pts + dur.value_or(0.0);
        others_ = std::max(others_.value_or(end), end);
        return;
    }

    // Sound whose packets state their own lengths is timed by them, each
    // rounded down to the clock's tick, the packets of a laced block one
    // after another from the block's time: a full read times them so, over
    // the block's stated length and the track's default.
    if (is_audio && !t.encoded) {
        std::vector<double> lengths;
        bool told = true;
        if (!laced) {
            const auto one = coded_length(t, hb.subspan(o));
            told = bool(one);
            if (one)
                lengths.push_back(*one);
        } else if (size <= kLacedBlock) {
            const auto whole = src_.exact(pos, size);
            const Bytes wb = whole ? Bytes(whole->data(), whole->size()) : Bytes();
            const auto packets = whole ? laces(wb, o, lacing) : std::nullopt;
            told = bool(packets);
            for (std::size_t k = 0; told && k < (packets ? packets->size() : 0); ++k) {
                const auto [at, n] = (*packets)[k];
                const auto one = coded_length(t, wb.subspan(at, n));
                told = bool(one);
                if (one)
                    lengths.push_back(*one);
            }
        } else {
            told = false;
        }
        if (told && !lengths.empty()) {
            double at = pts;
            for (const double l : lengths) {
                const double d = std::floor(l / tick + 1e-6) * tick;
                ends_.audio.add(at, d);
                at += d;
            }
            return;
        }
        vorbis_block_ = 0;
    }

    std::optional<double> dur;
    if (ticks)
        dur = double(*ticks) * t.scale * tick;
    else if (t.default_s)
        dur = *t.default_s * frames;
    else if (is_video && opt_.frame_s > 0)
        dur = opt_.frame_s * frames;
    else if (is_audio && !t.encoded) {
        const std::string& c = t.codec;
        std::optional<double> one;
        if (c.rfind("A_AAC", 0) == 0 && t.rate > 0)
            one = 1024.0 / t.rate;
        else if (c.rfind("A_PCM/", 0) == 0 && t.rate > 0 && t.bit_depth >= 8 && !laced)
            one = double(size - o) / double(t.channels * (t.bit_depth / 8)) / t.rate;
        if (one)
            dur = *one * frames;
    }
    (is_video ? ends_.video : ends_.audio).add(pts, dur);
}

void MkvWalk::read_cluster(std::uint64_t start)
{
    const auto e = element_at(src_, start);
    if (!e || e->id != kCluster)
        return;
    const std::uint64_t limit = e->size ? std::min(e->data + *e->size, src_.size()) : src_.size();
    std::optional<std::uint64_t> tc;
    vorbis_block_ = 0;
    std::uint64_t p = e->data;
    while (p < limit) {
        const auto c = element_at(src_, p);
        if (!c || !c->size || !cluster_child(c->id))
            break;
        const std::uint64_t end = c->data + *c->size;
        // A block cut short by the file's end is no packet.
        if (end > src_.size() || (e->size && end > limit))
            break;
        if (c->id == kTimecode) {
            if (const auto v = src_.exact(c->data, std::min<std::uint64_t>(*c->size, 8)))
                tc = uint_of(Bytes(v->data(), v->size()));
        } else if (c->id == kSimpleBlock && tc) {
            read_block(c->data, *c->size, *tc, std::nullopt);
        } else if (c->id == kBlockGroup && tc) {
            std::optional<Element> block;
            std::optional<std::uint64_t> ticks;
            for (std::uint64_t q = c->data; q < end;) {
                const auto g = element_at(src_, q);
                if (!g || !g->size || g->data + *g->size > end)
                    break;
                if (g->id == kBlock)
                    block = g;
                else if (g->id == kBlockDuration && *g->size <= 8)
                    if (const auto v = src_.exact(g->data, *g->size))
                        ticks = uint_of(Bytes(v->data(), v->size()));
                q = g->data + *g->size;
            }
            if (block)
                read_block(block->data, *block->size, *tc, ticks);
        }
        p = end;
    }
}

std::optional<TailEnds> MkvWalk::run()
{
    const auto magic = src_.exact(0, 4);
    if (!magic || std::memcmp(magic->data(), "\x1A\x45\xDF\xA3", 4) != 0)
        return std::nullopt;
    TailEnds out;
    out.container = Container::matroska;
    bool reached_start = false;
    try {
        if (!read_description(out))
            return std::nullopt;
        ends_.want_video = bool(video_);
        ends_.want_audio = bool(audio_);
        Found f = cluster_before(seg_end_);
        while (f.pos) {
            read_cluster(*f.pos);
            if (ends_.told())
                break;
            f = cluster_before(*f.pos);
        }
        reached_start = !f.pos && f.none_before;
    } catch (const OverBudget&) {
        // What the budget allowed is all there is.
    }
    ends_.tell(out, reached_start, opt_.frame_s);
    // A copy cut short holds none of what its other tracks promise past
    // its last packets (a subtitle line read from its first cluster).
    if (!seg_cut_)
        out.others = others_;
    out.bytes_read = src_.bytes_read();
    return out;
}

}  // namespace mkv

std::optional<TailEnds> read_matroska(TailSource& src, const TailOptions& opt)
{
    return mkv::MkvWalk(src, opt).run();
}

}  // namespace ovx::tail
