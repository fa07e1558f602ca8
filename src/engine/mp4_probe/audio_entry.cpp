#include "engine/mp4_probe/audio_entry.h"

#include "engine/mp4_probe/tables.h"

#include <stdexcept>

namespace ovx::mp4 {

namespace {

// Reads bits of the decoder configuration; past the end a read gives the bits
// that remain as a shorter number, then 0, while the position still advances.
class ConfigBits {
public:
    explicit ConfigBits(Bytes b) : b_(b), n_(static_cast<std::uint64_t>(b.size()) * 8) {}
    std::uint64_t u(int k)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < k; ++i, ++pos_)
            if (pos_ < n_)
                v = (v << 1) | ((b_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
        return v;
    }

private:
    Bytes b_;
    std::uint64_t n_;
    std::uint64_t pos_ = 0;
};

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

EsdsInfo _parse_esds(Bytes payload)
{
    try {
        const auto cfg = _find_desc(payload, 4, payload.size(), 5);
        if (!cfg || cfg->size() < 2)
            return {};
        ConfigBits br(*cfg);
        const auto aot = static_cast<std::int64_t>(br.u(5));
        if (aot == 31)
            br.u(6);  // escaped type: stepped over, the type stays 31
        const auto sfi = static_cast<std::int64_t>(br.u(4));
        if (sfi == 15)
            br.u(24);  // explicit frequency: not used
        const auto ch = static_cast<std::int64_t>(br.u(4));
        std::int64_t sr = sr_from_index(sfi);
        if (aot == 5 || aot == 29) {
            const auto esfi = static_cast<std::int64_t>(br.u(4));
            if (esfi == 15)
                br.u(24);
            else if (esfi < 13)
                sr = sr_from_index(esfi);
        }
        return {sr, ch, aot};
    } catch (const std::exception&) {
        return {};
    }
}

AudioEntryInfo _parse_stsd_audio(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    AudioEntryInfo out;
    auto walk = _boxes(buf, s + 8, e);
    auto it = walk.begin();
    if (it == walk.end())
        return out;
    const BoxEntry entry = *it;
    out.codec = codec_name(std::string_view(entry.type.data(), 4));
    const std::uint64_t cs = entry.start;
    if (entry.end - cs < kSoundEntryFixed)
        return out;
    out.channels = static_cast<std::int64_t>(_u16(buf, cs + 16));
    out.sample_rate = static_cast<std::int64_t>(_u16(buf, cs + 24));
    for (const BoxEntry& c : _boxes(buf, cs + kSoundEntryFixed, entry.end)) {
        if (!c.is("esds"))
            continue;
        const EsdsInfo d = _parse_esds(buf.subspan(c.start, c.end - c.start));
        if (d.sample_rate != 0)
            out.sample_rate = d.sample_rate;
        if (d.channels != 0)
            out.channels = d.channels;
        if (d.aot != 0)
            out.profile = aot_name(d.aot);
        break;
    }
    return out;
}

}  // namespace ovx::mp4
