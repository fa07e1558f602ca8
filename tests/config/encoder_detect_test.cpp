// Detection by test encodes, against a stand-in ffmpeg and against the real one.

#include "encoder_test_util.h"

#include "common/text_forms.h"
#include "config/process_registry.h"
#include "config/run_tool.h"
#include "platform/paths.h"
#include "support/test_time.h"

#include <QDir>

#include <chrono>
#include <thread>

using namespace ovx;
using namespace ovx::test;

namespace {

const QString kListingNvQsv = QStringLiteral(
    "Encoders:\n"
    " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
    " V..... h264_qsv             H.264 (Intel Quick Sync Video acceleration) (codec h264)\n"
    " V....D hevc_nvenc           NVIDIA NVENC hevc encoder (codec hevc)\n"
    " V..... libx264              libx264 H.264 / AVC (codec h264)\n");

// One test line's start: candidate in 12 columns, options in 34.
QString row(const QString& cand, const QString& vtext)
{
    return "  " + cand.leftJustified(12) + " " + vtext.leftJustified(34);
}

// The report lines below the header (line 6 on).
QStringList report_body()
{
    return lines_of(GPU_DIAG_FILE(1)).mid(5);
}

QStringList tests_section(const QStringList& body)
{
    const qsizetype a = body.indexOf(QStringLiteral("--- 逐个编码器 × 逐组参数 ---"));
    const qsizetype b = body.indexOf(QStringLiteral("--- 结论 ---"));
    if (a < 0 || b < 0)
        return {};
    return body.mid(a + 1, b - a - 2);  // without the blank line before the conclusion
}

// Encoder and options of every test encode, "enc opts…" per call.
QStringList test_encodes(const StubFfmpeg& ff)
{
    QStringList out;
    for (const QStringList& c : ff.calls()) {
        if (c.value(1) != QLatin1String("-i"))
            continue;
        const qsizetype a = c.indexOf(QStringLiteral("-c:v"));
        const qsizetype b = c.indexOf(QStringLiteral("-c:a"));
        out << c.mid(a + 1, b - a - 1).join(' ');
    }
    return out;
}

class EncoderDetect : public EncoderTest {};

TEST_F(EncoderDetect, OnlyQsvListedAndItsFirstVariantPasses)
{
    StubFfmpeg ff;
    ff.listing(QStringLiteral(" V..... h264_qsv             H.264 (Intel Quick Sync Video acceleration)\n"));
    ff.rule("h264_qsv", "-global_quality_23", "ok");

    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "h264_qsv");
    EXPECT_EQ(encoder_cache(), std::optional<QString>("h264_qsv"));
    EXPECT_EQ(test_encodes(ff), QStringList{"h264_qsv -global_quality 23"});
    EXPECT_TRUE(gpu_fallback_seen().isEmpty());

    const QStringList body = report_body();
    const QStringList tests = tests_section(body);
    ASSERT_EQ(tests.size(), 1);
    EXPECT_EQ(tests[0], row("h264_qsv", "-global_quality 23") + " ✅ OK");
    EXPECT_EQ(body.last(), "  选用: h264_qsv");
}

TEST_F(EncoderDetect, ExactArgumentListsOfListingSourceAndTestEncode)
{
    StubFfmpeg ff;
    ff.listing(QStringLiteral(" V....D h264_nvenc  NVIDIA NVENC\n"));
    ff.rule("h264_nvenc", "-preset_p1_-bf_0", "ok");
    off_ui([] { return detect_encoder(); });

    const QList<QStringList> calls = ff.calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0], QStringList{"-encoders"});
    const QString src = calls[1].last();
    EXPECT_TRUE(src.endsWith("/enc_src.mp4")) << src.toStdString();
    EXPECT_EQ(calls[1], (QStringList{"-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v",
                                     "libx264", "-pix_fmt", "yuv420p", src}));
    const QString dst = calls[2].last();
    EXPECT_EQ(QFileInfo(dst).fileName(), "enc_test.mp4");
    EXPECT_EQ(QFileInfo(dst).absolutePath(), QFileInfo(src).absolutePath());
    EXPECT_EQ(calls[2], (QStringList{"-y", "-i", src, "-c:v", "h264_nvenc", "-preset", "p1", "-bf", "0", "-c:a",
                                     "copy", "-pix_fmt", "yuv420p", dst}));
    // The working folder is gone after the detection.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(src).absolutePath()));
}

TEST_F(EncoderDetect, PartialNvencFailureThenPassKeepsPassingOptions)
{
    StubFfmpeg ff;
    ff.listing(kListingNvQsv);
    ff.rule("h264_nvenc", "-preset_p1_-bf_0",
            "fail 1\n[h264_nvenc @ 0x1] OpenEncodeSession failed: unsupported device (2)\nConversion failed!\n");
    ff.rule("h264_nvenc", "-bf_0", "ok");

    EXPECT_EQ(nvenc_opts(), (QStringList{"-bf", "0"}));  // before any detection chose NVIDIA
    _reset_encoder_choice_for_tests();
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "h264_nvenc");
    EXPECT_EQ(off_ui([] { return nvenc_opts(); }), (QStringList{"-bf", "0"}));
    EXPECT_EQ(test_encodes(ff), (QStringList{"h264_nvenc -preset p1 -bf 0", "h264_nvenc -bf 0"}));

    const QStringList tests = tests_section(report_body());
    ASSERT_EQ(tests.size(), 2);
    EXPECT_EQ(tests[0], row("h264_nvenc", "-preset p1 -bf 0") +
                            " ❌ rc=1 [h264_nvenc @ 0x1] OpenEncodeSession failed: unsupported device (2) | "
                            "Conversion failed!");
    EXPECT_EQ(tests[1], row("h264_nvenc", "-bf 0") + " ✅ OK");
    EXPECT_TRUE(gpu_fallback_seen().isEmpty());
}

TEST_F(EncoderDetect, NvencPassOnSlowPresetReplacesOptions)
{
    StubFfmpeg ff;
    ff.listing(kListingNvQsv);
    ff.rule("h264_nvenc", "-preset_slow_-bf_0", "ok");
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "h264_nvenc");
    EXPECT_EQ(off_ui([] { return nvenc_opts(); }), (QStringList{"-preset", "slow", "-bf", "0"}));
    // A later detection choosing another encoder keeps them.
    ff.rule("h264_nvenc", "-preset_slow_-bf_0", "fail 1\nError\n");
    ff.rule("h264_qsv", "bare", "ok");
    reset_encoder_cache();
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "h264_qsv");
    EXPECT_EQ(off_ui([] { return nvenc_opts(); }), (QStringList{"-preset", "slow", "-bf", "0"}));
}

TEST_F(EncoderDetect, EveryCandidateFailsGivesLibx264WithReasonsAndHints)
{
    StubFfmpeg ff;
    ff.listing(kListingNvQsv + QStringLiteral(" V..... h264_amf  AMD AMF H.264 Encoder\n"));
    // nvenc: five marker lines -> the last three; exit 0 with an empty file -> fails.
    ff.rule("h264_nvenc", "-preset_p1_-bf_0",
            "fail 234\nCannot load libcuda.so.1\nno marker here\nError one\nerror two\nfailed three\n"
            "Failed four\n   \n");
    ff.rule("h264_nvenc", "-bf_0", "empty");
    // qsv: no marker line -> the last non-blank line, cut to 200 code points.
    ff.rule("h264_qsv", "-global_quality_23", QStringLiteral("fail 3\nfirst line\n") + QString(250, 'x') + "\n\n");
    // amf: runs past its time-out. Every test encode has the same limit, so it
    // is one that a stand-in which only fails cannot reach on a loaded machine.
    ff.rule("h264_amf", "-quality_balanced", "sleep 3600");
    _set_detect_timeouts_for_tests({test_limit_ms(8000), test_limit_ms(15000), test_limit_ms(4000)});

    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "libx264");
    EXPECT_EQ(gpu_fallback_seen(), (QStringList{"h264_nvenc", "h264_qsv", "h264_amf"}));
    EXPECT_EQ(test_encodes(ff).size(), 12);

    const QStringList body = report_body();
    // Listing lines with a marker, trimmed, in order; libx264 is not one.
    EXPECT_EQ(body.mid(0, 5),
              (QStringList{"--- ffmpeg -encoders 里的硬编 ---",
                           "  V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)",
                           "  V..... h264_qsv             H.264 (Intel Quick Sync Video acceleration) (codec h264)",
                           "  V....D hevc_nvenc           NVIDIA NVENC hevc encoder (codec hevc)",
                           "  V..... h264_amf  AMD AMF H.264 Encoder"}));
    EXPECT_EQ(body.mid(5, 5), (QStringList{"", "--- 测试源生成（libx264 320x240 3s）---", "  rc=0 ", "",
                                           "--- 逐个编码器 × 逐组参数 ---"}));
    const QStringList tests = tests_section(body);
    ASSERT_EQ(tests.size(), 13);  // twelve verdicts and one EXC line
    EXPECT_EQ(tests[0], row("h264_nvenc", "-preset p1 -bf 0") + " ❌ rc=234 error two | failed three | Failed four");
    EXPECT_EQ(tests[1], row("h264_nvenc", "-bf 0") + " ❌ rc=0 ");
    EXPECT_EQ(tests[3], row("h264_nvenc", "(裸)") + " ❌ rc=1 [h264_nvenc @ 0x55] No capable devices found");
    EXPECT_EQ(tests[4], row("h264_qsv", "-global_quality 23") + " ❌ rc=3 " + QString(200, 'x'));
    EXPECT_TRUE(tests[8].startsWith(row("h264_amf", "-quality balanced") + " EXC ")) << tests[8].toStdString();
    EXPECT_LE(textform::cp_len(tests[8].mid(tests[8].indexOf(" EXC ") + 5)), 60);
    EXPECT_EQ(tests[9], row("h264_amf", "-quality balanced") + " ❌ rc=? ");
    EXPECT_EQ(tests[12], row("h264_amf", "(裸)") + " ❌ rc=1 [h264_amf @ 0x55] No capable devices found");
    EXPECT_EQ(body.mid(body.size() - 7),
              (QStringList{"", "--- 结论 ---", "  选用: libx264", "  ⇒ 没找到可用硬编。看上面每行的 rc 和报错：",
                           "     · Cannot load libcuda.so.1 / No capable devices ⇒ 没 N 卡或驱动太老",
                           "     · MFX session / mfxSession ⇒ Intel 核显被 BIOS 关了或驱动缺失",
                           "     · AMF ... not found ⇒ A 卡驱动缺 AMF 组件"}));
    EXPECT_EQ(active_proc_count(), 0);  // the timed-out child was ended
}

TEST_F(EncoderDetect, FailedTestSourceMakesEveryTestFail)
{
    StubFfmpeg ff;
    ff.listing(QStringLiteral("h264_qsv\n"));
    ff.source("fail 1\nlavfi missing\n");
    ff.rule("h264_qsv", "-global_quality_23", "ok");  // would pass, but the source is bad
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "libx264");
    EXPECT_EQ(test_encodes(ff).size(), 4);
    const QStringList body = report_body();
    EXPECT_TRUE(body.contains("  rc=1 （测试源都生成失败，后面全部无效）"));
    EXPECT_EQ(gpu_fallback_seen(), QStringList{"h264_qsv"});
}

TEST_F(EncoderDetect, NothingToTestWritesNoReport)
{
    struct Case {
        const char* name;
        QString listing;
        bool source_hangs;
    };
    const Case cases[] = {
        {"no hardware encoder listed", QStringLiteral(" V..... libx264  libx264 H.264\n"), false},
        {"test source runs past its time-out", QStringLiteral("h264_nvenc\n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_encoder_state();
        StubFfmpeg ff;
        ff.listing(c.listing);
        if (c.source_hangs)
            ff.source("sleep 3600");
        // The source's limit: long enough for the stand-in to log its call on
        // a loaded machine, far short of its sleep.
        _set_detect_timeouts_for_tests({test_limit_ms(8000), test_limit_ms(3000), test_limit_ms(15000)});
        EXPECT_EQ(off_ui([] { return detect_encoder(); }), "libx264");
        EXPECT_EQ(encoder_cache(), std::optional<QString>("libx264"));
        EXPECT_GT(_encoder_cache_ts(), 0.0);
        EXPECT_FALSE(QFileInfo::exists(GPU_DIAG_FILE(1)));
        EXPECT_TRUE(gpu_fallback_seen().isEmpty());
        const QList<QStringList> calls = ff.calls();
        if (c.source_hangs) {
            ASSERT_EQ(calls.size(), 2);  // listing and the test source, nothing else
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(calls[1].last()).absolutePath()));  // folder removed
        } else {
            EXPECT_EQ(calls, QList<QStringList>{{"-encoders"}});
        }
    }
}

TEST_F(EncoderDetect, MissingFfmpegGivesCachedLibx264)
{
    ToolHome home;  // no ffmpeg inside; the bare name is not ours to run here
    {
        ScopedEnv path("PATH", home.path().toUtf8());
        EXPECT_EQ(off_ui([] { return detect_encoder(); }), "libx264");
    }
    EXPECT_EQ(encoder_cache(), std::optional<QString>("libx264"));
    EXPECT_FALSE(QFileInfo::exists(GPU_DIAG_FILE(1)));
}

TEST_F(EncoderDetect, StopEndsRegisteredTestEncodeAndCachesNothing)
{
    StubFfmpeg ff;
    ff.listing(QStringLiteral("h264_nvenc\n"));
    ff.rule("h264_nvenc", "-preset_p1_-bf_0", "sleep 60");

    auto fut = std::async(std::launch::async, [] { return detect_encoder(); });
    // The hanging test encode shows up in the registry of running children.
    const auto deadline = std::chrono::steady_clock::now() + test_limit(std::chrono::seconds(20));
    while (active_proc_count() == 0 || test_encodes(ff).isEmpty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    set_abort();
    ASSERT_EQ(fut.wait_for(test_limit(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_EQ(fut.get(), "libx264");
    EXPECT_EQ(active_proc_count(), 0);
    EXPECT_EQ(encoder_cache(), std::nullopt);  // the next caller detects again
    EXPECT_FALSE(QFileInfo::exists(GPU_DIAG_FILE(1)));
    EXPECT_TRUE(gpu_fallback_seen().isEmpty());

    // While the Stop stands nothing is started at all.
    const qsizetype n = ff.calls().size();
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "libx264");
    EXPECT_EQ(ff.calls().size(), n);
    clear_abort();
    ff.rule("h264_nvenc", "-preset_p1_-bf_0", "ok");
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "h264_nvenc");
}

TEST_F(EncoderDetect, ReportRotatesOverDetections)
{
    StubFfmpeg ff;
    ff.listing(QStringLiteral("h264_qsv\n"));
    for (int i = 1; i <= 4; ++i) {
        reset_encoder_cache();
        ff.rule("h264_qsv", "-global_quality_23", i % 2 ? QStringLiteral("ok") : QStringLiteral("fail 1\nError\n"));
        off_ui([] { return detect_encoder(); });
        EXPECT_TRUE(QFileInfo::exists(GPU_DIAG_FILE(1)));
        EXPECT_EQ(QFileInfo::exists(GPU_DIAG_FILE(2)), i >= 2);
        EXPECT_EQ(QFileInfo::exists(GPU_DIAG_FILE(3)), i >= 3);
    }
    // Newest first: detection 4 (qsv failed), 3 (passed), 2 (failed); detection 1 is gone.
    EXPECT_TRUE(lines_of(GPU_DIAG_FILE(1)).contains("  选用: libx264"));
    EXPECT_TRUE(lines_of(GPU_DIAG_FILE(2)).contains("  选用: h264_qsv"));
    EXPECT_TRUE(lines_of(GPU_DIAG_FILE(3)).contains("  选用: libx264"));
}

TEST(ErrorSummary, Rules)
{
    EXPECT_EQ(_error_summary(""), "");
    EXPECT_EQ(_error_summary("\n  \n"), "");
    EXPECT_EQ(_error_summary("a\nlast words  \n\n"), "last words");
    EXPECT_EQ(_error_summary("x Driver y\r\nz\r\n"), "x Driver y");
    // Three marker lines of 120 characters are cut to 280 code points.
    const QString l(117, QChar(0x4e2d));
    const QString s = _error_summary(QString(QStringLiteral("AMF") + l + "\n").repeated(3).toUtf8());
    EXPECT_EQ(textform::cp_len(s), 280);
    // Undecodable bytes do not break it.
    EXPECT_EQ(_error_summary(QByteArray("bad \xff\xfe Invalid arg\n")), QString::fromUtf8("bad \xef\xbf\xbd\xef\xbf\xbd Invalid arg"));
}

// On this machine no hardware encoder works: the choice is libx264 and the
// report tells for every listed candidate why it failed.
TEST_F(EncoderDetect, RealFfmpegChoosesLibx264AndExplainsEachCandidate)
{
    ToolHome home;  // empty resource home: the system's ffmpeg
    ASSERT_EQ(FFMPEG(), "ffmpeg");
    // A busy test machine must not turn a failed candidate into a time-out.
    _set_detect_timeouts_for_tests({test_limit_ms(60000), test_limit_ms(120000), test_limit_ms(120000)});
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "libx264");

    const QStringList all = lines_of(GPU_DIAG_FILE(1));
    ASSERT_GE(all.size(), 5);
    EXPECT_TRUE(all[0].startsWith("=== GPU 诊断 20")) << all[0].toStdString();
    EXPECT_EQ(all[1], "ffmpeg : ffmpeg");
    EXPECT_EQ(all[3], "system : linux");
    const QStringList body = all.mid(5);
    EXPECT_TRUE(body.contains("  rc=0 "));
    const QStringList tests = tests_section(body);
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(30000);
    const QString listing = QString::fromUtf8(run_tool("ffmpeg", {"-encoders"}, rs).out);
    QStringList listed;
    for (const auto& c : detail::VARIANTS())
        if (listing.contains(c.first))
            listed << c.first;
    EXPECT_EQ(gpu_fallback_seen(), listed);
    ASSERT_EQ(tests.size(), 4 * listed.size());
    for (const QString& t : tests) {
        SCOPED_TRACE(t.toStdString());
        const qsizetype at = t.indexOf(QStringLiteral(" ❌ rc="));
        ASSERT_GT(at, 0);
        // A reason after the exit code.
        EXPECT_FALSE(t.mid(at + 6).section(' ', 1).trimmed().isEmpty());
    }
    EXPECT_TRUE(body.contains("  选用: libx264"));
    // The [ENC] line names the failed candidates.
    const QString log = read_text(base_.file("ovx_ui.log"));
    EXPECT_TRUE(log.contains("[ENC] 编码器=libx264")) << log.toStdString();
    if (!listed.isEmpty()) {
        EXPECT_TRUE(log.contains("｜不可用：" + listed.join("、")));
    }
}

}  // namespace
