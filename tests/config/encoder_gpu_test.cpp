// The NVIDIA card query and the parallel-job hint.

#include "encoder_test_util.h"

using namespace ovx;
using namespace ovx::test;

namespace {

// Stand-in nvidia-smi that needs nothing from the search path.
const char* kSmi = R"SH(#!/bin/sh
d=${0%/*}
printf '%s\n' "$*" >> "$d/smi_calls.log"
if [ -f "$d/smi_out.txt" ]; then
  while IFS= read -r l || [ -n "$l" ]; do printf '%s\n' "$l"; done < "$d/smi_out.txt"
fi
rc=0
if [ -f "$d/smi_rc" ]; then read -r rc < "$d/smi_rc"; fi
exit "$rc"
)SH";

// Puts the script into a folder with its answer and exit code beside it. The script finds these
// through its own path ($0), so two stubs in different folders share neither answer nor call log.
// The folder belongs to the caller and must outlive the runs.
struct SmiStub {
    explicit SmiStub(const QString& dir, const QString& out, int rc = 0) : dir_(dir)
    {
        write_text(dir + "/nvidia-smi", QString::fromUtf8(kSmi), true);
        write_text(dir + "/smi_out.txt", out);
        // The script's read fills rc even when the file has no final newline, so the bare number
        // is enough.
        write_text(dir + "/smi_rc", QString::number(rc));
    }
    // The script appends one line per run, its arguments joined by spaces, so the size of this
    // list is the number of runs.
    QStringList calls() const { return lines_of(dir_ + "/smi_calls.log"); }
    QString dir_;
};

class EncoderGpu : public EncoderTest {};

TEST(GpuInfoParse, FirstLineFirstTwoFields)
{
    struct Case {
        const char* out;
        const char* name;
        const char* driver;
    };
    // Blank lines before the first card are skipped and both fields are trimmed. A driver without
    // a card name is dropped too: " , 551.86" gives two empty strings.
    const Case cases[] = {
        {"NVIDIA GeForce RTX 3060, 551.86\n", "NVIDIA GeForce RTX 3060", "551.86"},
        {"\n  Tesla P4 , 470.1 \nNVIDIA GeForce RTX 4090, 551.86\n", "Tesla P4", "470.1"},  // first card only
        {"NVIDIA T1000\n", "NVIDIA T1000", ""},
        {"Quadro RTX 4000, 528.24, extra\n", "Quadro RTX 4000", "528.24"},
        {" , 551.86\n", "", ""},
        {"", "", ""},
        {"   \n\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const GpuInfo g = _parse_smi_output(c.out);
        EXPECT_EQ(g.name, QString::fromUtf8(c.name));
        EXPECT_EQ(g.driver, QString::fromUtf8(c.driver));
    }
}

TEST(GpuHint, Table)
{
    struct Case {
        const char* enc;
        const char* name;
        const char* driver;
        std::optional<int> hint;
    };
    // The encoder decides before the card does: h264_amf gives 2 even beside an RTX 3060. For
    // h264_nvenc the card name and the driver's major version count. The GTX 1650 rows hold the
    // edge: 545.84 gives no hint, 544.99 gives 2.
    const Case cases[] = {
        {"libx264", "NVIDIA GeForce RTX 3060", "531.79", std::nullopt},
        {"h264_qsv", "", "", 2},
        {"h264_amf", "NVIDIA GeForce RTX 3060", "531.79", 2},
        {"h264_nvenc", "", "", 3},  // no card information
        {"h264_nvenc", "NVIDIA GeForce RTX 3060", "551.86", std::nullopt},
        {"h264_nvenc", "NVIDIA GeForce GTX 1060 6GB", "472.12", 2},
        {"h264_nvenc", "NVIDIA GeForce RTX 3060", "531.79", 4},
        {"h264_nvenc", "Quadro RTX 4000", "", 4},  // major version 0
        {"h264_nvenc", "NVIDIA T1000", "528.24", 3},
        {"h264_nvenc", "NVIDIA GeForce GTX 1650", "545.84", std::nullopt},
        {"h264_nvenc", "NVIDIA GeForce GTX 1650", "544.99", 2},
        {"h264_nvenc", "Quadro P2000 RTX bundle", "500.1", 2},  // older pattern before RTX
        {"h264_nvenc", "nvidia geforce rtx 2070", "abc", 4},    // case folded; driver unreadable
        {"h264_nvenc", "NVIDIA GeForce GT 730", "600", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.enc) + " / " + c.name + " / " + c.driver);
        EXPECT_EQ(_parallel_hint_for(c.enc, GpuInfo{c.name, c.driver}), c.hint);
    }
}

TEST_F(EncoderGpu, CardFromResourceHomeAskedOncePerProcess)
{
    ToolHome home;
    SmiStub smi(home.tools_dir(), "NVIDIA GeForce RTX 3060, 531.79\n");
    set_force_encoder(QStringLiteral("h264_nvenc"));
    // Same values as in the table above: an RTX 3060 with driver 531 gives 4.
    EXPECT_EQ(off_ui([] { return gpu_parallel_hint(); }), std::optional<int>(4));
    const GpuInfo g = off_ui([] { return gpu_info(); });
    EXPECT_EQ(g.name, "NVIDIA GeForce RTX 3060");
    EXPECT_EQ(g.driver, "531.79");
    // The hint and gpu_info() both needed the card, yet the log holds a single query.
    EXPECT_EQ(smi.calls(), QStringList{"--query-gpu=name,driver_version --format=csv,noheader"});

    // The hint is worked out anew for the encoder in force; only the card's answer is kept.
    set_force_encoder(QStringLiteral("h264_qsv"));
    EXPECT_EQ(off_ui([] { return gpu_parallel_hint(); }), std::optional<int>(2));
    set_force_encoder(QStringLiteral("libx264"));
    EXPECT_EQ(off_ui([] { return gpu_parallel_hint(); }), std::nullopt);
    EXPECT_EQ(smi.calls().size(), 1);
}

TEST_F(EncoderGpu, FailingHomeCopyFallsBackToSearchPath)
{
    struct Case {
        const char* name;
        QString out;
        int rc;
    };
    // Each row must be refused for its own reason. The first prints a line that would parse well,
    // so only the exit code 9 can rule it out.
    const Case cases[] = {
        {"non-zero exit with output", "NVIDIA A, 1.0\n", 9},
        {"empty first field", " , 551.86\n", 0},
        {"empty output", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The card's answer is kept for the process. Without this reset the second row would get
        // the GTX 1080 of the first, and neither stub would be called.
        reset_encoder_state();
        ToolHome home;
        SmiStub first(home.tools_dir(), c.out, c.rc);
        TempDir path_dir;
        SmiStub second(path_dir.path(), "NVIDIA GeForce GTX 1080, 472.12\n");
        ScopedEnv path("PATH", path_dir.path().toUtf8());  // only this folder: no nvidia-smi of the machine answers
        const GpuInfo g = off_ui([] { return gpu_info(); });
        EXPECT_EQ(g.name, "NVIDIA GeForce GTX 1080");
        // One call each: the copy in the resource home was asked and refused before the search
        // path was tried.
        EXPECT_EQ(first.calls().size(), 1);
        EXPECT_EQ(second.calls().size(), 1);
    }
}

TEST_F(EncoderGpu, NoCardAnywhereIsRememberedAndGivesThree)
{
    ToolHome home;
    SmiStub smi(home.tools_dir(), "NVIDIA-SMI has failed\n", 9);
    TempDir empty;
    // An empty folder as the whole search path, so a real card in the test machine cannot change
    // the result.
    ScopedEnv path("PATH", empty.path().toUtf8());
    set_force_encoder(QStringLiteral("h264_nvenc"));
    EXPECT_EQ(off_ui([] { return gpu_parallel_hint(); }), std::optional<int>(3));
    EXPECT_TRUE(off_ui([] { return gpu_info(); }).empty());
    EXPECT_EQ(smi.calls().size(), 1);  // the empty answer is kept
}

TEST_F(EncoderGpu, UiThreadGetsEmptyAnswerWhileBackgroundAsks)
{
    ToolHome home;
    SmiStub smi(home.tools_dir(), "NVIDIA GeForce RTX 3060, 551.86\n");
    // Called directly, not through off_ui: on the UI thread the query must not block, so the call
    // returns an empty answer and leaves the query to the background.
    EXPECT_TRUE(gpu_info().empty());  // not known yet; not kept
    // The wait has to come before the next gpu_info(), which could otherwise still be empty.
    ASSERT_TRUE(detail::wait_encoder_background(10000));
    EXPECT_EQ(gpu_info().name, "NVIDIA GeForce RTX 3060");
    EXPECT_EQ(smi.calls().size(), 1);
}

}  // namespace
