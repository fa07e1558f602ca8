#include "engine/mp4_probe/audio_entry.h"

#include "engine/mp4_probe/bit_reader.h"
#include "engine/mp4_probe/tables.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace ovx::mp4 {

namespace {

_Bits bits_of(Bytes b)
{
    return _Bits(std::vector<std::uint8_t>(b.begin(), b.end()));
}

// Sampling frequency index, or the explicit 24-bit frequency behind index 15.
std::int64_t frequency(_Bits& br)
{
    const auto index = static_cast<std::int64_t>(br.u(4));
    return index == 15 ? static_cast<std::int64_t>(br.u(24)) : sr_from_index(index);
}

// channelConfiguration 1..7 as a channel count (7 stands for 7.1, eight
// channels); 0 for a layout given elsewhere (a program config element) or a
// value this reader does not know.
std::int64_t channels_of_config(std::uint64_t config)
{
    if (config >= 1 && config <= 6)
        return static_cast<std::int64_t>(config);
    return config == 7 ? 8 : 0;
}

// The AudioSpecificConfig up to the output rate; BitError when it is cut short.
void read_audio_specific_config(Bytes cfg, EsdsInfo& out)
{
    _Bits br = bits_of(cfg);
    auto aot = static_cast<std::int64_t>(br.u(5));
    if (aot == 31)
        aot = 32 + static_cast<std::int64_t>(br.u(6));
    std::int64_t rate = frequency(br);
    const std::int64_t channels = channels_of_config(br.u(4));
    if (aot == 5 || aot == 29)
        rate = frequency(br);  // explicit SBR signalling: the output rate
    out.aot = aot;
    out.sample_rate = rate;
    out.channels = channels;
}

// ---- the sample entry ------------------------------------------------------

struct SoundEntry {
    FourCC code{};
    std::uint64_t cs = 0;        // first content byte
    std::uint64_t ce = 0;        // end of the entry
    std::uint64_t version = 0;   // QuickTime sound description version: 0, 1 or 2
    std::uint64_t children = 0;  // where the child boxes start
    std::int64_t channels = 0;   // from the fixed fields; 0 when not stated
    std::int64_t rate = 0;       // from the fixed fields; 0 when not a whole number
    std::uint64_t sample_size = 0;
    std::uint64_t v2_bits = 0;
    std::uint64_t v2_flags = 0;
};

bool code_is(const SoundEntry& e, std::string_view code)
{
    return std::string_view(e.code.data(), 4) == code;
}

std::optional<SoundEntry> read_entry(Bytes buf, const BoxEntry& box)
{
    SoundEntry e;
    e.code = box.type;
    e.cs = box.start;
    e.ce = box.end;
    if (e.ce - e.cs < kSoundEntryFixed)
        return std::nullopt;
    e.version = _u16(buf, e.cs + 8);
    std::uint64_t extra = 0;
    if (e.version == 1)
        extra = kSoundEntryV1Extra;
    else if (e.version == 2)
        extra = kSoundEntryV2Extra;
    else if (e.version != 0)
        return std::nullopt;
    if (e.ce - e.cs < kSoundEntryFixed + extra)
        return std::nullopt;
    e.children = e.cs + kSoundEntryFixed + extra;
    if (e.version == 2) {
        // Version 2 keeps placeholders (3 channels, rate 1.0) in the old
        // fields; the real values follow as a 64-bit float and a 32-bit count.
        const std::uint64_t raw = _u64(buf, e.cs + 32);
        double rate = 0.0;
        std::memcpy(&rate, &raw, sizeof rate);
        if (std::isfinite(rate) && rate >= 1.0 && rate < 16777216.0 && rate == std::floor(rate))
            e.rate = static_cast<std::int64_t>(rate);
        const std::uint64_t ch = _u32(buf, e.cs + 40);
        e.channels = ch < 65536 ? static_cast<std::int64_t>(ch) : 0;
        e.v2_bits = _u32(buf, e.cs + 48);
        e.v2_flags = _u32(buf, e.cs + 52);
    } else {
        e.channels = static_cast<std::int64_t>(_u16(buf, e.cs + 16));
        e.sample_size = _u16(buf, e.cs + 18);
        // 16.16 fixed point: only a whole rate is a rate that can be stated.
        if (_u16(buf, e.cs + 26) == 0)
            e.rate = static_cast<std::int64_t>(_u16(buf, e.cs + 24));
    }
    // Child boxes that do not fill the entry mean a damaged description.
    if (!boxes_fill(buf, e.children, e.ce))
        return std::nullopt;
    return e;
}

// A child of the entry, else of its QuickTime "wave" box, where version-1 and
// version-2 entries keep their decoder configuration. Nothing as well when
// the wave box is damaged.
std::optional<BoxRange> config_box(Bytes buf, const SoundEntry& e, const char (&type)[5])
{
    if (const auto b = _child(buf, e.children, e.ce, type))
        return b;
    const auto wave = _child(buf, e.children, e.ce, "wave");
    if (!wave || !boxes_fill(buf, wave->start, wave->end))
        return std::nullopt;
    return _child(buf, *wave, type);
}

Bytes payload(Bytes buf, const BoxRange& r)
{
    return buf.subspan(r.start, r.end - r.start);
}

std::optional<AudioEntryInfo> answer(std::string codec, std::int64_t rate, std::int64_t channels,
                                     std::string profile = {})
{
    if (rate <= 0 || channels <= 0)
        return std::nullopt;
    return AudioEntryInfo{std::move(codec), rate, channels, std::move(profile)};
}

// MPEG-4 audio: only AAC of a named profile, described by its own
// configuration. Other object types (MP3 and MP2 share one, with no
// configuration to tell them apart) and HE-AAC v2, whose parametric stereo
// changes the channel count, give nothing.
std::optional<AudioEntryInfo> read_mp4a(Bytes buf, const SoundEntry& e)
{
    const auto esds = config_box(buf, e, "esds");
    if (!esds)
        return std::nullopt;
    const auto d = _parse_esds(payload(buf, *esds));
    if (!d || d->object_type != 0x40 || d->aot == 29)
        return std::nullopt;
    const std::string profile = aot_name(d->aot);
    if (profile.empty())
        return std::nullopt;
    return answer("aac", d->sample_rate, d->channels, profile);
}

constexpr std::array<std::int64_t, 3> kAc3Rates{48000, 44100, 32000};
// Full-bandwidth channels of each AC-3 audio coding mode (0 is dual mono).
constexpr std::array<std::int64_t, 8> kAc3Channels{2, 1, 2, 3, 3, 4, 4, 5};

// AC-3: the entry's fields are placeholders; dac3 states rate and layout.
std::optional<AudioEntryInfo> read_ac3(Bytes buf, const SoundEntry& e)
{
    const auto dac3 = config_box(buf, e, "dac3");
    if (!dac3 || dac3->end - dac3->start < 3)
        return std::nullopt;
    _Bits br = bits_of(payload(buf, *dac3));
    const auto fscod = br.u(2);
    br.u(5);  // bsid
    br.u(3);  // bsmod
    const auto acmod = br.u(3);
    const auto lfe = static_cast<std::int64_t>(br.u(1));
    if (fscod >= kAc3Rates.size())
        return std::nullopt;
    return answer("ac3", kAc3Rates[fscod], kAc3Channels[acmod] + lfe);
}

// E-AC-3: only one independent substream without dependent substreams, whose
// layout dec3 states completely.
std::optional<AudioEntryInfo> read_eac3(Bytes buf, const SoundEntry& e)
{
    const auto dec3 = config_box(buf, e, "dec3");
    if (!dec3 || dec3->end - dec3->start < 5)
        return std::nullopt;
    _Bits br = bits_of(payload(buf, *dec3));
    br.u(13);  // data_rate
    if (br.u(3) != 0)  // num_ind_sub: one substream is coded as 0
        return std::nullopt;
    const auto fscod = br.u(2);
    br.u(5);  // bsid
    br.u(1);  // reserved
    br.u(1);  // asvc
    br.u(3);  // bsmod
    const auto acmod = br.u(3);
    const auto lfe = static_cast<std::int64_t>(br.u(1));
    br.u(3);  // reserved
    if (br.u(4) != 0)  // num_dep_sub
        return std::nullopt;
    if (fscod >= kAc3Rates.size())
        return std::nullopt;
    return answer("eac3", kAc3Rates[fscod], kAc3Channels[acmod] + lfe);
}

// Opus always decodes at 48 kHz; dOps states the output channels.
std::optional<AudioEntryInfo> read_opus(Bytes buf, const SoundEntry& e)
{
    const auto dops = config_box(buf, e, "dOps");
    if (!dops || dops->end - dops->start < 11 || buf[dops->start] != 0)
        return std::nullopt;
    return answer("opus", 48000, static_cast<std::int64_t>(buf[dops->start + 1]));
}

// ALAC: the "alac" configuration box (version/flags, then the 24-byte
// ALACSpecificConfig) states channels and rate.
std::optional<AudioEntryInfo> read_alac(Bytes buf, const SoundEntry& e)
{
    const auto cfg = config_box(buf, e, "alac");
    if (!cfg || cfg->end - cfg->start < 28)
        return std::nullopt;
    return answer("alac", static_cast<std::int64_t>(_u32(buf, cfg->start + 24)),
                  static_cast<std::int64_t>(buf[cfg->start + 13]));
}

// Byte order of in24/in32/fl32/fl64: big unless an "enda" box says little.
std::optional<bool> little_endian(Bytes buf, const SoundEntry& e)
{
    const auto enda = config_box(buf, e, "enda");
    if (!enda)
        return false;
    if (enda->end - enda->start != 2 || _u16(buf, enda->start) > 1)
        return std::nullopt;
    return _u16(buf, enda->start) == 1;
}

// Version-2 "lpcm": the format flags and bits per channel name the codec.
std::string lpcm_name(std::uint64_t bits, std::uint64_t flags)
{
    const bool is_float = flags & 0x1;
    const bool big = flags & 0x2;
    const bool is_signed = flags & 0x4;
    const char* order = big ? "be" : "le";
    if (is_float)
        return bits == 32 || bits == 64 ? "pcm_f" + std::to_string(bits) + order : std::string();
    if (bits == 8)
        return is_signed ? "pcm_s8" : "pcm_u8";
    if (is_signed && (bits == 16 || bits == 24 || bits == 32))
        return "pcm_s" + std::to_string(bits) + order;
    return {};
}

std::optional<AudioEntryInfo> read_pcm(Bytes buf, const SoundEntry& e)
{
    std::string codec;
    if (code_is(e, "lpcm")) {
        if (e.version != 2)
            return std::nullopt;
        codec = lpcm_name(e.v2_bits, e.v2_flags);
    } else if (code_is(e, "twos") || code_is(e, "sowt")) {
        if (e.version == 2)
            return std::nullopt;
        if (e.sample_size == 8)
            codec = "pcm_s8";
        else if (e.sample_size == 16)
            codec = code_is(e, "twos") ? "pcm_s16be" : "pcm_s16le";
    } else if (code_is(e, "ulaw") || code_is(e, "alaw")) {
        codec = codec_name(std::string_view(e.code.data(), 4));
    } else {
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSized{{
            {"in24", "pcm_s24"}, {"in32", "pcm_s32"}, {"fl32", "pcm_f32"}, {"fl64", "pcm_f64"}}};
        for (const auto& [code, stem] : kSized) {
            if (!code_is(e, code))
                continue;
            const auto little = little_endian(buf, e);
            if (!little)
                return std::nullopt;
            codec = std::string(stem) + (*little ? "le" : "be");
        }
    }
    if (codec.empty())
        return std::nullopt;
    return answer(codec, e.rate, e.channels);
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> _desc_len(Bytes b, std::uint64_t i)
{
    std::uint64_t n = 0;
    for (int k = 0; k < 4; ++k) {
        if (i >= b.size())
            return {0, i};
        const std::uint8_t c = b[i++];
        n = (n << 7) | (c & 0x7F);
        if ((c & 0x80) == 0)
            break;
    }
    return {n, i};
}

std::optional<Bytes> _find_desc(Bytes b, std::uint64_t i, std::uint64_t end, int want, int depth)
{
    if (depth > kMaxDescriptorDepth)
        throw std::length_error("descriptors nested too deep");
    const std::uint64_t size = b.size();
    while (i < end && i < size) {
        const int tag = b[i++];
        const auto [ln, after] = _desc_len(b, i);
        i = after;
        if (ln == 0 || i > size || ln > size - i)
            return std::nullopt;
        if (tag == want)
            return b.subspan(i, ln);
        if (tag == 3 || tag == 4) {
            std::uint64_t skip = 3;
            if (tag == 4) {
                skip = 13;
            } else if (size - i >= 3) {
                const std::uint8_t flags = b[i + 2];
                if (flags & 0x80)
                    skip += 2;
                if ((flags & 0x40) && i + skip < size)
                    skip += 1 + b[i + skip];
                if (flags & 0x20)
                    skip += 2;
            }
            if (auto r = _find_desc(b, i + skip, i + ln, want, depth + 1))
                return r;
        }
        i += ln;
    }
    return std::nullopt;
}

std::optional<EsdsInfo> _parse_esds(Bytes payload)
{
    try {
        const auto dcd = _find_desc(payload, 4, payload.size(), 4);
        if (!dcd || dcd->empty())
            return std::nullopt;
        EsdsInfo out;
        out.object_type = (*dcd)[0];
        // The AudioSpecificConfig is the DecoderSpecificInfo of this decoder
        // configuration, after its 13 bytes of fixed fields.
        if (const auto cfg = _find_desc(*dcd, 13, dcd->size(), 5))
            read_audio_specific_config(*cfg, out);
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AudioEntryInfo> _parse_stsd_audio(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    try {
        const auto only = only_entry(buf, s, e);
        if (!only)
            return std::nullopt;
        const auto entry = read_entry(buf, *only);
        if (!entry)
            return std::nullopt;
        if (code_is(*entry, "mp4a"))
            return read_mp4a(buf, *entry);
        if (code_is(*entry, "ac-3"))
            return read_ac3(buf, *entry);
        if (code_is(*entry, "ec-3"))
            return read_eac3(buf, *entry);
        if (code_is(*entry, "Opus"))
            return read_opus(buf, *entry);
        if (code_is(*entry, "alac"))
            return read_alac(buf, *entry);
        return read_pcm(buf, *entry);
    } catch (const std::exception&) {
        return std::nullopt;  // a configuration box cut short
    }
}

}  // namespace ovx::mp4
