/*
 * Counts a clip's packets, tells whether it opens on a key frame and copies its first samples,
 * working from the sample tables rather than a demuxer. The entry points load the movie box, let
 * params_from_moov accept or refuse it, then follow the chunk tables through samples_inside.
 * layout_of joins both results and demands that they agree on the number of video frames. The
 * movie box is held in memory, while sample bytes are fetched from the source only where an answer
 * needs them. Doubts and exceptions alike end as an empty optional, so callers have one failure
 * value to handle.
 */
#include "engine/mp4_probe/packets.h"

#include "engine/mp4_probe/avc_packets.h"
#include "engine/mp4_probe/decoder_config.h"
#include "engine/mp4_probe/params.h"
#include "engine/mp4_probe/sample_tables.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace ovx::mp4 {

namespace {

struct SampleSpan {
    std::uint64_t count = 0;         // samples, every one inside the file
    std::uint64_t first_offset = 0;  // where the first sample lies
    std::uint64_t first_size = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> head;  // the first few: offset, size
};

// read_heads refuses requests above this number, because a head cut off here could not be told
// from a track that really is that short.
constexpr std::size_t kHeadSamples = 24;

// Follows a track's chunk and size tables sample by sample. Nothing when a
// table is cut short, does not add up with the others, or places a sample
// (or an empty one) outside the file. Uncompressed sound (one fixed sample
// size, each sample one tick long) is not followed: a demuxer reads it a
// chunk at a time, so its packets are not its samples.
// `each`, when given, sees every sample (offset, size) in file order and may
// decline.
using SampleVisit = std::function<bool(std::uint64_t offset, std::uint64_t size)>;

std::optional<SampleSpan> samples_inside(Bytes moov, const BoxRange& stbl, bool audio, std::uint64_t file_size,
                                         const SampleVisit& each = {})
{
    const auto stsz = _child(moov, stbl, "stsz");
    const auto stsc = _child(moov, stbl, "stsc");
    const auto stco = _child(moov, stbl, "stco");
    // The 64-bit offset table is looked up only when there is no 32-bit one, so stco wins if a
    // file carries both.
    const auto co64 = stco ? std::nullopt : _child(moov, stbl, "co64");
    if (!stsz || !stsc || (!stco && !co64))
        return std::nullopt;
    if (!_stsz_whole(moov, stsz->start, stsz->end))
        return std::nullopt;
    // Box ranges start behind the box header, so version and flags fill the first 4 bytes. A
    // nonzero value here is the size of every sample; zero means a table of 4-byte sizes starts at
    // +12.
    const std::uint64_t fixed = _u32(moov, stsz->start + 4);
    // One run (count at +4) whose delta (at +12) is 1 tick marks uncompressed sound. The 16 bytes
    // are the 8-byte head plus one run, the least that holds both fields.
    if (fixed != 0 && audio) {
        const auto stts = _child(moov, stbl, "stts");
        if (!stts || stts->end > moov.size() || stts->end - stts->start < 16 ||
            (_u32(moov, stts->start + 4) == 1 && _u32(moov, stts->start + 12) == 1))
            return std::nullopt;
    }
    // With a fixed size no table backs this count, so a few bytes could claim billions of samples;
    // the cap bounds the walk below.
    const std::uint64_t n_samples = _u32(moov, stsz->start + 8);
    if (n_samples > kStszMaxEntries)
        return std::nullopt;

    // Entries are 12 bytes behind an 8-byte head: a 32-byte payload holds (32 - 8) / 12 = 2. The
    // test for 8 bytes has to precede the subtraction, which is unsigned and would wrap.
    const std::uint64_t n_entries = _u32(moov, stsc->start + 4);
    if (stsc->end > moov.size() || stsc->end - stsc->start < 8 || n_entries == 0 ||
        (stsc->end - stsc->start - 8) / 12 < n_entries)
        return std::nullopt;

    const BoxRange co = stco ? *stco : *co64;
    const std::uint64_t width = stco ? 4 : 8;
    const std::uint64_t n_chunks = _u32(moov, co.start + 4);
    if (co.end > moov.size() || co.end - co.start < 8 || n_chunks == 0 || n_chunks > kStszMaxEntries ||
        (co.end - co.start - 8) / width < n_chunks)
        return std::nullopt;

    SampleSpan out;
    std::uint64_t sample = 0;
    std::uint64_t prev_first = 0;
    // An entry holds from its first chunk up to the one before the next entry's, the last entry up
    // to the final chunk. With 5 chunks, entries (1, 3 samples) and (4, 2 samples) give 3 * 3 + 2
    // * 2 = 13 samples.
    for (std::uint64_t e = 0; e < n_entries; ++e) {
        const std::uint64_t at = stsc->start + 8 + e * 12;
        const std::uint64_t first_chunk = _u32(moov, at);
        const std::uint64_t per_chunk = _u32(moov, at + 4);
        const std::uint64_t description = _u32(moov, at + 8);
        // Starting at chunk 1 and rising strictly means no chunk is skipped or walked twice. A
        // description other than 1 would point to a second sample entry, with coding parameters of
        // its own.
        if ((e == 0 && first_chunk != 1) || first_chunk <= prev_first || first_chunk > n_chunks || per_chunk == 0 ||
            description != 1)
            return std::nullopt;
        prev_first = first_chunk;
        const std::uint64_t last_chunk = e + 1 < n_entries ? _u32(moov, at + 12) - 1 : n_chunks;
        if (last_chunk < first_chunk || last_chunk > n_chunks)
            return std::nullopt;
        for (std::uint64_t c = first_chunk; c <= last_chunk; ++c) {
            const std::uint64_t pos = co.start + 8 + (c - 1) * width;
            std::uint64_t offset = width == 4 ? _u32(moov, pos) : _u64(moov, pos);
            // Only a chunk's start is stored; its samples lie back to back, so each offset is the
            // previous one plus the previous size.
            for (std::uint64_t k = 0; k < per_chunk; ++k) {
                if (sample >= n_samples)
                    return std::nullopt;  // the chunks hold more samples than the sizes
                const std::uint64_t size = fixed != 0 ? fixed : _u32(moov, stsz->start + 12 + sample * 4);
                // Comparing with the space left avoids adding offset and size, which could
                // overflow with 64-bit offsets. In a 1000-byte file, offset 990 and size 20 fail
                // because 20 > 10.
                if (size == 0 || offset > file_size || size > file_size - offset)
                    return std::nullopt;
                if (sample == 0) {
                    out.first_offset = offset;
                    out.first_size = size;
                }
                if (out.head.size() < kHeadSamples)
                    out.head.emplace_back(offset, size);
                // Runs after the bounds test, so the visitor is handed only ranges that lie inside
                // the file.
                if (each && !each(offset, size))
                    return std::nullopt;
                offset += size;
                ++sample;
            }
        }
    }
    // Sizes left over mean the tables disagree. Refusing an empty track also guarantees that
    // first_offset, first_size and head describe a real sample.
    if (sample != n_samples || sample == 0)
        return std::nullopt;
    out.count = sample;
    return out;
}

// The four letters sit behind 8 bytes of version, flags and a predefined field. Without an hdlr
// box the result is empty, which matches neither handler the caller looks for.
std::string handler_at(Bytes moov, const BoxRange& mdia)
{
    const auto hdlr = _child(moov, mdia, "hdlr");
    std::string h;
    if (hdlr)
        for (std::uint64_t o = hdlr->start + 8; o < hdlr->start + 12 && o < moov.size(); ++o)
            h.push_back(static_cast<char>(moov[o]));
    return h;
}

struct Layout {
    Mp4Params params;
    SampleSpan video;
    std::optional<SampleSpan> audio;
};

// The tracks of a loaded movie box; `video_samples` sees every sample of the
// video track.
std::optional<Layout> layout_of(ByteSource& src, const QByteArray& moov, const SampleVisit& video_samples = {},
                                bool video_only = false)
{
    const Bytes m = bytes_of(moov);
    // The narrow case of the reader: one H.264 track, at most one sound, whole
    // tables, an edit list that plays the media whole, no fragments.
    const auto params = params_from_moov(m, src.size());
    if (!params)
        return std::nullopt;
    Layout out{*params, {}, std::nullopt};
    bool have_video = false;
    // params_from_moov has already refused a second video or sound track, so neither span can be
    // overwritten in this loop.
    for (const BoxEntry& trak : _boxes(m, 0, m.size())) {
        if (!trak.is("trak"))
            continue;
        const auto mdia = _child(m, trak.start, trak.end, "mdia");
        if (!mdia)
            continue;
        const std::string handler = handler_at(m, *mdia);
        if (handler != "vide" && (handler != "soun" || video_only))
            continue;
        const auto minf = _child(m, *mdia, "minf");
        const auto stbl = minf ? _child(m, *minf, "stbl") : std::nullopt;
        // Skipping the track instead would make a clip with damaged sound look like one without
        // sound.
        if (!stbl)
            return std::nullopt;
        const bool video = handler == "vide";
        // Sound gets an empty visitor, which samples_inside tests before calling.
        const auto span = samples_inside(m, *stbl, !video, src.size(), video ? video_samples : SampleVisit());
        if (!span)
            return std::nullopt;
        if (video) {
            out.video = *span;
            have_video = true;
        } else {
            out.audio = *span;
        }
    }
    if (!have_video || out.video.count != static_cast<std::uint64_t>(params->frames))
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<PacketFacts> packet_facts_from(ByteSource& src)
{
    try {
        // Every video packet must pass the parser of the packet count without
        // a word, as ffprobe's would.
        const auto moov = load_moov_from(src);
        if (!moov)
            return std::nullopt;
        // The configuration has to be known before the walk, since the visitor checks packets
        // against it while the tables are followed.
        const auto config = decoder_config_from_moov(bytes_of(*moov));
        const auto avc = config ? avc_config(*config) : std::nullopt;
        if (!avc)
            return std::nullopt;
        std::vector<char> buf;
        const SampleVisit clean = [&](std::uint64_t offset, std::uint64_t size) {
            // Limits the memory taken on the word of a size table to 64 MiB a sample.
            if (size > (64u << 20))
                return false;
            buf.resize(size);
            if (src.read_at(offset, buf.data(), size) != size)
                return false;
            return avc_packet_clean(Bytes(reinterpret_cast<const std::uint8_t*>(buf.data()), size), *avc);
        };
        // One packet the visitor declines empties the whole layout, so no count is given for a
        // partly checked track.
        const auto l = layout_of(src, *moov, clean);
        if (!l)
            return std::nullopt;
        PacketFacts f;
        f.video = static_cast<std::int64_t>(l->video.count);
        f.audio = l->audio ? static_cast<std::int64_t>(l->audio->count) : -1;
        f.duration = l->params.duration;
        f.fps = l->params.fps;
        return f;
    } catch (...) {
        return std::nullopt;
    }
}

// Opening happens inside this try, because packet_facts_from can only catch what is thrown in its
// own body.
std::optional<PacketFacts> read_packet_facts(const QString& path)
{
    try {
        FileSource src(path);
        return packet_facts_from(src);
    } catch (...) {
        return std::nullopt;
    }
}

// The answer is true or nothing, never false, so an empty result must not be taken as "no key
// frame".
std::optional<bool> first_frame_key_from(ByteSource& src)
{
    try {
        const auto moov = load_moov_from(src);
        if (!moov)
            return std::nullopt;
        // Without a visitor the samples are located but not read, and the sound track's chunks are
        // not walked.
        const auto l = layout_of(src, *moov, {}, true);
        if (!l || !l->params.first_is_key.value_or(false))
            return std::nullopt;
        const auto config = decoder_config_from_moov(bytes_of(*moov));
        // Byte 0 of an avcC payload is its version, 1. Five bytes are needed because byte 4 is
        // read next.
        if (!config || config->size() < 5 || static_cast<std::uint8_t>(config->at(0)) != 1)
            return std::nullopt;
        // The low two bits hold the length size minus one: 0xFF gives 3 + 1 = 4 bytes.
        const std::uint64_t len_size = (static_cast<std::uint8_t>(config->at(4)) & 0x3) + 1;
        if (len_size == 3)
            return std::nullopt;
        // The sample's NAL units, each behind its length: an IDR slice before
        // any other slice makes the picture an IDR picture.
        const std::uint64_t begin = l->video.first_offset;
        const std::uint64_t end = begin + l->video.first_size;
        std::uint64_t pos = begin;
        // Going on needs room for a length and at least one byte of the unit. The limit of 64
        // units bounds the number of small reads.
        for (int units = 0; units < 64 && end - pos > len_size; ++units) {
            char head[5] = {};
            if (src.read_at(pos, head, len_size + 1) != len_size + 1)
                return std::nullopt;
            // Lengths are big-endian: 00 00 02 1A becomes 2 * 256 + 26 = 538.
            std::uint64_t len = 0;
            for (std::uint64_t i = 0; i < len_size; ++i)
                len = (len << 8) | static_cast<std::uint8_t>(head[i]);
            // Keeps pos from passing end; otherwise the unsigned end - pos in the loop condition
            // would wrap.
            if (len == 0 || len > end - pos - len_size)
                return std::nullopt;
            // The low five bits of the first byte are the unit's type: 0x65 gives 5, an IDR slice.
            // Parameter sets and other units that are not slices are stepped over.
            const int type = static_cast<std::uint8_t>(head[len_size]) & 0x1f;
            if (type == 5)
                return true;
            if (type >= 1 && type <= 4)
                return std::nullopt;  // a picture that is no IDR: a decode tells the rest
            pos += len_size + len;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Heads> read_heads(const QString& path, int video, int audio)
{
    try {
        FileSource src(path);
        const auto moov = load_moov_from(src);
        if (!moov)
            return std::nullopt;
        const auto l = layout_of(src, *moov);
        const auto config = l ? decoder_config_from_moov(bytes_of(*moov)) : std::nullopt;
        if (!config || std::size_t(std::max(video, audio)) > kHeadSamples)
            return std::nullopt;
        Heads h;
        h.avcc = *config;
        // A track shorter than n gives what it has and still succeeds, so the number of samples
        // takes part when two Heads are compared.
        const auto take = [&](const SampleSpan& span, int n, std::vector<QByteArray>& into) {
            for (std::size_t i = 0; i < span.head.size() && i < std::size_t(n); ++i) {
                const auto [offset, size] = span.head[i];
                if (size > (64u << 20))
                    return false;
                QByteArray b(qsizetype(size), Qt::Uninitialized);
                if (src.read_at(offset, b.data(), size) != size)
                    return false;
                into.push_back(std::move(b));
            }
            return true;
        };
        if (!take(l->video, video, h.video))
            return std::nullopt;
        if (l->audio) {
            const Mp4Params& p = l->params;
            // The bars keep neighbouring numbers apart: 4800 with 12 channels and 48001 with 2
            // would both read 480012 without them.
            h.sound = p.a_codec + "|" + std::to_string(p.a_sr) + "|" + std::to_string(p.a_ch) + "|" + p.a_prof;
            if (!take(*l->audio, audio, h.audio))
                return std::nullopt;
        }
        return h;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<bool> read_first_frame_key(const QString& path)
{
    try {
        FileSource src(path);
        return first_frame_key_from(src);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ovx::mp4
