// The chip's status, the encoder test report with its rotation, the list of
// failed hardware encoders and the [ENC] line of the UI log.

#include "encoder_test_util.h"

#include "common/app_files.h"
#include "common/ui_log.h"

#include <QRegularExpression>

using namespace ovx;
using namespace ovx::test;

namespace {

// Adds nothing to the base fixture, which resets the encoder state before and after each test and
// supplies the program folder the reports and the log go to.
class EncoderStatusTest : public EncoderTest {};

TEST_F(EncoderStatusTest, ReportHeaderAndLines)
{
    // With no lines given, the report is its header alone, so every header line can be checked by
    // index.
    write_gpu_diag({});
    const QByteArray raw = read_all(GPU_DIAG_FILE(1));
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_FALSE(raw.startsWith("\xef\xbb\xbf"));
    const QStringList head = lines_of(GPU_DIAG_FILE(1));
    // The fifth line is the blank one that closes the header. The file ends in two newlines, and
    // lines_of drops just the last empty piece after splitting.
    ASSERT_EQ(head.size(), 5);  // the header only
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^=== GPU 诊断 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ===$"))
                    .match(head[0])
                    .hasMatch())
        << head[0].toStdString();
    EXPECT_EQ(head[1], "ffmpeg : " + FFMPEG());
    EXPECT_EQ(head[2], QStringLiteral("Qt : ") + QLatin1String(QT_VERSION_STR));
    EXPECT_EQ(head[3], "system : linux");
    EXPECT_EQ(head[4], "");

    // This starts a new report rather than adding to the first, so the given lines follow a fresh
    // five-line header. Empty lines among them are kept.
    write_gpu_diag({"--- 结论 ---", "", "  选用: h264_qsv ✅"});
    EXPECT_EQ(lines_of(GPU_DIAG_FILE(1)).mid(5), (QStringList{"--- 结论 ---", "", "  选用: h264_qsv ✅"}));
    // raw still holds the bytes of the first, header-only report.
    EXPECT_TRUE(raw.endsWith("\n\n"));
}

TEST_F(EncoderStatusTest, RotationKeepsThreeReports)
{
    // Each write moves the older reports up one number, so after i writes the files 1 to min(i, 3)
    // exist.
    for (int i = 1; i <= 5; ++i) {
        write_gpu_diag({QStringLiteral("report %1").arg(i)});
        EXPECT_TRUE(QFileInfo::exists(GPU_DIAG_FILE(1)));
        EXPECT_EQ(QFileInfo::exists(GPU_DIAG_FILE(2)), i >= 2);
        EXPECT_EQ(QFileInfo::exists(GPU_DIAG_FILE(3)), i >= 3);
    }
    // Five writes leave 5, 4 and 3 in files 1 to 3; reports 1 and 2 have been pushed out.
    EXPECT_EQ(lines_of(GPU_DIAG_FILE(1)).last(), "report 5");
    EXPECT_EQ(lines_of(GPU_DIAG_FILE(2)).last(), "report 4");
    EXPECT_EQ(lines_of(GPU_DIAG_FILE(3)).last(), "report 3");
    EXPECT_FALSE(QFileInfo::exists(base_.file("gpu_diag_4.txt")));
}

TEST_F(EncoderStatusTest, RotationFailingHalfWayStillWritesNewReport)
{
    write_gpu_diag({"old 1"});
    write_gpu_diag({"old 2"});
    // gpu_diag_3.txt cannot be removed (a folder with content): the rotation stops there.
    QDir().mkpath(base_.file("gpu_diag_3.txt/keep"));
    // Before this call file 1 holds "old 2" and file 2 holds "old 1". As the rotation stops at
    // file 3, neither moves up, and the new report replaces "old 2" in file 1.
    write_gpu_diag({"new"});
    EXPECT_EQ(lines_of(GPU_DIAG_FILE(1)).last(), "new");
    EXPECT_EQ(lines_of(GPU_DIAG_FILE(2)).last(), "old 1");  // untouched
    EXPECT_TRUE(QFileInfo(GPU_DIAG_FILE(3)).isDir());
}

TEST_F(EncoderStatusTest, UnwritableProgramFolderLeavesNoReportAndDetectionGoesOn)
{
    // The program folder lies below a plain file: nothing can be created there.
    const QString blocker = base_.file("not_a_folder");
    write_text(blocker, "x");
    set_base_dir(blocker + "/sub");
    write_gpu_diag({"line"});
    EXPECT_FALSE(QFileInfo::exists(GPU_DIAG_FILE(1)));

    // The only listed encoder passes its test encode, so detection must settle on it although the
    // program folder cannot take a report.
    StubFfmpeg ff;
    ff.listing(QStringLiteral("h264_qsv\n"));
    ff.rule("h264_qsv", "-global_quality_23", "ok");
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "h264_qsv");
    // Points the program folder back to the fixture's own, which the rest of the fixture expects.
    set_base_dir(base_.path());
}

TEST_F(EncoderStatusTest, FallbackListKeepsFirstOrderWithoutRepeats)
{
    ui_log_gpu_fallback("h264_qsv");
    ui_log_gpu_fallback("h264_qsv");
    EXPECT_EQ(gpu_fallback_seen(), QStringList{"h264_qsv"});
    ui_log_gpu_fallback("h264_nvenc");
    ui_log_gpu_fallback("h264_amf");
    // A repeat neither adds an entry nor moves the existing one, so h264_nvenc stays second.
    ui_log_gpu_fallback("h264_nvenc");
    EXPECT_EQ(gpu_fallback_seen(), (QStringList{"h264_qsv", "h264_nvenc", "h264_amf"}));
}

TEST_F(EncoderStatusTest, StatusTable)
{
    struct Case {
        const char* name;
        const char* forced;
        // -1 means no fallback at all, while 0 means one fallback inside the first, still open
        // batch.
        int failed_batches;  // batches ended with a fallback, then one more fallback
        QString enc;
        bool gpu;
        bool degraded;
        int streak;
        QString reason;
    };
    const Case cases[] = {
        {"nvenc, no failures", "h264_nvenc", -1, "h264_nvenc", true, false, 0, "正常"},
        {"amf counts as gpu", "h264_amf", -1, "h264_amf", true, false, 0, "正常"},
        {"software", "libx264", -1, "libx264", false, false, 0, "没检测到可用 GPU"},
        {"switched off after two batches", "h264_nvenc", 2, "libx264", false, true, 2,
         "GPU 连续 2 批失败，本次运行已转 CPU"},
        {"switched off in the first batch", "h264_qsv", 0, "libx264", false, true, 0,
         "GPU 连续 0 批失败，本次运行已转 CPU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure counts outlive a loop pass, so without this reset a row would start with the
        // streak of the row before.
        _reset_fail_state_for_tests();
        set_force_encoder(QString::fromLatin1(c.forced));
        for (int b = 0; b < c.failed_batches; ++b) {
            // A batch adds to the streak when it is closed after a fallback. For 2, the loop
            // closes two such batches and the enc_off after it hits a third, open one: the streak
            // stays 2, yet the encoder is already switched to libx264.
            enc_off();
            enc_reset_batch();
        }
        if (c.failed_batches >= 0)
            enc_off();
        const EncoderStatus st = off_ui([] { return encoder_status(); });
        EXPECT_TRUE(st.known);
        EXPECT_EQ(st.enc, c.enc);
        EXPECT_EQ(st.gpu, c.gpu);
        EXPECT_EQ(st.degraded, c.degraded);
        EXPECT_EQ(st.streak, c.streak);
        // Every row stays below this limit, so a degraded status here comes from the fallback in
        // the open batch and not from a full streak.
        EXPECT_EQ(st.max, 3);
        EXPECT_EQ(st.reason, c.reason);
        // The UI thread gets the same answer without waiting.
        EXPECT_EQ(encoder_status().reason, c.reason);
    }
}

TEST_F(EncoderStatusTest, EncoderLineWrittenOncePerProcess)
{
    // Shows that the encoder line is appended to the log and does not replace what is there.
    ui_log("earlier line");
    ui_log_gpu_fallback("h264_nvenc");
    ui_log_gpu_fallback("h264_qsv");
    ui_log_encoder_summary("libx264");
    // The first summary wins: this one names another encoder but writes nothing, which the line
    // count of 2 confirms.
    ui_log_encoder_summary("h264_qsv");
    const QStringList lines = lines_of(UI_LOG_FILE());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                                       "^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[ENC\\] "
                                       "编码器=libx264｜不可用：h264_nvenc、h264_qsv$"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
}

TEST_F(EncoderStatusTest, EncoderLineWithoutFailuresAfterFirstDetection)
{
    StubFfmpeg ff;
    ff.listing(QStringLiteral("h264_qsv\n"));
    ff.rule("h264_qsv", "-global_quality_23", "ok");
    off_ui([] { return detect_encoder(); });
    // Clearing the cached choice makes the next call detect again. The mark that the line was
    // written is separate from that cache, so the log still holds one line.
    reset_encoder_cache();
    off_ui([] { return detect_encoder(); });
    const QStringList lines = lines_of(UI_LOG_FILE());
    ASSERT_EQ(lines.size(), 1);
    // With no failed encoders the line ends right after the encoder's name, without the part that
    // lists unavailable ones.
    EXPECT_TRUE(lines[0].endsWith("] [ENC] 编码器=h264_qsv")) << lines[0].toStdString();
}

}  // namespace
