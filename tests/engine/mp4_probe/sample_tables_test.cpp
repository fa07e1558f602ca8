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
    return b.mid(8);
}

SttsSummary stts_of(const QByteArray& p)
{
    return _parse_stts(view(p), 0, p.size());
}

}  // namespace

TEST(Mp4SampleTables, SttsTable)
{
    struct Case {
        const char* name;
        QByteArray p;
        SttsSummary expected;
    };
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
    EXPECT_EQ(stsz(payload(stsz_uniform(1000, 250))), (StszSummary{250, 250000}));
    EXPECT_EQ(stsz(payload(stsz_uniform(0xFFFFFFFF, 0xFFFFFFFF))),
              (StszSummary{0xFFFFFFFF, 0xFFFFFFFFull * 0xFFFFFFFFull}));
    EXPECT_EQ(stsz(payload(stsz_table({10, 20, 30}))), (StszSummary{3, 60}));
    // Count 5, two sizes present (and a dangling partial one).
    EXPECT_EQ(stsz(be32(0) + be32(0) + be32(5) + be32(7) + be32(8) + hex("00 01")), (StszSummary{5, 15}));
    EXPECT_EQ(stsz(QByteArray(11, '\0')), (StszSummary{0, 0}));

    auto first = [](const QByteArray& p) { return _parse_stss_first(view(p), 0, p.size()); };
    EXPECT_EQ(first(QByteArray(8, '\0')), 1u);
    EXPECT_EQ(first(payload(stss({}))), 1u);
    EXPECT_EQ(first(payload(stss({5, 35, 65}))), 5u);
    EXPECT_EQ(first(payload(stss({1, 31}))), 1u);
    EXPECT_EQ(first(be32(0) + be32(3) + hex("00 00")), 1u);  // count without a whole entry
    // A range whose end lies past the buffer is cut to it.
    const QByteArray p = payload(stss({9}));
    EXPECT_EQ(_parse_stss_first(view(p), 0, 1000), 9u);
}

TEST(Mp4SampleTables, PresentationDurationTable)
{
    struct Case {
        const char* name;
        QByteArray trak_payload;
        std::uint64_t mv_ts, md_ts, md_dur;
        std::optional<double> expected;
    };
    const QByteArray other = box("tkhd", QByteArray(4, '\0'));
    const std::vector<Case> cases = {
        {"no edts: media header", other, 1000, 12800, 128000, 10.0},
        {"no edts, md_ts 0", other, 1000, 0, 128000, std::nullopt},
        {"one entry v0", box("edts", {elst(0, {5000})}), 1000, 12800, 999, 5.0},
        {"one entry v1 reads 64 bits", box("edts", {elst(1, {0x100000000ull * 1000})}), 1000, 1, 1,
         4294967296.0},
        {"two entries: media header", box("edts", {elst(0, {5000, 100})}), 1000, 100, 250, 2.5},
        {"no entries: media header", box("edts", {elst(0, {})}), 1000, 100, 250, 2.5},
        {"edts without elst", box("edts", QByteArray()), 1000, 100, 250, std::nullopt},
        {"mv_ts 0 gives nothing, no fall-back", box("edts", {elst(0, {5000})}), 0, 100, 250, std::nullopt},
        {"segment 0 gives nothing", box("edts", {elst(0, {0})}), 1000, 100, 250, std::nullopt},
    };
    for (const auto& c : cases) {
        const QByteArray& t = c.trak_payload;
        EXPECT_EQ(_presentation_duration(view(t), 0, t.size(), c.mv_ts, c.md_ts, c.md_dur), c.expected) << c.name;
    }
    // An empty edit list at the very end of the buffer: its version byte is
    // missing, which gives nothing.
    const QByteArray tail = box("edts", {box("elst", QByteArray())});
    EXPECT_EQ(_presentation_duration(view(tail), 0, tail.size(), 1000, 100, 250), std::nullopt);
    // A short edit list reads on into the bytes that follow it in the buffer.
    const QByteArray spill = box("edts", {box("elst", be32(0) + be32(1))}) + be32(3000);
    EXPECT_EQ(_presentation_duration(view(spill), 0, spill.size() - 4, 1000, 100, 250), 3.0);
}

TEST(Mp4SampleTables, FrameRateTable)
{
    struct Case {
        std::uint64_t ts, delta;
        std::optional<double> fps;
    };
    for (const Case& c : {Case{30000, 1001, 29.97}, Case{24000, 1001, 23.976}, Case{60000, 1001, 59.94},
                          Case{120000, 1001, 119.88}, Case{90000, 3600, 25.0}, Case{600, 20, 30.0},
                          Case{12800, 512, 25.0}, Case{25, 2, std::nullopt}, Case{15000, 1001, std::nullopt},
                          Case{1000, 33, std::nullopt}, Case{0, 1001, std::nullopt}, Case{30000, 0, std::nullopt},
                          Case{0xFFFFFFFF, 1, 4294967295.0}})
        EXPECT_EQ(_fps_from(c.ts, c.delta), c.fps) << c.ts << "/" << c.delta;
}
