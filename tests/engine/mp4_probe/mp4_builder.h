#pragma once
// Byte-level builders for reader tests: boxes, big-endian fields, H.264 bit
// strings (u/ue/se) and small but complete movie boxes.

#include "engine/mp4_probe/box_reader.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace ovx::mp4::testing {

inline QByteArray be(std::uint64_t v, int width)
{
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}
inline QByteArray be16(std::uint64_t v) { return be(v, 2); }
inline QByteArray be32(std::uint64_t v) { return be(v, 4); }
inline QByteArray be64(std::uint64_t v) { return be(v, 8); }

inline QByteArray hex(const char* h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

inline QByteArray box(const char* type, const QByteArray& payload)
{
    return be32(static_cast<std::uint64_t>(payload.size()) + 8) + QByteArray(type, 4) + payload;
}
inline QByteArray box(const char* type, std::initializer_list<QByteArray> children)
{
    QByteArray p;
    for (const auto& c : children)
        p += c;
    return box(type, p);
}
// A box with the 64-bit size form.
inline QByteArray large_box(const char* type, const QByteArray& payload)
{
    return be32(1) + QByteArray(type, 4) + be64(static_cast<std::uint64_t>(payload.size()) + 16) + payload;
}
inline QByteArray full_box(const char* type, int version, const QByteArray& body)
{
    return box(type, be32(static_cast<std::uint64_t>(version) << 24) + body);
}

// MSB-first bit writer with the H.264 descriptors.
class BitWriter {
public:
    BitWriter& u(int k, std::uint64_t v)
    {
        for (int i = k - 1; i >= 0; --i)
            bits_.push_back(((v >> i) & 1) != 0);
        return *this;
    }
    BitWriter& ue(std::uint64_t v)
    {
        const std::uint64_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(len, 0);
        return u(len + 1, x);
    }
    BitWriter& se(std::int64_t v)
    {
        return ue(v > 0 ? static_cast<std::uint64_t>(2 * v - 1) : static_cast<std::uint64_t>(-2 * v));
    }
    // rbsp_trailing_bits and padding to a whole byte.
    QByteArray bytes(bool trailing = true) const
    {
        std::vector<bool> b = bits_;
        if (trailing) {
            b.push_back(true);
        }
        while (b.size() % 8)
            b.push_back(false);
        QByteArray out;
        for (std::size_t i = 0; i < b.size(); i += 8) {
            int c = 0;
            for (int k = 0; k < 8; ++k)
                c = (c << 1) | (b[i + k] ? 1 : 0);
            out.append(static_cast<char>(c));
        }
        return out;
    }
    std::size_t size() const { return bits_.size(); }

private:
    std::vector<bool> bits_;
};

// Emulation prevention as an encoder adds it: 0x03 before a byte <= 3 that
// follows two zero bytes.
inline QByteArray escape(const QByteArray& raw)
{
    QByteArray esc;
    int zeros = 0;
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (zeros >= 2 && b <= 3) {
            esc.append('\x03');
            zeros = 0;
        }
        esc.append(c);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return esc;
}

// What a test SPS says; defaults give a 320x240 progressive 4:2:0 High SPS.
struct SpsSpec {
    int profile_idc = 100;
    int constraint = 0;
    int level_idc = 31;
    int chroma = 1;
    int luma_depth = 8;
    bool scaling = false;     // one 4x4 list present, default-matrix escape
    int poc_type = 0;
    int poc_cycle = 0;        // for poc_type 1
    int refs = 3;
    int wmbs = 20;            // width in macroblocks
    int hmaps = 15;           // height in map units
    bool frame_mbs_only = true;
    int crop[4] = {0, 0, 0, 0};
    bool vui = false;
    int sar_idc = -1;         // -1: no aspect ratio info
    int sar_w = 0, sar_h = 0;
    int full_range = -1;      // -1: no video signal type
    int matrix = -1;          // -1: no colour description
    int chroma_loc = -1;      // -1: no chroma siting; else both fields' siting
    int reorder = -1;         // -1: no bitstream restriction
    bool with_header = true;
};

inline QByteArray make_sps(const SpsSpec& s)
{
    BitWriter w;
    w.u(8, s.profile_idc).u(8, s.constraint).u(8, s.level_idc).ue(0);
    static const int high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    bool is_high = false;
    for (int p : high)
        is_high = is_high || p == s.profile_idc;
    if (is_high) {
        w.ue(s.chroma);
        if (s.chroma == 3)
            w.u(1, 0);
        w.ue(s.luma_depth - 8).ue(s.luma_depth - 8).u(1, 0);
        w.u(1, s.scaling ? 1 : 0);
        if (s.scaling) {
            const int lists = s.chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                w.u(1, i == 0 ? 1 : 0);
                if (i == 0)
                    w.se(-8);  // next scale 0: the default matrix
            }
        }
    }
    w.ue(0).ue(s.poc_type);
    if (s.poc_type == 0) {
        w.ue(2);
    } else if (s.poc_type == 1) {
        w.u(1, 0).se(0).se(0).ue(s.poc_cycle);
        for (int i = 0; i < s.poc_cycle; ++i)
            w.se(1);
    }
    w.ue(s.refs).u(1, 0).ue(s.wmbs - 1).ue(s.hmaps - 1).u(1, s.frame_mbs_only ? 1 : 0);
    if (!s.frame_mbs_only)
        w.u(1, 0);
    w.u(1, 1);
    const bool crop = s.crop[0] || s.crop[1] || s.crop[2] || s.crop[3];
    w.u(1, crop ? 1 : 0);
    if (crop)
        w.ue(s.crop[0]).ue(s.crop[1]).ue(s.crop[2]).ue(s.crop[3]);
    w.u(1, s.vui ? 1 : 0);
    if (s.vui) {
        w.u(1, s.sar_idc >= 0 ? 1 : 0);
        if (s.sar_idc >= 0) {
            w.u(8, s.sar_idc);
            if (s.sar_idc == 255)
                w.u(16, s.sar_w).u(16, s.sar_h);
        }
        w.u(1, 0);  // overscan
        w.u(1, s.full_range >= 0 ? 1 : 0);
        if (s.full_range >= 0) {
            w.u(3, 5).u(1, s.full_range).u(1, s.matrix >= 0 ? 1 : 0);
            if (s.matrix >= 0)
                w.u(8, 1).u(8, 1).u(8, s.matrix);
        }
        w.u(1, s.chroma_loc >= 0 ? 1 : 0);
        if (s.chroma_loc >= 0)
            w.ue(s.chroma_loc).ue(s.chroma_loc);
        w.u(1, 0).u(1, 0).u(1, 0).u(1, 0);  // timing, hrd×2, pic_struct
        w.u(1, s.reorder >= 0 ? 1 : 0);
        if (s.reorder >= 0)
            w.u(1, 1).ue(0).ue(16).ue(16).ue(16).ue(s.reorder).ue(4);
    }
    const QByteArray esc = escape(w.bytes());
    return s.with_header ? QByteArray("\x67", 1) + esc : esc;
}

inline QByteArray make_avcc(const QByteArray& sps)
{
    QByteArray a = hex("01 64 00 1f ff e1");
    a += be16(static_cast<std::uint64_t>(sps.size())) + sps;
    a += hex("01 00 04 68 ee 3c 80");  // one PPS
    return a;
}

// A visual sample entry: 78 fixed bytes, then children.
inline QByteArray visual_entry(const char* code, const QByteArray& children, int w = 320, int h = 240)
{
    QByteArray fixed(78, '\0');
    fixed[7] = 1;  // data_reference_index
    fixed.replace(24, 2, be16(static_cast<std::uint64_t>(w)));
    fixed.replace(26, 2, be16(static_cast<std::uint64_t>(h)));
    return box(code, fixed + children);
}

// A sound sample entry: 28 fixed bytes, then children.
inline QByteArray sound_entry(const char* code, int channels, int rate, const QByteArray& children = {})
{
    QByteArray fixed(28, '\0');
    fixed[7] = 1;
    fixed.replace(16, 2, be16(static_cast<std::uint64_t>(channels)));
    fixed.replace(18, 2, be16(16));
    fixed.replace(24, 4, be32(static_cast<std::uint64_t>(rate) << 16));
    return box(code, fixed + children);
}

// A QuickTime sound sample entry of version 1 (16 more bytes after the
// common 28) or version 2 (placeholders of 3 channels at rate 1.0 in the
// common fields, then the real rate as a 64-bit float, the channel count, the
// bits per channel and the format flags), then children.
inline QByteArray qt_sound_entry(const char* code, int version, int channels, double rate,
                                 const QByteArray& children = {}, int bits = 16, std::uint32_t flags = 0)
{
    QByteArray fixed(28, '\0');
    fixed[7] = 1;
    fixed.replace(8, 2, be16(static_cast<std::uint64_t>(version)));
    if (version == 2) {
        fixed.replace(16, 2, be16(3));
        fixed.replace(18, 2, be16(16));
        fixed.replace(20, 2, be16(0xFFFE));
        fixed.replace(24, 4, be32(0x10000));
        std::uint64_t raw = 0;
        static_assert(sizeof raw == sizeof rate);
        std::memcpy(&raw, &rate, sizeof raw);
        fixed += be32(72) + be64(raw) + be32(static_cast<std::uint64_t>(channels)) + be32(0x7F000000) +
                 be32(static_cast<std::uint64_t>(bits)) + be32(flags) +
                 be32(static_cast<std::uint64_t>(bits / 8 * channels)) + be32(1);
    } else {
        fixed.replace(16, 2, be16(static_cast<std::uint64_t>(channels)));
        fixed.replace(18, 2, be16(static_cast<std::uint64_t>(bits)));
        fixed.replace(24, 4, be32(static_cast<std::uint64_t>(rate) << 16));
        if (version == 1)
            fixed += be32(1024) + be32(0) + be32(static_cast<std::uint64_t>(2 * channels)) + be32(2);
    }
    return box(code, fixed + children);
}

inline QByteArray stsd(std::initializer_list<QByteArray> entries)
{
    QByteArray body = be32(static_cast<std::uint64_t>(entries.size()));
    for (const auto& e : entries)
        body += e;
    return full_box("stsd", 0, body);
}

inline QByteArray stts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries)
{
    QByteArray body = be32(entries.size());
    for (const auto& [count, delta] : entries)
        body += be32(count) + be32(delta);
    return full_box("stts", 0, body);
}

inline QByteArray stsz_uniform(std::uint32_t size, std::uint32_t count)
{
    return full_box("stsz", 0, be32(size) + be32(count));
}

inline QByteArray stsz_table(std::initializer_list<std::uint32_t> sizes)
{
    QByteArray body = be32(0) + be32(sizes.size());
    for (auto s : sizes)
        body += be32(s);
    return full_box("stsz", 0, body);
}

inline QByteArray stss(std::initializer_list<std::uint32_t> samples)
{
    QByteArray body = be32(samples.size());
    for (auto s : samples)
        body += be32(s);
    return full_box("stss", 0, body);
}

// mvhd / mdhd of version 0 (32-bit) or 1 (64-bit) with a time scale and duration.
inline QByteArray time_header(const char* type, int version, std::uint32_t ts, std::uint64_t dur)
{
    QByteArray body;
    if (version == 1)
        body = be64(0) + be64(0) + be32(ts) + be64(dur);
    else
        body = be32(0) + be32(0) + be32(ts) + be32(dur);
    body += QByteArray(type == std::string("mvhd") ? 80 : 4, '\0');
    return full_box(type, version, body);
}

inline QByteArray hdlr(const char* handler)
{
    return full_box("hdlr", 0, be32(0) + QByteArray(handler, 4) + QByteArray(12, '\0') + QByteArray("H\0", 2));
}

// tkhd version 0 whose matrix starts with a and b (16.16).
inline QByteArray tkhd(std::int32_t a, std::int32_t b, int version = 0)
{
    QByteArray body(version == 1 ? 32 : 20, '\0');  // times, track id, reserved, duration
    body += QByteArray(16, '\0');                       // reserved, layer, group, volume, reserved
    body += be32(static_cast<std::uint32_t>(a)) + be32(static_cast<std::uint32_t>(b)) + be32(0);
    body += be32(0) + be32(0x10000) + be32(0);
    body += be32(0) + be32(0) + be32(0x40000000);
    body += be32(320u << 16) + be32(240u << 16);
    return full_box("tkhd", version, body);
}

struct Edit {
    std::uint64_t segment;
    std::int64_t media_time = 0;
    std::uint32_t rate = 0x10000;
};

// An edit list of whole entries (segment duration, media time, rate).
inline QByteArray edits(int version, std::initializer_list<Edit> entries)
{
    QByteArray body = be32(entries.size());
    for (const Edit& e : entries) {
        const auto mt = static_cast<std::uint64_t>(e.media_time);
        body += version == 1 ? be64(e.segment) + be64(mt) : be32(e.segment) + be32(mt & 0xFFFFFFFF);
        body += be32(e.rate);
    }
    return box("edts", {full_box("elst", version, body)});
}

inline QByteArray elst(int version, std::initializer_list<std::uint64_t> segment_durations)
{
    QByteArray body = be32(segment_durations.size());
    for (auto d : segment_durations)
        body += version == 1 ? be64(d) + be64(0) : be32(d) + be32(0);
    for (std::size_t i = 0; i < segment_durations.size(); ++i)
        body += be32(0x10000);
    return full_box("elst", version, body);
}

// An esds box around an AudioSpecificConfig (none when asc is empty), with
// the decoder configuration's object type indication (0x40: MPEG-4 audio,
// 0x6B: MPEG-1 audio).
inline QByteArray esds(const QByteArray& asc, int object_type = 0x40)
{
    const QByteArray dsi =
        asc.isEmpty() ? QByteArray() : QByteArray("\x05", 1) + QByteArray(1, static_cast<char>(asc.size())) + asc;
    const QByteArray dcd = QByteArray("\x04", 1) + QByteArray(1, static_cast<char>(13 + dsi.size())) +
                           QByteArray(1, static_cast<char>(object_type)) + hex("15 00 00 00 00 01 f4 00 00 01 f4 00") +
                           dsi;
    const QByteArray sl = hex("06 01 02");
    const QByteArray es = QByteArray("\x03", 1) + QByteArray(1, static_cast<char>(3 + dcd.size() + sl.size())) +
                          hex("00 02 00") + dcd + sl;
    return full_box("esds", 0, es);
}

struct TrackSpec {
    const char* handler = "vide";
    QByteArray entry;                    // the sample entry
    std::uint32_t md_ts = 12800;
    std::uint64_t md_dur = 12800;
    int md_version = 0;
    QByteArray stts_box = stts({{25, 512}});
    QByteArray stsz_box = stsz_uniform(1000, 25);
    QByteArray stss_box;                 // none by default
    QByteArray tkhd_box;                 // none by default
    QByteArray edts_box;                 // none by default
    QByteArray ctts_box;                 // none by default
};

inline QByteArray trak(const TrackSpec& t)
{
    QByteArray stbl_children = stsd({t.entry}) + t.stts_box + t.stss_box + t.ctts_box + t.stsz_box;
    const QByteArray minf = box("minf", box("stbl", stbl_children));
    const QByteArray mdia = box("mdia", {time_header("mdhd", t.md_version, t.md_ts, t.md_dur), hdlr(t.handler), minf});
    return box("trak", {t.tkhd_box, t.edts_box, mdia});
}

// The payload of a moov box (what the loader returns).
inline QByteArray moov_payload(std::uint32_t mv_ts, std::uint64_t mv_dur, std::initializer_list<QByteArray> traks)
{
    QByteArray p = time_header("mvhd", 0, mv_ts, mv_dur);
    for (const auto& t : traks)
        p += t;
    return p;
}

inline Bytes view(const QByteArray& a)
{
    return bytes_of(a);
}

}  // namespace ovx::mp4::testing
