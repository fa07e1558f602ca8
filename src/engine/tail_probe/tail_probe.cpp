#include "engine/tail_probe/tail_probe.h"

#include "engine/tail_probe/flv_tail.h"
#include "engine/tail_probe/mkv_tail.h"
#include "platform/outside_file.h"

namespace ovx::tail {

Container sniff(const QByteArray& head)
{
    if (head.startsWith("FLV"))
        return Container::flv;
    if (head.startsWith(QByteArrayLiteral("\x1A\x45\xDF\xA3")))
        return Container::matroska;
    return Container::none;
}

Container sniff_file(const QString& path)
{
    const platform::OutsideRead r = platform::read_outside_head(path, 4);
    return r.ok() ? sniff(r.bytes) : Container::none;
}

std::optional<TailEnds> read_tail_ends(mp4::ByteSource& src, const TailOptions& opt)
{
    TailSource tail(src, opt.budget);
    try {
        const std::vector<std::uint8_t> head = tail.get(0, 4);
        switch (sniff(QByteArray(reinterpret_cast<const char*>(head.data()), qsizetype(head.size())))) {
        case Container::flv:
            return read_flv(tail, opt);
        case Container::matroska:
            return read_matroska(tail, opt);
        case Container::none:
            break;
        }
    } catch (const OverBudget&) {
        // Nothing found within the budget.
    }
    return std::nullopt;
}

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
