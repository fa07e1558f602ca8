// Which encoder detect_encoder answers: switched off → forced → cached →
// detected; one detection at a time; the UI thread never waits for one.

#include "encoder_test_util.h"

#include "config/probe_sem.h"
#include "support/test_time.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace ovx;
using namespace ovx::test;

namespace {

// A detection stand-in that counts its runs and can be held until released.
struct FakeDetection {
    std::mutex mu;
    std::condition_variable cv;
    bool hold = false;
    std::atomic<int> runs{0};
    std::atomic<bool> inside{false};
    QString result = QStringLiteral("h264_qsv");

    void install()
    {
        _set_detect_run_for_tests([this] {
            runs.fetch_add(1);
            inside.store(true);
            std::unique_lock lk(mu);
            cv.wait(lk, [this] { return !hold; });
            inside.store(false);
            return DetectOutcome{result, false};
        });
    }
    void release()
    {
        std::lock_guard lk(mu);
        hold = false;
        cv.notify_all();
    }
};

template <class Pred>
bool wait_until(Pred p, int ms = 10000)
{
    return poll_until(p, std::chrono::milliseconds(ms));
}

double now_s()
{
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

class EncoderChoice : public EncoderTest {
protected:
    void SetUp() override
    {
        EncoderTest::SetUp();
        fake_.install();
    }
    void TearDown() override
    {
        fake_.release();  // a failed test must not leave the background detection waiting
        EncoderTest::TearDown();
    }
    QString detect() { return off_ui([] { return detect_encoder(); }); }
    FakeDetection fake_;
};

TEST_F(EncoderChoice, PrecedenceOffThenForcedThenCachedThenDetected)
{
    EXPECT_EQ(detect(), "h264_qsv");  // empty cache: detects
    EXPECT_EQ(fake_.runs, 1);
    EXPECT_EQ(detect(), "h264_qsv");  // cached
    EXPECT_EQ(fake_.runs, 1);

    set_force_encoder(QStringLiteral("h264_nvenc"));
    EXPECT_EQ(encoder_cache(), std::nullopt);
    EXPECT_EQ(detect(), "h264_nvenc");  // forced, untested
    EXPECT_EQ(fake_.runs, 1);

    enc_off();
    EXPECT_EQ(detect(), "libx264");  // switched off beats the forcing
    EXPECT_EQ(forced_encoder(), std::optional<QString>("h264_nvenc"));
    enc_success();
    EXPECT_EQ(detect(), "h264_nvenc");

    set_force_encoder(QStringLiteral("auto"));
    EXPECT_EQ(detect(), "h264_qsv");  // forcing lifted: detects afresh
    EXPECT_EQ(fake_.runs, 2);

    reset_encoder_cache();
    EXPECT_EQ(_encoder_cache_ts(), 0.0);
    EXPECT_EQ(detect(), "h264_qsv");
    EXPECT_EQ(detect(), "h264_qsv");
    EXPECT_EQ(fake_.runs, 3);  // after a reset one detection, then the cache
}

TEST_F(EncoderChoice, ForcingAcceptsExactlyTheFourNames)
{
    struct Case {
        std::optional<QString> arg;
        std::optional<QString> forced;
    };
    const Case cases[] = {
        {QStringLiteral("  h264_qsv \t"), QStringLiteral("h264_qsv")},
        {QStringLiteral("libx264"), QStringLiteral("libx264")},
        {QStringLiteral("h264_amf"), QStringLiteral("h264_amf")},
        {QStringLiteral("H264_QSV"), std::nullopt},
        {QStringLiteral("auto"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {std::nullopt, std::nullopt},
        {QStringLiteral("hevc_nvenc"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg.value_or("<none>").toStdString());
        _set_encoder_cache_for_tests(QStringLiteral("h264_nvenc"), now_s());
        set_force_encoder(QStringLiteral("h264_nvenc"));  // a forcing that the call replaces
        set_force_encoder(c.arg);
        EXPECT_EQ(forced_encoder(), c.forced);
        EXPECT_EQ(encoder_cache(), std::nullopt);  // every call empties the cache
    }
}

TEST_F(EncoderChoice, CachedLibx264AnsweredWithoutDetectionFreshOrOld)
{
    for (double age : {1.0, 31.0, 3600.0}) {
        SCOPED_TRACE(age);
        _set_encoder_cache_for_tests(QStringLiteral("libx264"), now_s() - age);
        EXPECT_EQ(detect(), "libx264");
        EXPECT_EQ(detect_encoder(), "libx264");  // the UI thread too
    }
    EXPECT_EQ(fake_.runs, 0);
}

TEST_F(EncoderChoice, GpuAvailableOnlyForNvencAndQsv)
{
    const std::pair<const char*, bool> cases[] = {
        {"h264_nvenc", true}, {"h264_qsv", true}, {"h264_amf", false}, {"libx264", false}};
    for (const auto& [enc, gpu] : cases) {
        set_force_encoder(QString::fromLatin1(enc));
        EXPECT_EQ(off_ui([] { return gpu_available(); }), gpu) << enc;
        EXPECT_EQ(off_ui([] { return hwaccel_cmd(); }), gpu ? QStringList({"-hwaccel", "auto"}) : QStringList()) << enc;
    }
}

TEST_F(EncoderChoice, TwoCallersWithEmptyCacheShareOneDetection)
{
    fake_.hold = true;
    auto first = std::async(std::launch::async, [] { return detect_encoder(); });
    ASSERT_TRUE(wait_until([&] { return fake_.inside.load(); }));
    auto second = std::async(std::launch::async, [] { return detect_encoder(); });
    ASSERT_TRUE(wait_until([] { return _detect_lock_waiters() == 1; }));  // queued behind the lock
    fake_.release();
    EXPECT_EQ(first.get(), "h264_qsv");
    EXPECT_EQ(second.get(), "h264_qsv");
    EXPECT_EQ(fake_.runs, 1);
    EXPECT_EQ(_detection_count(), 1);
}

TEST_F(EncoderChoice, UiThreadNeverWaitsAndBackgroundDetectionFillsCache)
{
    ASSERT_TRUE(is_main_thread());
    fake_.result = QStringLiteral("h264_nvenc");
    fake_.hold = true;

    const EncoderStatus st = encoder_status();
    EXPECT_FALSE(st.known);
    EXPECT_EQ(st.enc, "unknown");
    EXPECT_FALSE(st.gpu);
    EXPECT_EQ(st.reason, "编码器检测中");
    ASSERT_TRUE(wait_until([&] { return fake_.inside.load(); }));  // the background detection runs

    // Still held: every UI-thread question is answered at once.
    EXPECT_EQ(detect_encoder(), "libx264");
    EXPECT_EQ(hwaccel_cmd(), QStringList());
    EXPECT_EQ(gpu_parallel_hint(), std::nullopt);
    EXPECT_FALSE(encoder_status().known);
    // A forcing takes effect at once, also during a detection.
    set_force_encoder(QStringLiteral("h264_qsv"));
    EXPECT_EQ(detect_encoder(), "h264_qsv");
    set_force_encoder(std::nullopt);

    fake_.release();
    ASSERT_TRUE(detail::wait_encoder_background(10000));
    EXPECT_EQ(fake_.runs, 1);  // repeated UI questions started one detection
    // Its result is stored although the forcing emptied the cache meanwhile.
    EXPECT_EQ(encoder_cache(), std::optional<QString>("h264_nvenc"));
    const EncoderStatus after = encoder_status();
    EXPECT_TRUE(after.known);
    EXPECT_EQ(after.enc, "h264_nvenc");
    EXPECT_TRUE(after.gpu);
    EXPECT_EQ(after.reason, "正常");
    EXPECT_EQ(hwaccel_cmd(), (QStringList{"-hwaccel", "auto"}));
}

}  // namespace
