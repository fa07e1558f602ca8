/*
 * Walks down the box tree from a movie payload to a video track's first sample entry and copies
 * out its codec configuration. Each lookup searches only the range the previous one returned, so a
 * missing level skips the track. The two readers differ only in where the movie box comes from,
 * and both turn exceptions into nothing.
 */
#include "engine/mp4_probe/decoder_config.h"

#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/video_entry.h"

namespace ovx::mp4 {

std::optional<QByteArray> decoder_config_from_moov(Bytes moov)
{
    for (const BoxEntry& trak : _boxes(moov)) {
        if (!trak.is("trak"))
            continue;
        const auto mdia = _child(moov, trak.start, trak.end, "mdia");
        const auto hdlr = mdia ? _child(moov, *mdia, "hdlr") : std::nullopt;
        // The handler type sits 8 bytes into the payload, after version, flags and a reserved
        // field. The bound is tested first because the view reads the buffer directly.
        if (!hdlr || hdlr->start + 12 > moov.size() ||
            std::string_view(reinterpret_cast<const char*>(moov.data()) + hdlr->start + 8, 4) != "vide")
            continue;
        const auto minf = _child(moov, *mdia, "minf");
        const auto stbl = minf ? _child(moov, *minf, "stbl") : std::nullopt;
        const auto stsd = stbl ? _child(moov, *stbl, "stsd") : std::nullopt;
        if (!stsd)
            continue;
        // The entries start after 4 bytes of version and flags and a 4-byte count.
        auto walk = _boxes(moov, stsd->start + 8, stsd->end);
        auto it = walk.begin();
        if (it == walk.end())
            continue;
        const BoxEntry entry = *it;
        // Child boxes begin only after the fixed visual fields; a shorter entry would also make
        // this unsigned start pass its end.
        if (entry.end - entry.start < kVisualEntryFixed)
            return std::nullopt;
        // Held back until the loop ends, since an avcC found later in the same entry still wins.
        std::optional<BoxRange> hvcc;
        for (const BoxEntry& c : _boxes(moov, entry.start + kVisualEntryFixed, entry.end)) {
            if (c.is("avcC"))
                return QByteArray(reinterpret_cast<const char*>(moov.data()) + c.start,
                                  static_cast<qsizetype>(c.end - c.start));
            if (c.is("hvcC") && !hvcc)
                hvcc = BoxRange{c.start, c.end};
        }
        if (hvcc)
            return QByteArray(reinterpret_cast<const char*>(moov.data()) + hvcc->start,
                              static_cast<qsizetype>(hvcc->end - hvcc->start));
        // The first video track with an entry decides: later tracks are not tried when it has
        // neither box.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QByteArray> read_decoder_config_bytes(const QByteArray& file)
{
    try {
        MemorySource src(bytes_of(file));
        const auto moov = load_moov_from(src);
        return moov ? decoder_config_from_moov(bytes_of(*moov)) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> read_decoder_config(const QString& path)
{
    try {
        const auto moov = _load_moov(path);
        return moov ? decoder_config_from_moov(bytes_of(*moov)) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ovx::mp4
