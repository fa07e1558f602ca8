// The encoder chip and its background reading; the account chip.
#include "ui/app/window_fixture.h"
#include "ui/app/app_access.h"

#include "common/threads.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QKeySequence>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

using namespace ovx;
using test::spin;
using test::WindowFixture;

namespace {

EncoderStatus status(bool gpu, bool degraded)
{
    EncoderStatus s;
    s.gpu = gpu;
    s.degraded = degraded;
    s.enc = gpu ? QStringLiteral("h264_nvenc") : QStringLiteral("libx264");
    return s;
}

// A reading that blocks until released, and tells when it has returned.
struct ReaderGate {
    std::atomic<bool> open{false};
    std::atomic<bool> returned{false};
    std::function<EncoderStatus()> reader(EncoderStatus st)
    {
        return [this, st] {
            while (!open)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            returned = true;
            return st;
        };
    }
    void wait_returned() { EXPECT_TRUE(test::poll_until([this] { return returned.load(); }, std::chrono::seconds(30))); }
};

// A stored login of "小林" in the generation client's folder; its path.
QString stored_login()
{
    const QString token = QDir(video_data_dir()).filePath(QStringLiteral("token.json"));
    QDir().mkpath(QFileInfo(token).absolutePath());
    QFile t(token);
    EXPECT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(R"({"token": "tk-1", "username": "小林", "auto_login": true})");
    return token;
}

}  // namespace

TEST(EncoderChip, ShowsEachStatus)
{
    WindowFixture f;
    auto* chip = f.find<QLabel>("lbl_enc_state");
    ASSERT_TRUE(chip);
    struct Case {
        EncoderStatus st;
        const char* text;
        const char* qss;
    };
    const Case cases[] = {
        {status(true, false), "● GPU", "color: #1f6f5c; font-size: 11px;"},
        {status(true, true), "● GPU", "color: #1f6f5c; font-size: 11px;"},
        {status(false, true), "● CPU↓", "color: #9a6a1a; font-size: 11px;"},
        {EncoderStatus{}, "● CPU", "color: #6b675c; font-size: 11px;"},
    };
    for (const Case& c : cases) {
        chip->setToolTip("当前实际使用的编码器");
        f.win->_apply_enc_chip(c.st);
        EXPECT_EQ(chip->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(chip->styleSheet(), QString::fromUtf8(c.qss));
        EXPECT_EQ(chip->toolTip(), "");
    }
    // A status that is not known yet, or a failing reading, leaves the chip.
    EncoderStatus unknown;
    unknown.known = false;
    f.win->_apply_enc_chip(unknown);
    EXPECT_EQ(chip->text(), "● CPU");
    HalvaneApp::seams.encoder_status = []() -> EncoderStatus { throw std::runtime_error("no reading"); };
    f.win->_apply_enc_chip();
    EXPECT_EQ(chip->text(), "● CPU");
    HalvaneApp::seams.encoder_status = [] { return status(true, false); };
    f.win->_apply_enc_chip();
    EXPECT_EQ(chip->text(), "● GPU");
}

TEST(EncoderChip, FirstReadingRunsInTheBackgroundAndIsPolled)
{
    WindowFixture f({}, [] { HalvaneApp::seams.encoder_status = [] { return status(true, false); }; });
    auto* chip = f.find<QLabel>("lbl_enc_state");
    EXPECT_EQ(chip->text(), "待检测");
    spin(1000);  // the reading starts 1.2 s after the bar was built
    EXPECT_EQ(chip->text(), "待检测");
    EXPECT_TRUE(test::spin_until([&] { return chip->text() == "● GPU"; }));
    EXPECT_GT(AppAccess::state(*f.win).chips.enc_poll_left, 0);  // the first poll found it
}

// A reading slower than the ten polls, or one that fails, leaves "待检测"; a
// result that arrives after the polls ran out is not shown. Two windows start
// their readings together: one reading blocks, the other fails.
TEST(EncoderChip, SlowOrFailingReadingLeavesTheChip)
{
    ReaderGate gate;
    std::atomic<int> calls{0};
    auto reader = [&]() -> EncoderStatus {
        if (calls++ == 0)
            return gate.reader(status(true, false))();
        throw std::runtime_error("ffmpeg missing");
    };
    WindowFixture a({}, [&] { HalvaneApp::seams.encoder_status = reader; });
    WindowFixture b({}, [&] { HalvaneApp::seams.encoder_status = reader; });
    // Both readings started and every poll of both windows ran.
    EXPECT_TRUE(test::spin_until([&] {
        return calls == 2 && AppAccess::state(*a.win).chips.enc_poll_left == 0 &&
               AppAccess::state(*b.win).chips.enc_poll_left == 0;
    }));
    EXPECT_EQ(calls, 2);
    for (WindowFixture* f : {&a, &b}) {
        EXPECT_EQ(AppAccess::state(*f->win).chips.enc_poll_left, 0);
        EXPECT_EQ(f->find<QLabel>("lbl_enc_state")->text(), "待检测");
    }
    gate.open = true;
    gate.wait_returned();
    spin(600);
    for (WindowFixture* f : {&a, &b})
        EXPECT_EQ(f->find<QLabel>("lbl_enc_state")->text(), "待检测");
}

// The window goes while its reading still runs: the reading finishes into
// its own shared state and nothing touches the window.
TEST(EncoderChip, WindowDeletedWhileReading)
{
    ReaderGate gate;
    {
        WindowFixture f;
        HalvaneApp::seams.encoder_status = gate.reader(status(false, false));
        f.win->_detect_enc_in_bg();
        spin(450);  // one poll has run and found nothing
        f.win.reset();
    }
    gate.open = true;
    gate.wait_returned();
    spin(900);  // any poll that outlived the window would run now
    EXPECT_TRUE(gate.returned);
}

TEST(AccountChip, CaptionLookAndRefreshes)
{
    QString caption = "👤 未登录 · 点击登录 ▾";
    bool fail = false;
    WindowFixture f({}, [&] {
        HalvaneApp::seams.chip_text = [&] {
            if (fail)
                throw std::runtime_error("store unreadable");
            return caption;
        };
    });
    auto* chip = f.find<QPushButton>("btn_acct_chip");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->text(), "👤 未登录 · 点击登录 ▾");
    EXPECT_EQ(chip->height(), 32);
    EXPECT_EQ(chip->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(chip->styleSheet(),
              "QPushButton { text-align: left; padding-left: 10px; font-size: 12px; border: 1px solid #dcd3ba; "
              "border-radius: 8px; background: #fdfcf6; color: #2c2a24; }QPushButton:hover { border-color: #1f6f5c; }");

    caption = "👤 小林 · 12.5 积分 ▾";
    f.win->_refresh_acct_chip();
    f.win->_refresh_acct_chip();
    EXPECT_EQ(chip->text(), "👤 小林 · 12.5 积分 ▾");

    // A name's "&" shows as itself: no keyboard mnemonic is made of it.
    caption = "👤 A&B <h1>x</h1> ▾";
    f.win->_refresh_acct_chip();
    EXPECT_EQ(chip->text(), "👤 A&&B <h1>x</h1> ▾");
    EXPECT_TRUE(QKeySequence::mnemonic(chip->text()).isEmpty());
    caption = "👤 小林 · 12.5 积分 ▾";
    f.win->_refresh_acct_chip();

    // A failing caption leaves the old one; the timer goes on.
    fail = true;
    caption = "never shown";
    f.win->_tick_acct_chip();
    EXPECT_EQ(chip->text(), "👤 小林 · 12.5 积分 ▾");
    QTimer* timer = AppAccess::state(*f.win).chips.chip_timer;
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 30000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->parent(), f.win.get());
}

// The tick reads the account's files on a thread of its own and shows what
// that read gave; a named pipe in the token's place reads as logged out at
// once (its open would wait for a writer).
TEST(AccountChip, TheTickReadsTheTokenOffTheWindowThread)
{
    WindowFixture f;
    auto* chip = f.find<QPushButton>("btn_acct_chip");
    ASSERT_TRUE(chip);
    const QString token = stored_login();
    f.win->_tick_acct_chip();
    EXPECT_TRUE(test::spin_until_limit([&] { return chip->text() == QStringLiteral("👤 小林 ▾"); },
                                       std::chrono::seconds(20)))
        << chip->text().toStdString();
    // One read at a time: a tick while one runs leaves it to that read.
    ASSERT_TRUE(test::spin_until_limit([&] { return !AppAccess::state(*f.win).chips.acct_reading; },
                                       std::chrono::seconds(20)));

    ASSERT_TRUE(QFile::remove(token));
    ASSERT_EQ(::mkfifo(QFile::encodeName(token).constData(), 0600), 0);
    f.win->_tick_acct_chip();
    EXPECT_TRUE(test::spin_until_limit([&] { return chip->text() == QStringLiteral("👤 未登录 · 点击登录 ▾"); },
                                       std::chrono::seconds(20)))
        << chip->text().toStdString();
    EXPECT_TRUE(test::spin_until_limit([&] { return !AppAccess::state(*f.win).chips.acct_reading; },
                                       std::chrono::seconds(20)));
    EXPECT_FALSE(QFileInfo(token).isFile());  // the pipe is left where it is
}

// A caption set at once (a login, the page's fresh balance) while the tick's
// read runs is newer than what that read found: the read's late answer does
// not put the old balance back.
TEST(AccountChip, ATicksOlderReadingYieldsToACaptionSetMeanwhile)
{
    WindowFixture f;
    auto* chip = f.find<QPushButton>("btn_acct_chip");
    ASSERT_TRUE(chip);
    stored_login();
    set_cached_balance(100);
    f.win->_tick_acct_chip();
    // The read is over (its thread gone) and its answer waits for the loop.
    const auto reading = [] {
        for (const LiveThread& t : live_threads())
            if (t.name == QStringLiteral("ovx-acct-chip"))
                return true;
        return false;
    };
    // Polled without the event loop, so the answer stays queued.
    ASSERT_TRUE(test::poll_until([&] { return !reading(); }, std::chrono::seconds(20)));
    set_cached_balance(80);
    f.win->_refresh_acct_chip();
    EXPECT_EQ(chip->text(), QStringLiteral("👤 小林 · 80 积分 ▾"));
    ASSERT_TRUE(test::spin_until_limit([&] { return !AppAccess::state(*f.win).chips.acct_reading; },
                                       std::chrono::seconds(20)));
    EXPECT_EQ(chip->text(), QStringLiteral("👤 小林 · 80 积分 ▾"));
    set_cached_balance(std::nullopt);
}

TEST(AccountChip, ClickOpensTheMenuOnTheChip)
{
    QWidget* got_parent = nullptr;
    QPushButton* got_chip = nullptr;
    QString got_version;
    WindowFixture f({}, [&] {
        HalvaneApp::seams.acct_menu = [&](QWidget* parent, QPushButton* chip, const QString& version) {
            got_parent = parent;
            got_chip = chip;
            got_version = version;
        };
    });
    auto* chip = f.find<QPushButton>("btn_acct_chip");
    const int refreshes = AppAccess::state(*f.win).chips.acct_refreshes;
    chip->click();
    EXPECT_EQ(AppAccess::state(*f.win).chips.acct_refreshes, refreshes + 1);  // what the menu changed shows at once
    EXPECT_EQ(got_parent, f.win.get());
    EXPECT_EQ(got_chip, chip);
    EXPECT_EQ(got_version, "0.1.4.7");
}
