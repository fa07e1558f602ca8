/*
 * Decodes EBML headers and plain values from bytes in memory. element_in measures the ID itself
 * and leaves the size field to varint; element_at fetches a few bytes from the file, runs
 * element_in on them and shifts the positions found. Malformed or truncated headers give nothing.
 */
#include "engine/tail_probe/ebml.h"

#include <bit>
#include <cmath>

namespace ovx::tail::ebml {

std::optional<VarInt> varint(Bytes b, std::uint64_t o)
{
    if (o >= b.size() || b[o] == 0)
        return std::nullopt;
    // Leading zeros give the length: 0x40 has one, so the number takes two bytes.
    const unsigned length = unsigned(std::countl_zero(b[o])) + 1;
    if (length > 8 || o + length > b.size())
        return std::nullopt;
    const std::uint64_t raw = be_at(b, o, length);
    // Seven value bits remain per byte: 0x40 0x02 is masked with 0x3FFF and gives 2.
    const std::uint64_t mask = (std::uint64_t(1) << (7 * length)) - 1;
    VarInt v;
    v.value = raw & mask;
    v.length = length;
    v.all_ones = v.value == mask;
    return v;
}

std::optional<Element> element_in(Bytes b, std::uint64_t o)
{
    if (o >= b.size() || b[o] == 0)
        return std::nullopt;
    const unsigned id_length = unsigned(std::countl_zero(b[o])) + 1;
    if (id_length > 4 || o + id_length > b.size())
        return std::nullopt;
    const auto size = varint(b, o + id_length);
    if (!size)
        return std::nullopt;
    Element e;
    e.id = std::uint32_t(be_at(b, o, id_length));
    e.start = o;
    e.data = o + id_length + size->length;
    // An all-ones size means unknown, so e.size stays empty and must be tested before use.
    if (!size->all_ones)
        e.size = size->value;
    return e;
}

std::optional<Element> element_at(TailSource& src, std::uint64_t pos)
{
    // Twelve bytes hold the longest header: a 4-byte ID and an 8-byte size.
    const std::vector<std::uint8_t> h = src.get(pos, 12);
    auto e = element_in(Bytes(h.data(), h.size()), 0);
    if (!e)
        return std::nullopt;
    e->start += pos;
    e->data += pos;
    return e;
}

std::optional<std::uint64_t> uint_of(Bytes payload)
{
    if (payload.size() > 8)
        return std::nullopt;
    return be_at(payload, 0, unsigned(payload.size()));
}

std::optional<double> float_of(Bytes payload)
{
    double d = 0.0;
    if (payload.size() == 4)
        d = double(std::bit_cast<float>(std::uint32_t(be_at(payload, 0, 4))));
    else if (payload.size() == 8)
        d = std::bit_cast<double>(be_at(payload, 0, 8));
    else
        return std::nullopt;
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::string text_of(Bytes payload)
{
    std::string s(reinterpret_cast<const char*>(payload.data()), payload.size());
    const auto nul = s.find('\0');
    if (nul != std::string::npos)
        s.resize(nul);
    return s;
}

}  // namespace ovx::tail::ebml
