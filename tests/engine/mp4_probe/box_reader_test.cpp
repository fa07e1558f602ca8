// Box reader: integer reads at the buffer's edge, the box walk over truncated
// and lying sizes, lookups, and finding the movie box in files.
#include "engine/mp4_probe/box_reader.h"
#include "mp4_builder.h"
#include "support/temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ovx::mp4;
using namespace ovx::mp4::testing;

// Builds small MP4 byte layouts by hand and compares what the reader returns with offsets worked
// out in advance. The first tests work on a byte range in memory: integer reads, the walk from box
// to box, then lookups by type. The later ones go through the loader, which takes a file path, or
// a ByteSource where reads are counted. Positions are absolute offsets into the whole buffer and
// mark the payload, with the header left out. Damaged content shows as a shorter walk or an empty
// optional, while a path that cannot be read as a file throws FileError. The tests share no state,
// so their order does not matter.
TEST(Mp4BoxReader, IntegersUseOnlyTheBytesThatExist)
{
    // A read that starts inside the buffer but runs over its end uses the bytes that are left,
    // without padding: at offset 8 a 32-bit read finds 12 34 and gives 0x1234, not 0x12340000. At
    // or past the end the result is 0.
    const QByteArray ten = hex("00 00 00 00 00 00 00 00 12 34");
    EXPECT_EQ(_u32(view(ten), 8), 0x1234u);
    EXPECT_EQ(_u32(view(ten), 10), 0u);
    EXPECT_EQ(_u32(view(ten), 1000), 0u);
    EXPECT_EQ(_u64(view(ten), 9), 0x34u);
    const QByteArray b = hex("00 00 01 00");
    EXPECT_EQ(_u16(view(b), 0), 0u);
    EXPECT_EQ(_u32(view(b), 0), 256u);
    EXPECT_EQ(_u64(view(b), 0), 256u);
    EXPECT_EQ(_u64(view(hex("ff ff ff ff ff ff ff ff")), 0), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(_u16(view(QByteArray()), 0), 0u);
}

namespace {

struct WalkCase {
    const char* name;
    QByteArray bytes;
    // Type, payload start and payload end of each box. An empty box has equal offsets, such as 8
    // and 8.
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> expected;
};

std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> walk_all(const QByteArray& b)
{
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> out;
    // The type is copied with an explicit length of four, so the string does not depend on a
    // terminating zero.
    for (const BoxEntry& e : _boxes(view(b), 0, b.size()))
        out.emplace_back(std::string(e.type.data(), 4), e.start, e.end);
    return out;
}

}  // namespace

TEST(Mp4BoxReader, WalkTable)
{
    const QByteArray a = box("aaaa", QByteArray(4, 'x'));  // 12 bytes
    // Box a fills bytes 0 to 12, so a second box has its header at 12 and its payload at 20, or at
    // 28 in the 64-bit form. A bad size ends the walk but keeps the boxes already found; nothing
    // searches for a later good header, as the "tiny" case shows with a valid box behind it. In
    // the "huge" case, 12 + 0xFFFFFFFFFFFFFFF8 would wrap to 4 in 64 bits and seem to fit, so the
    // size has to be checked against the bytes left rather than by adding first.
    const std::vector<WalkCase> cases = {
        {"fewer than 8 bytes", hex("00 00 00 07 61 62 63"), {}},
        {"empty box", box("free", QByteArray()), {{"free", 8, 8}}},
        {"two boxes back to back", a + box("bbbb", QByteArray(2, 'y')), {{"aaaa", 8, 12}, {"bbbb", 20, 22}}},
        {"size 0 runs to the end", a + be32(0) + "mdat" + QByteArray(5, 'z'), {{"aaaa", 8, 12}, {"mdat", 20, 25}}},
        {"size 1 with 64-bit size", large_box("wide", QByteArray(3, 'w')), {{"wide", 16, 19}}},
        {"size 1 with fewer than 16 bytes left", a + be32(1) + "wide" + hex("00 00 00"), {{"aaaa", 8, 12}}},
        {"large size below 16", a + be32(1) + "wide" + be64(15), {{"aaaa", 8, 12}}},
        {"large size 0 is not to-the-end", a + be32(1) + "wide" + be64(0) + QByteArray(8, 'q'), {{"aaaa", 8, 12}}},
        {"size 2..7 ends the walk", a + be32(7) + "tiny" + a, {{"aaaa", 8, 12}}},
        {"size past the end ends the walk", a + be32(13) + "long" + QByteArray(4, 'l'), {{"aaaa", 8, 12}}},
        {"huge 64-bit size does not wrap", a + be32(1) + "huge" + be64(0xFFFFFFFFFFFFFFF8ull), {{"aaaa", 8, 12}}},
        {"three padding bytes ignored", a + hex("00 00 00"), {{"aaaa", 8, 12}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(walk_all(c.bytes), c.expected) << c.name;
}

TEST(Mp4BoxReader, WalkHonoursTheRangeAndIsLazy)
{
    // Both boxes are 12 bytes long, so the second covers 12 to 24 and its payload starts at 20,
    // also when the walk begins at 12.
    const QByteArray b = box("aaaa", QByteArray(4, 'x')) + box("bbbb", QByteArray(4, 'y'));
    // The second box only: offsets stay absolute.
    std::vector<std::uint64_t> starts;
    for (const BoxEntry& e : _boxes(view(b), 12, 24))
        starts.push_back(e.start);
    EXPECT_EQ(starts, std::vector<std::uint64_t>{20});
    // A range end past the buffer, or a start past the end, reads nothing extra.
    EXPECT_EQ(walk_all(b).size(), 2u);
    int n = 0;
    // The buffer holds 24 bytes, so the range end of 1000 must be cut back to that.
    for (const BoxEntry& e : _boxes(view(b), 0, 1000)) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 2);
    // With unsigned offsets, 24 - 30 would wrap to a huge length; the walk has to compare the two
    // ends before it subtracts. Entering the body at all is the failure.
    for (const BoxEntry& e : _boxes(view(b), 30, 24)) {
        (void)e;
        ADD_FAILURE() << "entry from an inverted range";
    }
}

TEST(Mp4BoxReader, ChildLookupsReturnPayloadRanges)
{
    // The free box takes bytes 0 to 10, the first trak 10 to 21 and the empty one 21 to 29, which
    // gives the payload ranges 18 to 21 and 29 to 29.
    const QByteArray b = box("free", QByteArray(2, 'f')) + box("trak", QByteArray(3, 't')) + box("trak", QByteArray());
    EXPECT_EQ(_children(view(b), 0, b.size(), "trak"), (std::vector<BoxRange>{{18, 21}, {29, 29}}));
    // Of several boxes with the same type, the single lookup returns the first.
    EXPECT_EQ(_child(view(b), 0, b.size(), "trak"), (BoxRange{18, 21}));
    EXPECT_TRUE(_children(view(b), 0, b.size(), "mdia").empty());
    EXPECT_FALSE(_child(view(b), 0, b.size(), "mdia").has_value());
    // Type comparison is byte for byte, case included.
    EXPECT_FALSE(_child(view(b), 0, b.size(), "TRAK").has_value());
}

namespace {

QByteArray ftyp()
{
    // The length of 24 is needed because the text holds zero bytes; without it the array would end
    // after "isom". The whole box is 32 bytes.
    return box("ftyp", QByteArray("isom\0\0\2\0isomiso2avc1mp41", 24));
}

}  // namespace

TEST(Mp4BoxReader, WhetherBoxesFillARange)
{
    const QByteArray two = box("free", QByteArray(3, 'x')) + box("skip", QByteArray());
    struct Case {
        const char* name;
        QByteArray bytes;
        bool fills;
    };
    // Stricter than the walk, which drops leftovers silently: here the bytes behind the last box
    // decide the answer. Four zero bytes pass as a terminator, but seven bytes of value 1 do not.
    // A size of 0 claims the rest of the range and so fills it.
    const std::vector<Case> cases = {
        {"boxes back to back", two, true},
        {"empty range", QByteArray(), true},
        {"a zero terminator of four bytes", two + be32(0), true},
        {"seven bytes of padding that are not zero", two + QByteArray(7, '\1'), false},
        {"a box that runs past the end", two + be32(40) + "trak" + QByteArray(8, '\0'), false},
        {"a size below the header", two + be32(4) + "trak", false},
        {"a size of 0 runs to the end", two + be32(0) + "trak" + QByteArray(5, '\0'), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boxes_fill(view(c.bytes), 0, c.bytes.size()), c.fills) << c.name;
}

TEST(Mp4BoxReader, LoadMoovFromLayouts)
{
    ovx::test::TempDir dir;
    const QByteArray payload = box("mvhd", QByteArray(100, 'm'));
    const QByteArray moov = box("moov", payload);
    const QByteArray mdat = box("mdat", QByteArray(1000, 'd'));

    struct Case {
        const char* name;
        QByteArray file;
        // An empty optional means that no movie box was loaded; an empty array means that one was
        // found with nothing in it. The comparison below keeps the two apart.
        std::optional<QByteArray> expected;
    };
    // The loader goes from header to header and stops at the first moov. A size of 5000 in front
    // of the moov therefore leads past the end and hides it, while the same false size behind the
    // moov does no harm. A moov that is itself one byte short is refused rather than returned in
    // part.
    const std::vector<Case> cases = {
        {"moov last", ftyp() + mdat + moov, payload},
        {"moov first", ftyp() + moov + mdat, payload},
        {"moov with 64-bit size", ftyp() + large_box("moov", payload), payload},
        {"moov of size 0 takes the rest", ftyp() + be32(0) + "moov" + payload, payload},
        {"moov of 8 bytes is empty", ftyp() + box("moov", QByteArray()), QByteArray()},
        {"shorter than 8 bytes", hex("00 00 00 08 66 74"), std::nullopt},
        {"no moov", ftyp() + mdat, std::nullopt},
        {"lying mdat before moov", ftyp() + be32(5000) + "mdat" + QByteArray(100, 'd') + moov, std::nullopt},
        {"lying mdat after moov", ftyp() + moov + be32(5000) + "mdat" + QByteArray(100, 'd'), payload},
        {"size-0 box that is not moov", ftyp() + be32(0) + "mdat" + QByteArray(50, 'd') + moov, std::nullopt},
        {"implausible size 4", ftyp() + be32(4) + "free" + moov, std::nullopt},
        {"64-bit size with a short header", ftyp() + be32(1) + "moov" + hex("00 00"), std::nullopt},
        {"moov cut short", ftyp() + moov.left(moov.size() - 1), std::nullopt},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The running number gives each case its own file, so no case reads what an earlier one
        // wrote.
        const QString path = dir.write(QStringLiteral("f%1.mp4").arg(i++), c.file);
        const auto got = _load_moov(path);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A copy cut short loses what plays only where its media, a fragment or
// its movie box runs past the end; a trailing seek index or padding cut
// short leaves every frame in the file.
TEST(Mp4BoxReader, WhatRunsPastTheEndMakesACopyCut)
{
    const QByteArray moov = box("moov", QByteArray(40, 'm'));
    const QByteArray mdat = box("mdat", QByteArray(200, 'd'));
    const QByteArray moof = box("moof", QByteArray(40, 'f'));
    const QByteArray mfra = box("mfra", QByteArray(16, 'r'));
    // Drops n bytes from the end but leaves the size field as it was, so the box claims more than
    // the file holds.
    const auto less = [](const QByteArray& b, int n) { return b.left(b.size() - n); };
    // An overrun alone does not count as a cut; the type of the box that overruns decides. The 300
    // letters z also read as a box with a huge size, but the type "zzzz" is not one that carries
    // media or its index, so the answer is false.
    const struct {
        const char* what;
        QByteArray file;
        bool cut;
    } cases[] = {
        {"whole, its index in front", ftyp() + moov + mdat, false},
        {"whole, its index last", ftyp() + mdat + moov, false},
        {"the media cut, its index in front", ftyp() + moov + less(mdat, 50), true},
        {"the media cut, no index (written after it)", ftyp() + less(mdat, 50), true},
        {"the index at the end cut", ftyp() + mdat + less(moov, 10), true},
        {"a fragment cut", ftyp() + moov + moof + mdat + less(moof, 4), true},
        {"a fragment's media cut", ftyp() + moov + moof + less(mdat, 1), true},
        {"the seek index 1 byte short", ftyp() + moov + moof + mdat + less(mfra, 1), false},
        {"the seek index 2 bytes short", ftyp() + moov + moof + mdat + less(mfra, 2), false},
        {"padding cut", ftyp() + moov + mdat + less(box("free", QByteArray(30, 0)), 5), false},
        {"bytes after the last box", ftyp() + moov + mdat + QByteArray("junk-junk-junk"), false},
        {"no box file", QByteArray(300, 'z'), false},
    };
    for (const auto& c : cases) {
        MemorySource src(view(c.file));
        EXPECT_EQ(box_runs_past_end(src), c.cut) << c.what;
    }
}

// The limit is measured on the whole box, header included: 100 payload bytes need a limit of 108.
TEST(Mp4BoxReader, LoadMoovLimitIsInclusive)
{
    ovx::test::TempDir dir;
    const QByteArray moov = box("moov", QByteArray(100, 'm'));  // 108 bytes
    const QString path = dir.write("limit.mp4", ftyp() + moov + moov);
    EXPECT_TRUE(_load_moov(path, 108).has_value());
    // One byte over the limit: nothing, and the second moov is not looked at.
    EXPECT_FALSE(_load_moov(path, 107).has_value());
}

TEST(Mp4BoxReader, LoadMoovAtTheDefaultLimitWithSparseFiles)
{
    ovx::test::TempDir dir;
    // The box spans its file exactly at both sizes, so the limit is the sole reason for the second
    // one to be refused.
    for (const std::uint64_t size : {kMoovLimit, kMoovLimit + 1}) {
        const QString path = dir.file(QStringLiteral("big%1.mp4").arg(size));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(be32(size) + "moov");
        ASSERT_TRUE(f.resize(static_cast<qint64>(size)));  // sparse: zeros
        // Closed before loading, because the loader opens the path by itself and must find the
        // header on disk.
        f.close();
        const auto got = _load_moov(path);
        if (size == kMoovLimit) {
            ASSERT_TRUE(got.has_value());
            // The 8 header bytes count towards the limit but are not part of the returned payload.
            EXPECT_EQ(static_cast<std::uint64_t>(got->size()), size - 8);
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

TEST(Mp4BoxReader, LoadMoovBehindSeveralGigabytesOfMediaData)
{
    ovx::test::TempDir dir;
    const QByteArray payload = box("mvhd", QByteArray(100, 'm'));
    const std::uint64_t mdat_size = 5ull << 30;  // 5 GiB, 64-bit size form
    const QString path = dir.file("huge.mp4");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 5 GiB does not fit in 32 bits, so the size field holds 1 and the real size follows the type.
    // Cut to 32 bits it would read as 1 GiB and send the loader into the middle of the media data.
    const QByteArray head = ftyp() + be32(1) + "mdat" + be64(mdat_size);
    f.write(head);
    // The box size includes its own 16-byte header, so the moov belongs at 32 + 5 GiB, not 16
    // bytes further on. Seeking past the end and writing there leaves a gap that reads as zeros.
    ASSERT_TRUE(f.seek(static_cast<qint64>(ftyp().size() + mdat_size)));
    f.write(box("moov", payload));
    f.close();
    EXPECT_EQ(_load_moov(path), payload);
}

namespace {

// Counts the reads a loader makes.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(const QByteArray& data) : data_(data), mem_(view(data_)) {}
    std::uint64_t size() const override { return mem_.size(); }
    std::uint64_t read_at(std::uint64_t pos, char* dst, std::uint64_t n) override
    {
        ++reads;
        // Adds the bytes asked for, not those delivered, so a read that runs over the end counts
        // in full.
        bytes += n;
        return mem_.read_at(pos, dst, n);
    }
    int reads = 0;
    std::uint64_t bytes = 0;

private:
    // Must stay declared before mem_: members are initialised in this order, and mem_ is built on
    // a view of this copy. Holding a copy also lets the tests pass in temporaries.
    QByteArray data_;
    MemorySource mem_;
};

}  // namespace

TEST(Mp4BoxReader, LoadingReadsHeadersAndTheMovieBoxOnly)
{
    const QByteArray payload = box("mvhd", QByteArray(100, 'm'));
    // ftyp, 1 MB of media data, moov: one window at the start, one header
    // read behind the media data, one read of the movie payload.
    CountingSource normal(ftyp() + box("mdat", QByteArray(1 << 20, 'd')) + box("moov", payload));
    EXPECT_EQ(load_moov_from(normal), payload);
    EXPECT_EQ(normal.reads, 3);
    // The payload is 108 bytes, so at most 4220 bytes may be requested from a file of more than 1
    // MiB.
    EXPECT_LE(normal.bytes, 4096u + 16u + static_cast<std::uint64_t>(payload.size()));

    // 2 MiB of 8-byte boxes before the movie box: window-sized reads, not
    // one read per box.
    QByteArray tiny = ftyp();
    for (int i = 0; i < 262144; ++i)
        tiny += box("free", QByteArray());
    CountingSource many(tiny + box("moov", payload));
    EXPECT_EQ(load_moov_from(many), payload);
    // The boxes take 2097184 bytes, or 512 whole windows, which allows 1028 reads where one per
    // box would need over 262144.
    EXPECT_LE(many.reads, 2 * (tiny.size() / 4096) + 4);
}

TEST(Mp4BoxReader, MissingFileRaisesTheFileSystemError)
{
    ovx::test::TempDir dir;
    // A missing file throws, unlike a readable file without a movie box, which gives an empty
    // optional; callers can tell the two apart.
    EXPECT_THROW(_load_moov(dir.file("nope.mp4")), FileError);
    EXPECT_THROW(_load_moov(dir.path()), FileError);  // a folder is no clip
    // A pipe named like a clip is refused at once instead of blocking the read.
    const QString fifo = dir.file("pipe.mp4");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
    // loader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(_load_moov(fifo), FileError);
}
