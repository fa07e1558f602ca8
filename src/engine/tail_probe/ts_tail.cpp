/*
 * Works out when the first picture and sound stream of a transport stream end. read_mpegts()
 * settles the packet size, then TsWalk::run() takes the stream ids from the tables at the head and
 * has read_span() collect those streams' times from the tail. The tables must come first, since
 * read_span() picks packets by these ids. Each wider span replaces the results of the one before,
 * until enough packets are seen, the span reaches the file's start or the budget is spent.
 * Pictures then get their end from TrackEnds, while sound ends are computed from the coded frames
 * counted in each PES.
 */
#include "engine/tail_probe/ts_tail.h"

#include <algorithm>
#include <cmath>

namespace ovx::tail {

namespace ts {

// The head searched for the program's tables, and the first span of the
// tail read (doubled while a track's last packets are not all in it).
constexpr std::uint64_t kHeadFirst = 64 * 1024;
constexpr std::uint64_t kHeadBytes = 1 << 20;
constexpr std::uint64_t kFirstSpan = 256 * 1024;
// PTS values count ticks of a 90 kHz clock; dividing by this gives seconds.
constexpr double kClock = 90000.0;

struct Packet {
    unsigned pid = 0;
    bool unit_start = false;
    Bytes payload;
};

// `o` is where the stored packet starts; with 192 bytes the sync byte comes 4 bytes later. Nothing
// means the sync byte is not there or the packet is cut off, while a packet without payload comes
// back with an empty span.
std::optional<Packet> packet_at(Bytes b, std::uint64_t o, unsigned size)
{
    const std::uint64_t at = o + (size - 188);
    if (at + 188 > b.size() || b[at] != 0x47)
        return std::nullopt;
    Packet p;
    p.unit_start = b[at + 1] & 0x40;
    p.pid = ((b[at + 1] & 0x1F) << 8) | b[at + 2];
    const unsigned control = (b[at + 3] >> 4) & 3;
    std::uint64_t start = at + 4;
    // An adaptation field comes before the payload, led by its own length byte: a length of 7 puts
    // the payload at byte 12 of the packet. A length that reaches the packet's end leaves no
    // payload.
    if (control & 2)
        start += 1 + b[at + 4];
    if (!(control & 1) || start >= at + 188)
        return p;
    p.payload = b.subspan(start, at + 188 - start);
    return p;
}

// A section's body after its pointer field, up to its stated length.
std::optional<Bytes> section(const Packet& p, unsigned table)
{
    if (!p.unit_start || p.payload.empty())
        return std::nullopt;
    const std::uint64_t o = 1 + p.payload[0];
    if (o + 3 > p.payload.size() || p.payload[o] != table)
        return std::nullopt;
    const std::uint64_t len = ((p.payload[o + 1] & 0x0F) << 8) | p.payload[o + 2];
    // The section must lie whole within this packet. Nine bytes are the least it can state: five
    // of header after the length, and four of CRC.
    if (o + 3 + len > p.payload.size() || len < 9)
        return std::nullopt;
    // The span starts at the table id, so the offsets in read_tables() count from there.
    return p.payload.subspan(o, 3 + len);
}

bool video_type(unsigned t)
{
    return t == 0x01 || t == 0x02 || t == 0x10 || t == 0x1B || t == 0x24 || t == 0x42 || t == 0xEA;
}
// Type 0x06 is not listed here, because read_tables() accepts it as sound only when no stream of
// these types is present.
bool audio_type(unsigned t)
{
    return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x11 || t == 0x81 || t == 0x87;
}

// The PTS of a PES header; nothing when it states none.
std::optional<std::uint64_t> pes_pts(Bytes b, std::uint64_t* header_end)
{
    // Fourteen bytes are the nine fixed header bytes and the five that hold the PTS. *header_end
    // is set only on success and may point past `b`, so a caller must check it before cutting
    // there.
    if (b.size() < 14 || b[0] != 0 || b[1] != 0 || b[2] != 1 || !(b[7] & 0x80))
        return std::nullopt;
    *header_end = 9 + std::uint64_t(b[8]);
    // The 33 bits come in pieces of 3, 8, 7, 8 and 7; the shifts drop the marker bits between
    // them.
    const std::uint64_t pts = (std::uint64_t(b[9] >> 1) & 7) << 30 | std::uint64_t(b[10]) << 22 |
                              std::uint64_t(b[11] >> 1) << 15 | std::uint64_t(b[12]) << 7 | std::uint64_t(b[13] >> 1);
    return pts;
}

// The coded frames of a sound PES payload and the samples each holds at
// its rate: ADTS AAC and MPEG audio; nothing for another coder.
struct Frames {
    int count = 0;
    double samples = 0, rate = 0;
};
std::optional<Frames> sound_frames(Bytes b, unsigned type)
{
    if (type == 0x06) {
        // AAC can be tried first without claiming MPEG audio, whose non-zero layer bits fail the
        // ADTS check below.
        if (const auto aac = sound_frames(b, 0x0F))
            return aac;
        return sound_frames(b, 0x03);
    }
    Frames f;
    std::uint64_t o = 0;
    // A frame is counted once its first 7 bytes are there, even if the rest runs past the payload.
    // A header that does not parse makes the whole payload answer nothing.
    while (o + 7 <= b.size()) {
        const std::uint64_t h = be_at(b, o, 4);
        std::uint64_t len = 0;
        if (type == 0x0F) {
            // The sync word and layer 0 (MPEG audio has its layer there).
            if ((h >> 20) != 0xFFF || (b[o + 1] & 0x06) != 0)
                return std::nullopt;
            static const double rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};
            const unsigned ri = (b[o + 2] >> 2) & 0x0F;
            if (ri >= 13)
                return std::nullopt;
            // A 13-bit length that includes the header: low bits 0, then 0x2E and 0xE0 give 368 +
            // 7 = 375 bytes.
            len = ((std::uint64_t(b[o + 3]) & 3) << 11) | (std::uint64_t(b[o + 4]) << 3) | (b[o + 5] >> 5);
            f.rate = rates[ri];
            // The field holds the number of 1024-sample blocks less one, so 0 means 1024 samples.
            f.samples = 1024.0 * ((b[o + 6] & 3) + 1);
        } else if (type == 0x03 || type == 0x04) {
            if ((h >> 21) != 0x7FF)
                return std::nullopt;
            const unsigned version = (h >> 19) & 3, layer = (h >> 17) & 3, bri = (h >> 12) & 15, ri = (h >> 10) & 3;
            const unsigned pad = (h >> 9) & 1;
            // Reserved values and the free bit rate (bri 0) state no usable length. Refusing them
            // also keeps the table lookups below in range.
            if (version == 1 || layer == 0 || bri == 0 || bri == 15 || ri == 3)
                return std::nullopt;
            static const unsigned kbps[2][3][15] = {
                {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                 {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                 {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
            static const double rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
            const bool v1 = version == 3;
            const unsigned li = 3 - layer;  // 0: I, 1: II, 2: III
            const double br = kbps[v1 ? 0 : 1][li][bri] * 1000.0;
            f.rate = rates[v1 ? 0 : version == 2 ? 1 : 2][ri];
            if (li == 0) {
                len = (std::uint64_t(12 * br / f.rate) + pad) * 4;
                f.samples = 384;
            } else {
                const bool half = li == 2 && !v1;
                // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 is cut to 417
                // bytes, 418 with padding. Layer III of the lower versions holds half the samples,
                // hence 72.
                len = std::uint64_t((half ? 72 : 144) * br / f.rate) + pad;
                f.samples = half ? 576 : 1152;
            }
        } else {
            return std::nullopt;
        }
        // Also keeps the loop moving: an ADTS header can state a length of 0, which would leave
        // `o` in place for ever.
        if (len < 7)
            return std::nullopt;
        ++f.count;
        o += len;
    }
    if (f.count == 0)
        return std::nullopt;
    return f;
}

class TsWalk {
public:
    TsWalk(TailSource& src, const TailOptions& opt, unsigned size) : src_(src), opt_(opt), size_(size) {}
    std::optional<TailEnds> run();

private:
    bool read_tables();
    bool read_tables(std::uint64_t n);
    // The span's packets: each track's PES starts and the last sound PES.
    void read_span(std::uint64_t from, std::uint64_t to);

    TailSource& src_;
    const TailOptions& opt_;
    unsigned size_;
    unsigned video_pid_ = 0, audio_pid_ = 0, audio_type_ = 0;
    bool has_video_ = false, has_audio_ = false;
    // Seconds, in file order, from the latest span read; one per PES start that states a PTS.
    std::vector<double> video_pts_;
    std::optional<double> audio_end_;
    // Coded frames, not PES packets: run() compares this with kAudioPackets.
    int audio_frames_ = 0;
};

bool TsWalk::read_tables()
{
    // The tables come first and again every few packets: a small head
    // first, the whole allowance only where they are not in it.
    for (const std::uint64_t n : {kHeadFirst, kHeadBytes}) {
        if (read_tables(std::min(n, src_.size())))
            return true;
        // The whole file was searched already, so a larger allowance would find nothing new. When
        // the second try does run, its first 64 KiB come from the cache and are not charged again.
        if (n >= src_.size())
            break;
    }
    return false;
}

bool TsWalk::read_tables(std::uint64_t n)
{
    const std::vector<std::uint8_t> h = src_.get(0, n);
    const Bytes hb(h.data(), h.size());
    std::optional<unsigned> pmt_pid;
    for (std::uint64_t o = 0; o + size_ <= hb.size(); o += size_) {
        const auto p = packet_at(hb, o, size_);
        if (!p)
            return false;
        if (!pmt_pid && p->pid == 0) {
            // Entries begin after 8 header bytes and stop before the 4 CRC bytes. Program 0 names
            // the network table, not a program, so it is passed over.
            if (const auto s = section(*p, 0x00))
                for (std::uint64_t k = 8; k + 4 + 4 <= s->size(); k += 4) {
                    const unsigned program = unsigned(be_at(*s, k, 2));
                    if (program != 0) {
                        pmt_pid = unsigned(be_at(*s, k + 2, 2)) & 0x1FFF;
                        break;
                    }
                }
        } else if (pmt_pid && p->pid == *pmt_pid) {
            // A packet that continues a section, or starts one that does not fit, is skipped; the
            // table is repeated in the stream and a later copy may do.
            const auto s = section(*p, 0x02);
            if (!s)
                continue;
            const std::uint64_t info = be_at(*s, 10, 2) & 0x0FFF;
            std::optional<unsigned> private_pid;
            // Starts after the program's descriptors. Each entry takes 5 bytes plus its own
            // descriptors, and the extra 4 keep the CRC from being read as an entry.
            for (std::uint64_t k = 12 + info; k + 5 + 4 <= s->size();) {
                const unsigned type = (*s)[k];
                const unsigned pid = unsigned(be_at(*s, k + 1, 2)) & 0x1FFF;
                const std::uint64_t es_info = be_at(*s, k + 3, 2) & 0x0FFF;
                if (video_type(type) && !has_video_)
                    has_video_ = true, video_pid_ = pid;
                if (audio_type(type) && !has_audio_)
                    has_audio_ = true, audio_pid_ = pid, audio_type_ = type;
                if (type == 0x06 && !private_pid)
                    private_pid = pid;
                k += 5 + es_info;
            }
            // A private stream (as a Blu-ray recorder marks AAC) is the
            // sound where nothing else is; its frames tell whether it is.
            if (!has_audio_ && private_pid)
                has_audio_ = true, audio_pid_ = *private_pid, audio_type_ = 0x06;
            return has_video_ || has_audio_;
        }
    }
    return false;
}

void TsWalk::read_span(std::uint64_t from, std::uint64_t to)
{
    // Read before the old results are cleared: if this throws OverBudget, run() still has what the
    // smaller span told.
    const std::vector<std::uint8_t> d = src_.get(from, to - from);
    // The wider span covers the smaller one again, so keeping the old values would count packets
    // twice.
    video_pts_.clear();
    audio_end_.reset();
    audio_frames_ = 0;
    const Bytes b(d.data(), d.size());
    // The first packet boundary: three sync bytes a packet apart.
    const unsigned sync = size_ - 188;
    // The span may begin in the middle of a packet, and 0x47 can also occur inside a payload, so
    // one match proves little.
    std::uint64_t o = 0;
    while (o + 3 * std::uint64_t(size_) <= b.size() &&
           !(b[o + sync] == 0x47 && b[o + sync + size_] == 0x47 && b[o + sync + 2 * size_] == 0x47))
        ++o;
    std::vector<std::uint8_t> sound;  // the last sound PES so far
    std::optional<std::uint64_t> sound_pts;
    std::vector<double> sound_ends;
    // Ends the PES being gathered: counts its frames, notes where the last of them ends, and
    // empties the buffer. Does nothing while no PES with a PTS is open.
    const auto close_sound = [&] {
        if (!sound_pts)
            return;
        std::uint64_t head = 0;
        if (pes_pts(Bytes(sound.data(), sound.size()), &head) && head <= sound.size())
            if (const auto f = sound_frames(Bytes(sound.data(), sound.size()).subspan(head), audio_type_)) {
                // Each frame's length in whole ticks of the clock, as the
                // demuxer numbers the frames after the PES's first.
                const double tick = std::floor(f->samples * kClock / f->rate + 1e-6);
                // At 44100 Hz, 1024 samples are 2089.8 ticks, cut to 2089, so five frames last
                // 10445 ticks or about 0.116 s. At 48000 Hz the result is exactly 1920, and the
                // small addend keeps rounding from making it 1919.
                sound_ends.push_back((double(*sound_pts) + tick * f->count) / kClock);
                audio_frames_ += f->count;
            }
        sound_pts.reset();
        sound.clear();
    };
    for (; o + size_ <= b.size(); o += size_) {
        const auto p = packet_at(b, o, size_);
        if (!p)
            break;
        if (has_video_ && p->pid == video_pid_ && p->unit_start) {
            std::uint64_t head = 0;
            if (const auto pts = pes_pts(p->payload, &head))
                video_pts_.push_back(double(*pts) / kClock);
        } else if (has_audio_ && p->pid == audio_pid_) {
            if (p->unit_start) {
                // A new PES start is what shows that the previous one is complete. Payload met
                // before the span's first start, or after a start without a PTS, is not gathered.
                close_sound();
                std::uint64_t head = 0;
                sound_pts = pes_pts(p->payload, &head);
            }
            if (sound_pts)
                sound.insert(sound.end(), p->payload.begin(), p->payload.end());
        }
    }
    // No later start closes the last PES of the span, which usually holds the track's end.
    close_sound();
    if (!sound_ends.empty())
        audio_end_ = *std::max_element(sound_ends.begin(), sound_ends.end());
}

std::optional<TailEnds> TsWalk::run()
{
    TailEnds out;
    out.container = Container::mpegts;
    try {
        if (!read_tables())
            return std::nullopt;
        const std::uint64_t end = src_.size();
        // The cache holds 256 KiB, so a wider span is read and charged anew. With the tables in
        // the first 64 KiB and the default budget of 8 MiB, the spans up to 4 MiB fit (64 + 256 +
        // 512 + 1024 + 2048 + 4096 = 8000 KiB), and the 8 MiB span does not.
        for (std::uint64_t span = kFirstSpan;; span *= 2) {
            const std::uint64_t from = end > span ? end - span : 0;
            read_span(from, end);
            // A stream the tables do not name holds nothing up, and at the file's start there is
            // no more to find.
            const bool picture = !has_video_ || int(video_pts_.size()) >= kVideoPackets || from == 0;
            const bool sound = !has_audio_ || audio_frames_ >= kAudioPackets || from == 0;
            if (picture && sound)
                break;
            if (from == 0)
                break;
        }
    } catch (const OverBudget&) {
        // What the budget allowed is all there is.
    }
    // Fewer than kVideoPackets pictures still give an answer, but a single one does not: it has no
    // step to a neighbour.
    if (has_video_ && !video_pts_.empty() && (int(video_pts_.size()) >= kVideoPackets || video_pts_.size() > 1)) {
        TrackEnds v;
        for (const double t : video_pts_)
            v.add(t, opt_.frame_s > 0 ? std::optional<double>(opt_.frame_s) : std::nullopt);
        out.video = v.end(opt_.frame_s);
    }
    if (has_audio_ && audio_end_)
        out.audio = audio_end_;
    out.bytes_read = src_.bytes_read();
    return out;
}

}  // namespace ts

unsigned ts_packet_size(Bytes head)
{
    for (const unsigned size : {188u, 192u}) {
        const unsigned at = size - 188;
        // Needs 377 bytes for size 188 and 389 for 192, where the first sync byte is at offset 4.
        if (head.size() >= at + 2 * size + 1 && head[at] == 0x47 && head[at + size] == 0x47 && head[at + 2 * size] == 0x47)
            return size;
    }
    return 0;
}

std::optional<TailEnds> read_mpegts(TailSource& src, const TailOptions& opt)
{
    const std::vector<std::uint8_t> head = src.get(0, 3 * 192);
    const unsigned size = ts_packet_size(Bytes(head.data(), head.size()));
    if (size == 0)
        return std::nullopt;
    return ts::TsWalk(src, opt, size).run();
}

}  // namespace ovx::tail
