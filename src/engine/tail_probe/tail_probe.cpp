/*
 * Picks a container from a file's first bytes and hands the file to the matching tail reader. The
 * path overload opens the file and delegates to the byte-source one. An unknown format gives
 * nothing, as does a budget overrun the reader lets through.
 */
#include "engine/tail_probe/tail_probe.h"

#include "engine/tail_probe/flv_tail.h"
#include "engine/tail_probe/mkv_tail.h"
#include "engine/tail_probe/ts_tail.h"
#include "platform/outside_file.h"

namespace ovx::tail {

namespace {

// Enough for three packets of a transport stream.
constexpr std::uint64_t kSniffBytes = 3 * 192;

}  // namespace

Container sniff(const QByteArray& head)
{
    if (head.startsWith("FLV"))
        return Container::flv;
    if (head.startsWith(QByteArrayLiteral("\x1A\x45\xDF\xA3")))
        return Container::matroska;
    // Tried last: it has no fixed signature to compare, unlike the two above.
    if (ts_packet_size(Bytes(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size()))))
        return Container::mpegts;
    return Container::none;
}

// A failed read also gives none, so callers can't tell it from an unknown format.
Container sniff_file(const QString& path)
{
    const platform::OutsideRead r = platform::read_outside_head(path, kSniffBytes);
    return r.ok() ? sniff(r.bytes) : Container::none;
}

std::optional<TailEnds> read_tail_ends(mp4::ByteSource& src, const TailOptions& opt)
{
    // Sniffing and the chosen reader share this one source, hence one budget.
    TailSource tail(src, opt.budget);
    try {
        const std::vector<std::uint8_t> head = tail.get(0, kSniffBytes);
        switch (sniff(QByteArray(reinterpret_cast<const char*>(head.data()), qsizetype(head.size())))) {
        case Container::flv:
            return read_flv(tail, opt);
        case Container::matroska:
            return read_matroska(tail, opt);
        case Container::mpegts:
            return read_mpegts(tail, opt);
        case Container::none:
            break;
        }
    } catch (const OverBudget&) {
        // Nothing found within the budget.
    }
    return std::nullopt;
}

// FileError escapes the byte-source overload; here it becomes an empty result, whether opening or
// reading failed.
std::optional<TailEnds> read_tail_ends(const QString& path, const TailOptions& opt)
{
    try {
        mp4::FileSource src(path);
        return read_tail_ends(src, opt);
    } catch (const mp4::FileError&) {
        return std::nullopt;
    }
}

}  // namespace ovx::tail
