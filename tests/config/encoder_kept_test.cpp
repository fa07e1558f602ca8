// The encoder choice kept for the machine: a later process takes it without
// test encodes while ffmpeg and the cards are the same, and tests again when
// they changed, after a fallback, or when the kept file is not ours in form.

#include "encoder_test_util.h"

#include "common/app_files.h"
#include "common/json.h"
#include "config/encoder_kept.h"

#include <QDir>

using namespace ovx;
using namespace ovx::test;

namespace {

const QString kListingBoth = QStringLiteral(
    " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
    " V..... h264_qsv             H.264 (Intel Quick Sync Video acceleration) (codec h264)\n");

// What a new process of the program has: nothing in memory, the program
// folder as it was.
void next_process()
{
    // Background work must end before the state is cleared, or a late result could land in the
    // memory of the "new" process. Files are left alone, since the kept choice has to survive this
    // call.
    detail::wait_encoder_background(30000);
    _set_encoder_cache_for_tests(std::nullopt, 0.0);
    _reset_status_for_tests();
    _reset_nvenc_opts_for_tests();
    _reset_fail_state_for_tests();
}

QString detect()
{
    return off_ui([] { return detect_encoder(); });
}

// Counts the runs of ffmpeg other than the encoder listing, which is how a test sees whether
// anything was tested again.
int encodes(const StubFfmpeg& ff)
{
    int n = 0;
    for (const QStringList& c : ff.calls())
        n += c.value(0) != QLatin1String("-encoders") ? 1 : 0;
    return n;
}

// Replaces the machine's fingerprint and the clock with members of the fixture. Both hooks read
// them at each call, so a test changes the machine or the time by assigning a field.
class EncoderKept : public EncoderTest {
protected:
    void SetUp() override
    {
        EncoderTest::SetUp();
        _set_encoder_fingerprint_for_tests([this] {
            EncoderFingerprint f;
            f.digest = fingerprint_;
            f.devices = devices_;
            return f;
        });
        _set_kept_clock_for_tests([this] { return now_; });
    }
    void TearDown() override
    {
        // The base class tears down while the hooks still work. They are removed after that
        // because they capture this and must not outlive the fixture.
        EncoderTest::TearDown();
        _set_encoder_fingerprint_for_tests({});
        _set_kept_clock_for_tests({});
    }

public:
    // Public because the case tables change these fields through an EncoderKept reference, which a
    // derived test class may not do with protected members.
    QByteArray fingerprint_ = "machine-a";
    bool devices_ = false;
    // In seconds; the cases below add hours as multiples of 3600.
    double now_ = 1.7e9;
};

}  // namespace

TEST_F(EncoderKept, ALaterProcessTakesTheChoiceWithoutTestEncodes)
{
    StubFfmpeg ff;
    ff.listing(kListingBoth);
    // The first option set fails and the second passes, so the detection ends with h264_nvenc and
    // "-bf 0". Both the encoder and these options have to come back in the next process.
    ff.rule("h264_nvenc", "-preset_p1_-bf_0", "fail 1\nCannot load libcuda.so.1\n");
    ff.rule("h264_nvenc", "-bf_0", "ok");
    EXPECT_EQ(detect(), "h264_nvenc");
    const int calls = int(ff.calls().size());
    const QString report = read_text(GPU_DIAG_FILE(1));
    ASSERT_TRUE(QFileInfo::exists(KEPT_ENCODER_FILE()));

    next_process();
    ff.rule("h264_nvenc", "-bf_0", "fail 1\nError\n");  // would fail now: nothing runs to see it
    EXPECT_EQ(detect(), "h264_nvenc");
    // The count includes the listing, so not even that was asked for again.
    EXPECT_EQ(ff.calls().size(), calls);
    // next_process() cleared the options in memory, so these come from the kept file.
    EXPECT_EQ(off_ui([] { return nvenc_opts(); }), (QStringList{"-bf", "0"}));
    EXPECT_EQ(_detection_count(), 1);
    // No new report: the one of the detection stays the last.
    EXPECT_EQ(read_text(GPU_DIAG_FILE(1)), report);
    EXPECT_FALSE(QFileInfo::exists(GPU_DIAG_FILE(2)));
    // The encoder line of the new process.
    const QStringList log = lines_of(UI_LOG_FILE());
    ASSERT_EQ(log.filter("[ENC]").size(), 2);
    EXPECT_TRUE(log.filter("[ENC]").last().endsWith("[ENC] 编码器=h264_nvenc"));
}

TEST_F(EncoderKept, TheFailedEncodersOfTheKeptDetectionNameTheEncoderLine)
{
    StubFfmpeg ff;
    ff.listing(kListingBoth);  // no rule passes: every test fails
    EXPECT_EQ(detect(), "libx264");
    next_process();
    EXPECT_EQ(detect(), "libx264");
    // No test ran in this process; the names were restored together with the choice.
    EXPECT_EQ(gpu_fallback_seen(), (QStringList{"h264_nvenc", "h264_qsv"}));
    EXPECT_TRUE(lines_of(UI_LOG_FILE()).last().endsWith("[ENC] 编码器=libx264｜不可用：h264_nvenc、h264_qsv"));
    EXPECT_EQ(_detection_count(), 1);
}

TEST_F(EncoderKept, WhatMakesTheNextProcessTestAgain)
{
    struct Case {
        const char* name;
        std::function<void(EncoderKept&)> change;
        bool devices;
        bool detects;
    };
    // A kept libx264 expires only when cards are present: 23 hours are 82800 seconds, under the
    // 86400 of a day, and 25 hours are 90000, over it. Without cards even 30 days change nothing.
    const Case cases[] = {
        {"nothing changed", [](EncoderKept&) {}, false, false},
        {"ffmpeg or a card changed", [](EncoderKept& t) { t.fingerprint_ = "machine-b"; }, false, true},
        {"a batch fell back", [](EncoderKept&) { reset_encoder_cache(); }, false, true},
        {"libx264 beside cards, within a day", [](EncoderKept& t) { t.now_ += 23 * 3600; }, true, false},
        {"libx264 beside cards, a day later", [](EncoderKept& t) { t.now_ += 25 * 3600; }, true, true},
        {"libx264 without cards, a month later", [](EncoderKept& t) { t.now_ += 30 * 86400; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_encoder_state();
        fingerprint_ = "machine-a";
        devices_ = c.devices;
        now_ = 1.7e9;
        StubFfmpeg ff;
        ff.listing(kListingBoth);
        EXPECT_EQ(detect(), "libx264");
        const int before = encodes(ff);
        next_process();
        // Applied after next_process(), so reset_encoder_cache() finds nothing in memory and has
        // to reach the kept choice itself.
        c.change(*this);
        EXPECT_EQ(detect(), "libx264");
        // The answer is libx264 either way; only the number of test encodes shows whether a
        // detection took place.
        EXPECT_EQ(encodes(ff) > before, c.detects);
    }
}

TEST_F(EncoderKept, OnlyASureAnswerIsKept)
{
    struct Case {
        const char* name;
        std::function<void(StubFfmpeg&)> set_up;
    };
    // Neither case says anything about the encoders themselves. libx264 serves this process, but
    // keeping it would carry a passing failure into later ones.
    const Case cases[] = {
        {"the test source failed", [](StubFfmpeg& ff) { ff.source("fail 1\nError\n"); }},
        {"the listing timed out", [](StubFfmpeg& ff) {
             ff.listing_sleep(5);
             _set_detect_timeouts_for_tests({300, 15000, 15000});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_encoder_state();
        StubFfmpeg ff;
        ff.listing(kListingBoth);
        c.set_up(ff);
        EXPECT_EQ(detect(), "libx264");
        EXPECT_FALSE(QFileInfo::exists(KEPT_ENCODER_FILE()));
    }
}

TEST_F(EncoderKept, AKeptFileOfAnotherFormIsNoChoice)
{
    // Options outside the test table would reach every NVIDIA encode.
    const char* bad[] = {
        R"({"fingerprint":"machine-a","enc":"h264_nvenc","nvenc_opts":["-vf","movie=x"],"unavailable":[],"detected_at":1.7e9})",
        R"({"fingerprint":"machine-a","enc":"mpeg4","nvenc_opts":["-bf","0"],"unavailable":[],"detected_at":1.7e9})",
        R"({"fingerprint":"machine-a","enc":"h264_qsv","nvenc_opts":["-bf","0"],"unavailable":["x"],"detected_at":1.7e9})",
        R"([1,2])",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        reset_encoder_state();
        StubFfmpeg ff;
        ff.listing(kListingBoth);
        ff.rule("h264_qsv", "-global_quality_23", "ok");
        write_text(KEPT_ENCODER_FILE(), QString::fromUtf8(text));
        EXPECT_EQ(detect(), "h264_qsv");
        // The third text names h264_qsv itself, so the answer alone would not show that it was
        // refused; the count does.
        EXPECT_EQ(_detection_count(), 1);
        EXPECT_EQ(off_ui([] { return nvenc_opts(); }), (QStringList{"-bf", "0"}));
        // What it held was copied aside before the detection's answer replaced it.
        int copies = 0;
        // Comparing the text counts only the copy of this round, even if copies of other rounds
        // lie in the folder.
        for (const QString& n :
             QDir(base_dir()).entryList({QStringLiteral("encoder_choice.json.unreadable-*")}, QDir::Files))
            copies += read_text(QDir(base_dir()).filePath(n)) == QString::fromUtf8(text) ? 1 : 0;
        EXPECT_EQ(copies, 1);
        EXPECT_EQ(Json::parse(read_all(KEPT_ENCODER_FILE()).toStdString())["enc"], "h264_qsv");
    }
}

// Uses no EncoderKept fixture, so the real fingerprint is computed here and not the replaced one.
TEST(EncoderFingerprintOfTheMachine, FollowsTheFfmpegProgram)
{
    StubFfmpeg ff;
    const EncoderFingerprint a = encoder_fingerprint();
    EXPECT_EQ(encoder_fingerprint().digest, a.digest);
    ASSERT_FALSE(a.lines.isEmpty());
    EXPECT_TRUE(a.lines[0].contains(ff.path())) << a.lines[0].toStdString();
    // The path stays the same and only the content grows, so the digest must depend on more than
    // where the program lies.
    write_text(ff.path(), QString::fromUtf8(kStubFfmpeg) + "\n# another build\n", true);
    EXPECT_NE(encoder_fingerprint().digest, a.digest);
}
