// A real batch (stand-in media tools) whose records stop going in, as the
// window shows it: the program folder's disk refuses every write after the
// second output (an injected failure). A card run alone and a run of all
// cards end with the records cause on the end box, the card's status, the
// notice line and the history entry; a later card of the batch does not
// start; the launch weighs the program folder's drive; a history entry the
// disk refused is said and written once there is room.
#include "card_window_fixture.h"
#include "ui/app/app_access.h"
#include "window_fixture.h"

#include "common/atomic_file.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_support.h"
#include "history/history_store.h"
#include "session/run/batch_copy.h"
#include "session/settings_keys.h"
#include "support/test_time.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/run/batch_card.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <optional>

namespace ovx::test {
namespace {

class RecordsRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        HalvaneApp::seams = {};
        HalvaneApp::seams.encoder_status = quick_cpu_status;
        HalvaneApp::seams.cpu_counts = [] { return platform::CpuCounts{8, 16}; };
        // A real worker on stand-in media tools; its records go to the
        // process's stores, in their own folder.
        HalvaneApp::seams.make_worker = [this](Json t, long long n, QString out, mix::MixWorkerOptions o) {
            ++made;
            o.parallel = 1;
            auto* w = new mix::MixWorker(std::move(t), n, std::move(out), std::move(o));
            w->set_seams(tools.seams());
            return w;
        };
        HalvaneApp::seams.disk_free = [this](const QString& folder) -> std::optional<quint64> {
            if (folder == base_dir() && home_free)
                return home_free;
            return quint64(50) << 30;
        };
        HalvaneApp::seams.run_box = [this](QMessageBox& box) -> std::optional<int> {
            boxes << box.windowTitle();
            box_mains << box.text();
            box_texts << box.informativeText();
            // The pre-check's question is answered "继续运行".
            if (QAbstractButton* go = box.button(QMessageBox::Yes))
                go->click();
            return int(QMessageBox::Ok);
        };
        HalvaneApp::seams.add_history = [this](const QString& key, const Json& e) { hist[key].push_back(e); };
        cw.start();
        HalvaneApp::card_seams.make_editor = {};  // real card editors
        out_root = cw.base.file(QStringLiteral("out"));
        clear_abort();
        records_dir = QFileInfo(mix::combo_history().day_path()).absolutePath();
        ASSERT_TRUE(QDir().mkpath(records_dir));
        // The disk fills once the second output is recorded.
        tools.join_hook = [this](const mix::JoinCall&, int n) {
            if (n == fill_at) {
                EXPECT_TRUE(wait_until([&] { return published() == fill_at - 1; }));
                full.emplace(records_dir);
            }
            return true;
        };
    }
    void TearDown() override
    {
        wait_idle();
        full.reset();
        mix::combo_history().finish_batch();
        HalvaneApp::seams = {};
        clear_abort();
    }

    CardWidget* add_card(const QString& product, const char* mode = "direct", int clips = 3)
    {
        Json c = make_card(QStringLiteral("u-") + product, product, cw.base.file(QStringLiteral("src")), 2, clips);
        // The clips stand on disk, and the analysis finds them all of one
        // kind.
        Json ok = tools.analysis.is_object() ? tools.analysis["ok_clips"] : Json::object();
        for (const Json& t : c["tracks"])
            for (const Json& clip : t["clips"]) {
                const QString p = qs(clip.get<std::string>());
                QDir().mkpath(QFileInfo(p).path());
                QFile f(p);
                f.open(QIODevice::WriteOnly);
                f.write("clip");
                ok[clip.get<std::string>()] = true;
            }
        tools.analysis = Json{{"total", ok.size()}, {"same", ok.size()}, {"ok_clips", ok}, {"copy_ok", ok}};
        c["dedup_mode"] = mode;
        c["count"] = 6;
        c["out_dir"] = u8(out_root);
        CardListItem* it = cw.w()._append_card(std::make_shared<Json>(c));
        return qobject_cast<CardWidget*>(it->editor());
    }
    CardListItem* item_of(QWidget* w)
    {
        for (CardListItem* it : cw.items())
            if (it->editor() == w)
                return it;
        return nullptr;
    }
    BatchCardPtr batch_card(CardWidget* w)
    {
        return std::make_shared<BatchCard>(batch_working_copy(w->data()), w->card(), out_root, item_of(w));
    }
    void wait_idle(int ms = 30000)
    {
        RunQueue& q = AppAccess::run_queue(cw.w());
        QDeadlineTimer until(test_limit_ms(ms));
        while ((q.has_workers() || q.batch_mode()) && !until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        spin(20);
    }
    // Outputs published below the output root, and those the history records.
    int published() const
    {
        int n = 0;
        QDirIterator it(out_root, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }
    int recorded() const
    {
        int n = 0;
        for (const mix::ComboRecord& r : mix::combo_history().load_combo_records())
            n += r.d.startsWith(out_root);
        return n;
    }
    QString status(CardWidget* w) { return w->status_label()->text(); }
    QString notice() { return cw.w().findChild<QLabel*>(QStringLiteral("lbl_notice"))->text(); }
    Json history(const QString& key) { return hist.contains(key) ? hist[key] : Json::array(); }

    CardWindow cw;
    StubTools tools;
    QString out_root, records_dir;
    int fill_at = 3;
    std::optional<ScopedFolderFault> full;
    std::optional<quint64> home_free;
    QMap<QString, Json> hist;
    QStringList boxes, box_mains, box_texts;
    int made = 0;
};

const QString kCause = QStringLiteral("记录写不进去：程序文件夹所在的磁盘满了（只剩 ");

TEST_F(RecordsRun, ACardAloneEndsWithTheRecordsCauseEverywhere)
{
    CardWidget* w = add_card(QStringLiteral("Alone"));
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();

    EXPECT_EQ(published(), 2) << "no output after the records stopped going in";
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("⚠ 完成 2 条 · ") + kCause)) << status(w).toStdString();
    EXPECT_TRUE(status(w).contains(QStringLiteral("，本批已停止 · 用时 "))) << status(w).toStdString();
    EXPECT_FALSE(status(w).contains(QStringLiteral("✅")));
    EXPECT_EQ(notice(), status(w));
    ASSERT_EQ(boxes, QStringList{QStringLiteral("记录写不进去")});
    EXPECT_TRUE(box_mains[0].contains(QStringLiteral("出了 2 条后停了"))) << box_mains[0].toStdString();
    EXPECT_TRUE(box_texts[0].startsWith(QStringLiteral("原因：") + kCause)) << box_texts[0].toStdString();
    EXPECT_TRUE(box_texts[0].contains(QStringLiteral("清理这个盘"))) << box_texts[0].toStdString();
    const Json h = history(QStringLiteral("Alone"));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]["count"], 2);
    EXPECT_TRUE(qs(h[0]["err"].get<std::string>()).startsWith(kCause)) << h[0]["err"].get<std::string>();

    // Room again: the next run writes what was kept first, and every output
    // below the root has its record.
    full.reset();
    fill_at = 0;
    boxes.clear();
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("完成 "))) << status(w).toStdString();
    EXPECT_EQ(recorded(), published());
}

TEST_F(RecordsRun, ARunOfAllCardsStartsNoFurtherCardWhileRecordsCannotBeWritten)
{
    CardWidget* first = add_card(QStringLiteral("First"));
    CardWidget* second = add_card(QStringLiteral("Second"));
    RunQueue& q = AppAccess::run_queue(cw.w());
    q.begin_batch(false);
    q.set_queued_cards({batch_card(first), batch_card(second)});
    Q_EMIT q.next_card_due();
    wait_idle();

    EXPECT_EQ(made, 1) << "no worker for the second card";
    EXPECT_TRUE(status(first).startsWith(QStringLiteral("完成 2/6 条 · ") + kCause)) << status(first).toStdString();
    EXPECT_TRUE(status(second).startsWith(QStringLiteral("失败：") + kCause)) << status(second).toStdString();
    EXPECT_TRUE(status(second).endsWith(QStringLiteral(" · 没有开跑"))) << status(second).toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << "a run of all cards shows no box";
    EXPECT_TRUE(notice().startsWith(QStringLiteral("批次结束 · ") + kCause)) << notice().toStdString();
    EXPECT_TRUE(notice().contains(QStringLiteral("：后面的卡没有开跑"))) << notice().toStdString();
    for (const char* key : {"First", "Second"}) {
        const Json h = history(QString::fromLatin1(key));
        ASSERT_EQ(h.size(), 1u) << key;
        EXPECT_TRUE(qs(h[0]["err"].get<std::string>()).startsWith(kCause)) << h[0]["err"].get<std::string>();
    }

    // Room again: the next batch records what was kept before it draws.
    full.reset();
    fill_at = 0;
    q.begin_batch(false);
    q.set_queued_cards({batch_card(second)});
    Q_EMIT q.next_card_due();
    wait_idle();
    EXPECT_TRUE(status(second).startsWith(QStringLiteral("完成 6/6 条 · 用时 "))) << status(second).toStdString();
    EXPECT_EQ(recorded(), published());
}

// A dedup card whose music folder was moved away before the start (a disk
// not plugged in): a run of all cards says so before it starts (the
// pre-check's question) and the card's batch is made without music; its end
// says so (status, list entry, history), and so does the run's end, never
// "全部完成 ✅". A timed plan's run, silent, ends the same. A card beside it
// with nothing missing ends as usual. (A card run alone gets the same end
// from the same value: worker_run_test.)
TEST_F(RecordsRun, MusicMovedAwayBeforeARunOfAllCardsIsSaidBeforeAndAtEveryEnd)
{
    fill_at = 0;
    AppState& st = AppAccess::state(cw.w());
    st.settings.values.final_out_root = out_root;
    const QString songs = cw.base.file(QStringLiteral("usb/songs"));
    ASSERT_TRUE(QDir().mkpath(songs));
    {
        QFile song(songs + QStringLiteral("/night.mp3"));
        ASSERT_TRUE(song.open(QIODevice::WriteOnly));
        song.write("x");
    }
    st.run.global_dedup_params["final"]["bgm_enable"] = true;
    st.run.global_dedup_params["final"]["bgm_dir"] = u8(songs);
    ASSERT_TRUE(QDir().rename(songs, cw.base.file(QStringLiteral("usb/moved"))));
    // The stored tracks run as they are.
    HalvaneApp::seams.scan = [](const QString&, const QSet<QString>&) { return Json::array(); };
    const QString without = QStringLiteral("找不到 BGM，这批出片没有背景音");
    // Room for two runs of 6 in one folder.
    CardWidget* quiet = add_card(QStringLiteral("Quiet"), "final", 4);
    CardWidget* plain = add_card(QStringLiteral("Plain"), "direct", 4);
    const QString over = QStringLiteral("⚠ 全部完成 · 「Quiet」") + without;

    // The operator's run: the pre-check asks first, naming the music.
    cw.w().run_all();
    wait_idle();
    ASSERT_EQ(boxes, QStringList{QStringLiteral("预检")});
    EXPECT_TRUE(box_mains[0].contains(QStringLiteral("⚠ Quiet：找不到 BGM，出片将无背景音"))) << box_mains[0].toStdString();
    EXPECT_FALSE(box_mains[0].contains(QStringLiteral("Plain"))) << box_mains[0].toStdString();
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(status(quiet).startsWith(QStringLiteral("完成 6/6 条 · ") + without + QStringLiteral(" · 用时 ")))
        << status(quiet).toStdString();
    ASSERT_TRUE(item_of(quiet));
    EXPECT_EQ(item_of(quiet)->status_text().value_or(QString()), status(quiet));
    EXPECT_TRUE(status(plain).startsWith(QStringLiteral("完成 6/6 条 · 用时 "))) << status(plain).toStdString();
    EXPECT_EQ(notice(), over);

    // A timed plan's run of the same cards, fired by the window's tick: no
    // box, the same ends.
    boxes.clear();
    st.settings.values.schedule_enable = true;
    st.settings.values.put(setting::schedule_plans, Json::parse(R"([{"time": "21:00", "block": ""}])"));
    HalvaneApp::seams.clock = [] { return QDateTime(QDate(2025, 3, 7), QTime(21, 0)); };
    cw.w()._check_schedule();
    wait_idle();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(made, 4);
    EXPECT_TRUE(status(quiet).startsWith(QStringLiteral("完成 6/6 条 · ") + without)) << status(quiet).toStdString();
    EXPECT_EQ(notice(), over);

    for (const QString& key : {QStringLiteral("Quiet"), QStringLiteral("Plain")}) {
        const Json h = history(key);
        ASSERT_EQ(h.size(), 2u) << key.toStdString();
        for (const Json& e : h) {
            EXPECT_EQ(e["count"], 6);
            EXPECT_EQ(e["ok"], key == QStringLiteral("Plain")) << e.dump();
            EXPECT_EQ(qs(e["err"].get<std::string>()), key == QStringLiteral("Plain") ? QString() : without);
        }
    }
    ASSERT_EQ(tools.join_calls().size(), 24u);
    for (const mix::JoinCall& c : tools.join_calls())
        EXPECT_TRUE(c.bgm.is_null());
}

// The same card run alone: its end names the music it went without. A dedup
// card run alone goes to the block's output folder, not its own.
TEST_F(RecordsRun, ACardRunAloneWhoseMusicIsGoneAtTheStartSaysSoAtItsEnd)
{
    fill_at = 0;
    AppAccess::state(cw.w()).settings.values.final_out_root = out_root;
    Json& sets = AppAccess::state(cw.w()).run.global_dedup_params;
    sets["final"]["bgm_enable"] = true;
    sets["final"]["bgm_dir"] = u8(cw.base.file(QStringLiteral("usb/night.mp3")));
    const QString without = QStringLiteral("找不到 BGM，这批出片没有背景音");
    CardWidget* w = add_card(QStringLiteral("Quiet"), "final");
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();

    EXPECT_EQ(published(), 6);
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("⚠ 完成 6 条 · ") + without + QStringLiteral(" · 用时 ")))
        << status(w).toStdString();
    EXPECT_FALSE(status(w).contains(QStringLiteral("✅"))) << status(w).toStdString();
    ASSERT_TRUE(item_of(w));
    EXPECT_EQ(item_of(w)->status_text().value_or(QString()), status(w));
    const Json h = history(QStringLiteral("Quiet"));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]["count"], 6) << h.dump();
    EXPECT_EQ(qs(h[0]["err"].get<std::string>()), without);
    ASSERT_EQ(tools.join_calls().size(), 6u);
    for (const mix::JoinCall& c : tools.join_calls())
        EXPECT_TRUE(c.bgm.is_null());
}

TEST_F(RecordsRun, TheLaunchRefusesWhenTheProgramFoldersDriveIsNearlyFull)
{
    home_free = 300 * 1024;
    CardWidget* w = add_card(QStringLiteral("Home"));
    EXPECT_FALSE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    EXPECT_EQ(made, 0);
    ASSERT_EQ(boxes, QStringList{QStringLiteral("磁盘空间不足")});
    const QString refusal = QStringLiteral("程序文件夹所在的磁盘只剩 300 KB（这批的记录要 ");
    EXPECT_TRUE(box_mains[0].startsWith(refusal)) << box_mains[0].toStdString();
    EXPECT_TRUE(status(w).startsWith(QStringLiteral("失败：") + refusal)) << status(w).toStdString();
    const Json h = history(QStringLiteral("Home"));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(qs(h[0]["err"].get<std::string>()).startsWith(refusal));
}

TEST_F(RecordsRun, AHistoryEntryTheDiskRefusedIsSaidAndWrittenOnceThereIsRoom)
{
    // The real history store, whose saves fail for now.
    HalvaneApp::seams.add_history = {};
    history::HistoryStore& store = history::history_store();
    QDir().mkpath(QFileInfo(store.file()).path());
    std::optional<ScopedSaveFault> no_room(std::in_place, store.file());
    fill_at = 0;
    CardWidget* w = add_card(QStringLiteral("Kept"));
    const qsizetype before = store.load_product_history(QStringLiteral("Kept")).size();
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    EXPECT_TRUE(notice().startsWith(status(w))) << notice().toStdString();
    EXPECT_TRUE(notice().contains(QStringLiteral("⚠ 运行记录写不进去：程序文件夹所在的磁盘满了 —— 1 条先留着")))
        << notice().toStdString();
    EXPECT_EQ(store.load_product_history(QStringLiteral("Kept")).size(), std::size_t(before));

    // Room again: the next run's entry goes in after the kept one.
    no_room.reset();
    ASSERT_TRUE(cw.w()._launch_card(cw.w()._single_card(w)));
    wait_idle();
    EXPECT_FALSE(notice().contains(QStringLiteral("运行记录写不进去"))) << notice().toStdString();
    EXPECT_EQ(history::HistoryStore(store.file()).load_product_history(QStringLiteral("Kept")).size(),
              std::size_t(before + 2));
    EXPECT_EQ(store.kept_count(), 0u);
}

}  // namespace
}  // namespace ovx::test
