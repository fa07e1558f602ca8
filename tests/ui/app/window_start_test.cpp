// The program's own start: the window is built and painted before its cards
// are read, the list fills in right after, and today's "_dedup_cache" folders
// of the cards go in the background.
#include "common/app_files.h"
#include "common/formatting.h"
#include "common/values.h"
#include "ui/app/app_access.h"
#include "support/json_text.h"
#include "support/test_time.h"
#include "ui/app/window_fixture.h"
#include "ui/cards/card_list_item.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace ovx;
using namespace ovx::test;

namespace {

bool pump_until(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer until(test_limit_ms(ms));
    while (!done() && !until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A program folder with `count` cards, the second writing into `out`; the
// card at `no_uid` (if any) has no identity yet.
struct StartFolder {
    explicit StartFolder(int count = 3, int no_uid = -1) : prev(base_dir())
    {
        set_base_dir(dir.path());
        HalvaneApp::seams = {};
        HalvaneApp::seams.encoder_status = quick_cpu_status;
        HalvaneApp::seams.cpu_counts = [] { return platform::CpuCounts{8, 16}; };
        install_soft_dialogs();
        Json cards = Json::array();
        for (int i = 0; i < count; ++i) {
            Json c = J(R"({"uid": "", "product": "", "dedup_mode": "direct", "tracks": []})");
            if (i != no_uid)
                c["uid"] = QStringLiteral("%1").arg(i + 1, 32, 16, QLatin1Char('0')).toStdString();
            c["product"] = QStringLiteral("货%1").arg(i).toStdString();
            if (i == 1)
                c["out_dir"] = u8(out.path());
            cards.push_back(std::move(c));
        }
        cards_text = json_dump_bytes(cards, JsonStyle::compact());
        dir.write("halvane_cards.json", cards_text);
    }
    ~StartFolder()
    {
        HalvaneApp::seams = {};
        set_base_dir(prev);
    }
    TempDir dir;
    TempDir out;
    QString prev;
    QByteArray cards_text;
};

}  // namespace

TEST(WindowStart, CardsLoadAfterTheFirstPaint)
{
    StartFolder f;
    // A file in the "_dedup_cache" of the card's batch folder of a day.
    auto cache_file = [&](const QDate& day) {
        const QString dir = QDir(_batch_dir_of(f.out.path(), QStringLiteral("货1"), {}, day)).filePath("_dedup_cache");
        QDir().mkpath(dir);
        QFile file(QDir(dir).filePath("x.bin"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return file.fileName();
    };
    const QString today = cache_file(QDate::currentDate());
    const QString older = cache_file(QDate::currentDate().addDays(-1));

    HalvaneApp w(HalvaneApp::CardLoad::after_first_paint);
    auto& st = AppAccess::state(w);
    // Built, not yet painted: no card read, no editor, nothing saved.
    EXPECT_TRUE(st.list.items.isEmpty());
    EXPECT_TRUE(st.cards.card_widgets.isEmpty());
    w.save_cards(true);
    EXPECT_EQ(read_all(f.dir.file("halvane_cards.json")), f.cards_text);
    EXPECT_TRUE(QFileInfo::exists(today));

    w.resize(1280, 800);
    w.show();
    ASSERT_TRUE(pump_until([&] { return st.list.items.size() == 3; }));
    ASSERT_TRUE(st.list.items[0]->editor());  // the first card opens, as at any load
    EXPECT_EQ(st.list.selected_card, st.list.items[0]->editor());
    EXPECT_FALSE(st.list.items[1]->editor());
    EXPECT_TRUE(st.list.items[1]->pending_data());
    EXPECT_EQ(read_all(f.dir.file("halvane_cards.json")), f.cards_text);  // read, not rewritten

    const QString log = QString::fromUtf8(read_all(UI_LOG_FILE()));
    const qsizetype shown = log.indexOf("[启动] 主窗已显示（CPU ");
    const qsizetype loaded = log.indexOf("[启动] 卡片已载入 3 张（CPU ");
    EXPECT_GE(shown, 0) << log.toStdString();
    EXPECT_GT(loaded, shown) << log.toStdString();

    // Today's cache folder of the card goes; an older day's stays.
    EXPECT_TRUE(pump_until([&] { return !QFileInfo::exists(QFileInfo(today).path()); }));
    EXPECT_TRUE(QFileInfo::exists(older));
}

TEST(WindowStart, AWindowNeverPaintedLoadsItsCardsAllTheSame)
{
    StartFolder f;
    HalvaneApp w(HalvaneApp::CardLoad::after_first_paint);
    auto& st = AppAccess::state(w);
    EXPECT_TRUE(st.list.items.isEmpty());
    EXPECT_TRUE(pump_until([&] { return st.list.items.size() == 3; }));
}

TEST(WindowStart, ManyCardsFillTheListInStepsAndOnlyTheWholeListIsSaved)
{
    constexpr int kCards = 1200;
    StartFolder f(kCards, 700);
    HalvaneApp w(HalvaneApp::CardLoad::after_first_paint);
    auto& st = AppAccess::state(w);

    // Between two steps of the load the window answers events: a save asked
    // for then writes nothing, as during any load.
    struct PartWatch : QObject {
        std::function<void()> look;
        bool eventFilter(QObject*, QEvent*) override
        {
            if (look)
                look();
            return false;
        }
    } watch;
    bool seen_part = false;
    QByteArray file_meanwhile;
    watch.look = [&] {
        const qsizetype n = st.list.items.size();
        if (seen_part || n == 0 || n == kCards)
            return;
        seen_part = true;
        w.save_cards(true);
        w._save_cards_now();
        card_store().wait_writers(std::chrono::seconds(10));
        file_meanwhile = read_all(f.dir.file("halvane_cards.json"));
    };
    qApp->installEventFilter(&watch);
    w.resize(1280, 800);
    w.show();
    const bool loaded = pump_until(
        [&] { return QString::fromUtf8(read_all(UI_LOG_FILE())).contains("[启动] 卡片已载入"); }, 60000);
    qApp->removeEventFilter(&watch);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(seen_part);
    EXPECT_EQ(file_meanwhile, f.cards_text);

    ASSERT_EQ(st.list.items.size(), kCards);
    EXPECT_TRUE(st.list.items[0]->editor());
    EXPECT_EQ(st.list.selected_card, st.list.items[0]->editor());
    for (int i : {1, 499, 500, 700, kCards - 1}) {
        ASSERT_TRUE(st.list.items[i]->pending_data()) << i;
        EXPECT_EQ(str_of(model::CardView(*st.list.items[i]->pending_data()).product_value()),
                  QStringLiteral("货%1").arg(i));
    }
    // The identity given at the load is saved at once, with the whole list
    // (by the store's writer, which may still be at it when the load's line
    // is written).
    Json saved;
    EXPECT_TRUE(pump_until([&] {
        card_store().wait_writers(std::chrono::seconds(10));
        saved = Json::parse(read_all(f.dir.file("halvane_cards.json")).toStdString(), nullptr, false);
        return saved.is_array() && saved.size() == std::size_t(kCards) && !str_of(saved[700]["uid"]).isEmpty();
    }));
    ASSERT_EQ(saved.size(), std::size_t(kCards));
    EXPECT_FALSE(str_of(saved[700]["uid"]).isEmpty());
    EXPECT_EQ(saved[700]["uid"], (*st.list.items[700]->pending_data())["uid"]);
}
