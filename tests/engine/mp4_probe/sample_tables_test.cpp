// Timing tables: stts histogram, stsz totals, stss, edit-list durations and
// frame-rate snapping, including short tables and lying counts.
#include "engine/mp4_probe/sample_tables.h"
#include "mp4_builder.h"

#include <gtest/gtest.h>

using namespace ovx::mp4;
using namespace ovx::mp4::testing;

namespace {

// The payload of a full box made by the builder (its 8-byte header dropped).
QByteArray payload(const QByteArray& b)
{
    // Only the box size and type go. The four bytes of version and flags stay in front, so in
    // these tests a table's count sits at offset 4 and its first entry at offset 8.
    return b.mid(8);
}

SttsSummary stts_of(const QByteArray& p)
{
    return _parse_stts(view(p), 0, p.size());
}

}  // namespace

TEST(Mp4SampleTables, SttsTable)
{
    // The expected values stand in the order total samples, winning delta, number of distinct
    // non-zero deltas.
    struct Case {
        const char* name;
        QByteArray p;
        SttsSummary expected;
    };
    // Samples are summed per delta before the winner is picked: with 3 at 1000, 2 at 1001 and 3 at
    // 1001, delta 1001 wins by 5 to 3. An equal sum goes to the delta met first. A zero delta adds
    // to the total but is neither a kind nor a candidate. In the wrap case the total is 2 * (2^32
    // - 1), which needs more than 32 bits.
    const std::vector<Case> cases = {
        {"7 bytes", QByteArray(7, '\0'), {0, 0, 0}},
        {"no entries", payload(stts({})), {0, 0, 0}},
        {"one delta", payload(stts({{300, 1001}})), {300, 1001, 1}},
        {"zero delta counts for the total only", payload(stts({{1, 0}, {10, 512}})), {11, 512, 1}},
        {"only zero deltas", payload(stts({{4, 0}})), {4, 0, 0}},
        {"tie: first entered wins", payload(stts({{5, 1000}, {5, 1001}})), {10, 1000, 2}},
        {"tie the other way", payload(stts({{5, 1001}, {5, 1000}})), {10, 1001, 2}},
        {"sums decide", payload(stts({{3, 1000}, {2, 1001}, {3, 1001}})), {8, 1001, 2}},
        {"count says 10, 3 entries present", be32(0) + be32(10) + be32(1) + be32(2) + be32(1) + be32(2) + be32(1) +
                                                 be32(3) + hex("00 00 00"),
         {3, 2, 2}},
        {"count of 2^32-1 with one entry", be32(0) + be32(0xFFFFFFFF) + be32(7) + be32(40), {7, 40, 1}},
        {"huge sample counts do not wrap", payload(stts({{0xFFFFFFFF, 1}, {0xFFFFFFFF, 2}})),
         {0x1FFFFFFFEull, 1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stts_of(c.p), c.expected) << c.name;
}

TEST(Mp4SampleTables, SttsReadsAtMostTheCap)
{
    // 200000 entries, all present, each a new delta: only the first 100000 count.
    QByteArray p = be32(0) + be32(200000);
    p.reserve(8 + 200000 * 8);
    // Each entry holds one sample, so the total equals the number of entries read. Deltas start at
    // 1 because a zero would not be counted as a kind. All sums tie, so the first delta, 1, must
    // win.
    for (std::uint32_t k = 0; k < 200000; ++k)
        p += be32(1) + be32(k + 1);
    const SttsSummary s = stts_of(p);
    EXPECT_EQ(s.total, 100000u);
    EXPECT_EQ(s.kinds, 100000u);
    EXPECT_EQ(s.delta, 1u);
}

TEST(Mp4SampleTables, StszAndStss)
{
    auto stsz = [](const QByteArray& p) { return _parse_stsz(view(p), 0, p.size()); };
    // The summary is sample count, then total bytes: 250 samples of 1000 bytes give 250000.
    EXPECT_EQ(stsz(payload(stsz_uniform(1000, 250))), (StszSummary{250, 250000}));
    // The largest count times the largest size still fits in 64 unsigned bits, so the product must
    // be formed in that width.
    EXPECT_EQ(stsz(payload(stsz_uniform(0xFFFFFFFF, 0xFFFFFFFF))),
              (StszSummary{0xFFFFFFFF, 0xFFFFFFFFull * 0xFFFFFFFFull}));
    EXPECT_EQ(stsz(payload(stsz_table({10, 20, 30}))), (StszSummary{3, 60}));
    // Count 5, two sizes present (and a dangling partial one).
    EXPECT_EQ(stsz(be32(0) + be32(0) + be32(5) + be32(7) + be32(8) + hex("00 01")), (StszSummary{5, 15}));
    // Version, uniform size and count take 12 bytes; with 11 the count is incomplete and both
    // results are zero.
    EXPECT_EQ(stsz(QByteArray(11, '\0')), (StszSummary{0, 0}));

    auto first = [](const QByteArray& p) { return _parse_stss_first(view(p), 0, p.size()); };
    // Eight zero bytes are a complete header with count 0. Sample numbers start at 1, and 1 is
    // also the answer when no entry can be read.
    EXPECT_EQ(first(QByteArray(8, '\0')), 1u);
    EXPECT_EQ(first(payload(stss({}))), 1u);
    EXPECT_EQ(first(payload(stss({5, 35, 65}))), 5u);
    EXPECT_EQ(first(payload(stss({1, 31}))), 1u);
    EXPECT_EQ(first(be32(0) + be32(3) + hex("00 00")), 1u);  // count without a whole entry
    // A range whose end lies past the buffer is cut to it.
    const QByteArray p = payload(stss({9}));
    // The payload is 12 bytes long, yet the 9 at offset 8 is still found with an end of 1000.
    EXPECT_EQ(_parse_stss_first(view(p), 0, 1000), 9u);
}

TEST(Mp4SampleTables, PresentationDurationTable)
{
    // Edit lengths are in units of mv_ts, while md_dur is in units of md_ts. Mixing the two scales
    // gives plausible but wrong seconds.
    struct Case {
        const char* name;
        QByteArray trak_payload;
        std::uint64_t mv_ts, md_ts, md_dur;
        std::optional<double> expected;
    };
    // A track payload with some other box in it, so that the search for edts runs and finds
    // nothing.
    const QByteArray other = box("tkhd", QByteArray(4, '\0'));
    // A single normal-speed edit gives its own length, 5000 / 1000 = 5 s, whatever the media
    // header says. One delay is accepted only when the edit after it plays the whole media: 2500 /
    // 1000 equals 250 / 100, so the result is 2.5 s. An edit list that is present but not
    // understood gives nullopt; falling back to the media header is kept for a missing edts or an
    // empty list.
    const std::vector<Case> cases = {
        {"no edts: media header", other, 1000, 12800, 128000, 10.0},
        {"no edts, md_ts 0", other, 1000, 0, 128000, std::nullopt},
        {"one entry v0", box("edts", {elst(0, {5000})}), 1000, 12800, 999, 5.0},
        {"one entry v1 reads 64 bits", box("edts", {elst(1, {0x100000000ull * 1000})}), 1000, 1, 1,
         4294967296.0},
        {"priming skipped: the edit's length", edits(0, {{1000, 1024}}), 1000, 44100, 46080, 1.0},
        {"no entries: media header", box("edts", {elst(0, {})}), 1000, 100, 250, 2.5},
        {"a delay, then the whole media: the media's own length", edits(0, {{500, -1}, {2500, 0}}), 1000, 100,
         250, 2.5},
        {"a delay, version 1", edits(1, {{500, -1}, {2500, 0}}), 1000, 100, 250, 2.5},
        {"a delay, then 2 s of 2.5 s", edits(0, {{500, -1}, {2000, 0}}), 1000, 100, 250, std::nullopt},
        {"a delay, then priming skipped", edits(0, {{43, -1}, {1000, 1024}}), 1000, 44100, 46080, std::nullopt},
        {"a pause after the media", edits(0, {{2500, 0}, {500, -1}}), 1000, 100, 250, std::nullopt},
        {"two delays", edits(0, {{200, -1}, {300, -1}, {2500, 0}}), 1000, 100, 250, std::nullopt},
        {"an empty edit alone", edits(0, {{2000, -1}}), 1000, 100, 250, std::nullopt},
        {"half speed", edits(0, {{5000, 0, 0x8000}}), 1000, 100, 250, std::nullopt},
        {"edts without elst", box("edts", QByteArray()), 1000, 100, 250, std::nullopt},
        {"mv_ts 0 gives nothing, no fall-back", box("edts", {elst(0, {5000})}), 0, 100, 250, std::nullopt},
        {"segment 0 gives nothing", box("edts", {elst(0, {0})}), 1000, 100, 250, std::nullopt},
    };
    for (const auto& c : cases) {
        const QByteArray& t = c.trak_payload;
        EXPECT_EQ(_presentation_duration(view(t), 0, t.size(), c.mv_ts, c.md_ts, c.md_dur), c.expected) << c.name;
    }
    // An edit list cut short is not read on into whatever follows it.
    const QByteArray tail = box("edts", {box("elst", QByteArray())});
    // The elst box has no payload at all, not even a count. That must not pass for an empty list,
    // which would give 250 / 100 = 2.5 s.
    EXPECT_EQ(_presentation_duration(view(tail), 0, tail.size(), 1000, 100, 250), std::nullopt);
    const QByteArray spill = box("edts", {box("elst", be32(0) + be32(1))}) + be32(3000);
    // The end passed in stops before the last four bytes, so the 3000 lies outside the range.
    // Reading on would take it for a segment length of 3 s.
    EXPECT_EQ(_presentation_duration(view(spill), 0, spill.size() - 4, 1000, 100, 250), std::nullopt);
    // Two edits announced, one present: the delay is not taken for the list.
    QByteArray one_of_two = edits(0, {{500, -1}, {2500, 0}});
    // A version 0 entry is 12 bytes: length, media time and rate. This removes the second one and
    // leaves the count at 2.
    one_of_two.chop(12);
    // Dropping both 8-byte headers and boxing the rest again makes the box sizes match the
    // shortened data, so only the count disagrees with it.
    one_of_two = box("edts", {box("elst", one_of_two.mid(16))});
    EXPECT_EQ(_presentation_duration(view(one_of_two), 0, one_of_two.size(), 1000, 100, 250), std::nullopt);
}

TEST(Mp4SampleTables, EditListsThatKeepOrTrimTheMedia)
{
    // A 2 s video track at time scale 12800 in a movie of time scale 1000.
    struct Case {
        const char* name;
        QByteArray trak_payload;
        // Composition offset of the first sample, in media ticks. An edit may start there without
        // cutting anything off.
        std::int64_t first_cts;
        bool keeps;
    };
    // The whole media is 2000 movie ticks or 25600 media ticks. A length of 2001 passes as
    // rounding, while 1960 and 2040 are 40 ms off and fail. The stream copy starts at 4864 instead
    // of 1024, which drops 3840 ticks, or 300 ms, and leaves 1700. Rates are 16.16 fixed point, so
    // 0x20000 is double speed and 0x8000 half. Two edits that join up without a gap are still
    // refused.
    const std::vector<Case> cases = {
        {"no edit list", box("tkhd", QByteArray(4, '\0')), 0, true},
        {"whole media from 0", edits(0, {{2000, 0}}), 0, true},
        {"shifted by the first composition offset", edits(0, {{2000, 1024}}), 1024, true},
        {"version 1", edits(1, {{2000, 1024}}), 1024, true},
        {"a tick of rounding", edits(0, {{2001, 0}}), 0, true},
        {"start cut by a stream copy", edits(0, {{1700, 4864}}), 1024, false},
        {"start cut, length kept", edits(0, {{2000, 3840}}), 0, false},
        {"end cut", edits(0, {{1960, 0}}), 0, false},
        {"held past the media's end", edits(0, {{2040, 0}}), 0, false},
        {"a delay, then the whole media", edits(0, {{300, -1}, {2000, 0}}), 0, true},
        {"a delay, then shifted by the first composition offset", edits(0, {{66, -1}, {2000, 1024}}), 1024, true},
        {"a delay, then a start cut", edits(0, {{66, -1}, {1700, 4864}}), 1024, false},
        {"a delay, then an end cut", edits(0, {{66, -1}, {1960, 0}}), 0, false},
        {"a delay, then double speed", edits(0, {{66, -1}, {1000, 0, 0x20000}}), 0, false},
        {"a delay at another speed", edits(0, {{66, -1, 0x8000}, {2000, 0}}), 0, false},
        {"a delay, then another delay", edits(0, {{66, -1}, {2000, -1}}), 0, false},
        {"a pause after the media", edits(0, {{2000, 0}, {300, -1}}), 0, false},
        {"two delays", edits(0, {{100, -1}, {200, -1}, {2000, 0}}), 0, false},
        {"a delay, then the media twice", edits(0, {{66, -1}, {2000, 0}, {2000, 0}}), 0, false},
        {"the media in two plain edits", edits(0, {{1000, 0}, {1000, 12800}}), 0, false},
        {"an empty edit alone", edits(0, {{2000, -1}}), -1, false},
        {"double speed", edits(0, {{1000, 0, 0x20000}}), 0, false},
        {"edts without elst", box("edts", QByteArray()), 0, false},
    };
    for (const auto& c : cases) {
        const QByteArray& t = c.trak_payload;
        const EditList edit = _edit_list(view(t), 0, t.size());
        EXPECT_EQ(_edit_keeps_media(edit, 1000, 12800, 25600, c.first_cts), c.keeps) << c.name;
    }
}

TEST(Mp4SampleTables, TablesHoldWhatTheyCount)
{
    auto payload = [](const QByteArray& b) { return b.mid(8); };
    // The three checks share one signature, so a plain function pointer lets each run over a
    // complete array.
    auto whole = [](bool (*f)(Bytes, std::uint64_t, std::uint64_t), const QByteArray& p) {
        return f(view(p), 0, p.size());
    };
    EXPECT_TRUE(whole(_stts_whole, payload(stts({{25, 512}}))));
    EXPECT_TRUE(whole(_stts_whole, payload(stts({}))));
    // One entry makes the payload 4 + 4 + 8 = 16 bytes, so 15 is the longest cut that fails.
    EXPECT_FALSE(whole(_stts_whole, payload(stts({{25, 512}})).left(15)));
    // All the announced entries are present here, so the cap alone can cause the refusal.
    EXPECT_FALSE(whole(_stts_whole, be32(0) + be32(kSttsMaxEntries + 1) +
                                        QByteArray(static_cast<qsizetype>(8 * (kSttsMaxEntries + 1)), '\1')));
    EXPECT_TRUE(whole(_stsz_whole, payload(stsz_uniform(1000, 0xFFFFFFFF))));  // one size: no table
    EXPECT_TRUE(whole(_stsz_whole, payload(stsz_table({10, 20, 30}))));
    EXPECT_FALSE(whole(_stsz_whole, payload(stsz_table({10, 20, 30})).chopped(1)));
    EXPECT_FALSE(whole(_stsz_whole, be32(0) + be32(0) + be32(kStszMaxEntries + 1) +
                                        QByteArray(static_cast<qsizetype>(4 * (kStszMaxEntries + 1)), '\1')));
    EXPECT_TRUE(whole(_stss_whole, payload(stss({1, 26}))));
    // Two bytes fewer leave half of the last entry, which does not count as present.
    EXPECT_FALSE(whole(_stss_whole, payload(stss({1, 26})).chopped(2)));
    EXPECT_FALSE(whole(_stss_whole, QByteArray(7, '\0')));

    const QByteArray ctts = payload(full_box("ctts", 0, be32(2) + be32(1) + be32(1024) + be32(1) + be32(2560)));
    EXPECT_EQ(_first_composition_offset(view(ctts), 0, ctts.size()), 1024);
    // Version 1 offsets are signed: 0xFFFFFC00 is -1024, where an unsigned reading would give a
    // huge positive offset.
    const QByteArray negative = payload(full_box("ctts", 1, be32(1) + be32(1) + be32(0xFFFFFC00)));
    EXPECT_EQ(_first_composition_offset(view(negative), 0, negative.size()), -1024);
    // Twelve bytes end after the first entry's sample count, just before its offset, and the
    // result is then 0.
    EXPECT_EQ(_first_composition_offset(view(ctts), 0, 12), 0);
}

TEST(Mp4SampleTables, FrameRateTable)
{
    struct Case {
        std::uint64_t ts, delta;
        std::optional<double> fps;
    };
    // 30000 / 1001 is 29.97002..., so the exact comparison with 29.97 holds only if the rate was
    // snapped. Whole rates pass without an upper limit. 12.5, 14.985 and 30.30 are near no
    // accepted rate and give nullopt, as does a zero on either side.
    for (const Case& c : {Case{30000, 1001, 29.97}, Case{24000, 1001, 23.976}, Case{60000, 1001, 59.94},
                          Case{120000, 1001, 119.88}, Case{90000, 3600, 25.0}, Case{600, 20, 30.0},
                          Case{12800, 512, 25.0}, Case{25, 2, std::nullopt}, Case{15000, 1001, std::nullopt},
                          Case{1000, 33, std::nullopt}, Case{0, 1001, std::nullopt}, Case{30000, 0, std::nullopt},
                          Case{0xFFFFFFFF, 1, 4294967295.0}})
        EXPECT_EQ(_fps_from(c.ts, c.delta), c.fps) << c.ts << "/" << c.delta;
}
