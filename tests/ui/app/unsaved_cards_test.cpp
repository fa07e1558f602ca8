// A card edit that does not reach its file: the window says so while it is so,
// a close asks before it lets the edit go, and the next start shows what was
// kept. With $OVX_SHOT_DIR set (run under a display server), the word and the
// question are written there as pictures for a person to look at.
#include "card_window_fixture.h"
#include "ui/app/app_access.h"
#include "ui/app/window_fixture.h"
#include "ui/startup/exit_path.h"

#include "common/atomic_file.h"
#include "support/memory_disk.h"
#include "support/test_time.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

QLabel* word_of(HalvaneApp& w)
{
    return w.findChild<QLabel*>("lbl_cards_unsaved");
}

QString shot_dir()
{
    return qEnvironmentVariable("OVX_SHOT_DIR");
}

// The widget as it shows, to $OVX_SHOT_DIR/<name>.png (nothing without it).
void shoot(QWidget& w, const QString& name)
{
    if (shot_dir().isEmpty())
        return;
    spin(300);
    const QString path = QDir(shot_dir()).filePath(name + ".png");
    EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
}

// The next boxes of a close are answered by `answer` (the box, its number
// from 1), which names the button to click.
struct CloseAnswers {
    explicit CloseAnswers(std::function<QString(QMessageBox&, int)> answer)
    {
        HalvaneApp::close_prompt_hook = [this, answer](QMessageBox& box) {
            const int n = ++asked;
            titles << box.windowTitle();
            texts << box.text();
            const QString button = answer(box, n);
            QTimer::singleShot(0, &box, [this, &box, button, n] {
                if (!shot.isEmpty() && n == 1)
                    shoot(box, shot);
                for (QAbstractButton* b : box.buttons())
                    if (b->text() == button)
                        b->click();
            });
        };
    }
    ~CloseAnswers() { HalvaneApp::close_prompt_hook = nullptr; }
    QString shot;  // the first box's picture
    int asked = 0;
    QStringList titles;
    QStringList texts;
};

// The program folder on a small memory disk, with one card of 条数 100;
// each start() is a new start of the program over it (a store of its own).
struct SmallDiskFolder {
    TempDir root;
    MemoryDisk disk{root.file("prog"), 512};
    QString prev = base_dir();
    FakeTiming timing;
    std::unique_ptr<CardStore> store;
    std::unique_ptr<KeptStores> kept;  // the settings files, one per start
    std::unique_ptr<HalvaneApp> win;

    SmallDiskFolder()
    {
        if (!disk.mounted())
            return;
        set_base_dir(disk.path());
        HalvaneApp::seams = {};
        HalvaneApp::seams.encoder_status = quick_cpu_status;
        HalvaneApp::seams.cpu_counts = [] { return platform::CpuCounts{8, 16}; };
        install_soft_dialogs();
        QFile f(disk.path() + "/halvane_cards.json");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"([{"uid":"c-mask","product":"面膜","count":100,"dedup_mode":"direct","tracks":[]}])");
    }
    ~SmallDiskFolder()
    {
        stop();
        HalvaneApp::seams = {};
        HalvaneApp::card_seams = {};
        set_base_dir(prev);
    }
    HalvaneApp& start()
    {
        store = std::make_unique<CardStore>(CardStorePaths::program());
        kept = std::make_unique<KeptStores>(KeptStorePaths::program());
        HalvaneApp::card_seams.timing = timing.timing();
        HalvaneApp::card_seams.store = store.get();
        HalvaneApp::card_seams.kept = kept.get();
        win = std::make_unique<HalvaneApp>();
        return *win;
    }
    void stop()
    {
        win.reset();
        if (store)
            store->wait_writers(test_limit(std::chrono::seconds(5)));
    }
    QSpinBox* count() const
    {
        const QList<CardListItem*> items = AppAccess::state(*win).list.items;
        return items.isEmpty() || !items[0]->editor() ? nullptr : items[0]->editor()->findChild<QSpinBox*>("sp_count");
    }
};

}  // namespace

TEST(UnsavedCards, AFullProgramDiskIsSaidAndTheCloseAsksBeforeTheEditGoes)
{
    enum class Answer { retry_after_space, close_without };
    for (const Answer answer : {Answer::retry_after_space, Answer::close_without}) {
        const bool retry = answer == Answer::retry_after_space;
        SCOPED_TRACE(retry ? "try again after space is made" : "close without it");
        SmallDiskFolder f;
        if (!f.disk.mounted())
            GTEST_SKIP() << "cannot mount a memory disk here (" << f.disk.why() << ")";
        HalvaneApp& w = f.start();
        if (!shot_dir().isEmpty()) {
            w.resize(1280, 800);
            w.show();
        }
        ASSERT_TRUE(f.count());
        EXPECT_EQ(f.count()->value(), 100);
        EXPECT_TRUE(word_of(w)->isHidden());

        // The day's outputs fill the disk; then 条数 100 -> 77.
        f.disk.fill_bytes();
        f.count()->setValue(77);
        f.timing.advance(HalvaneApp::SAVE_DELAY_MS);
        ASSERT_TRUE(f.store->wait_writers(test_limit(std::chrono::seconds(5))));
        ASSERT_TRUE(spin_until([&] { return !word_of(w)->isHidden(); }));
        const QString word = word_of(w)->text();
        EXPECT_TRUE(word.startsWith("⚠ 卡片写不进去：程序文件夹所在的磁盘满了（只剩 0 KB） —— ")) << word.toStdString();
        EXPECT_TRUE(word.contains("以后的改动还没存下，腾出空间后自动补写（" + CARDS_FILE() + "）")) << word.toStdString();
        if (retry)
            shoot(w, "unsaved_cards_word");

        // Still full at the next try: the word stays.
        f.timing.advance(HalvaneApp::SAVE_RETRY_MS);
        ASSERT_TRUE(f.store->wait_writers(test_limit(std::chrono::seconds(5))));
        CardWindow::settle();
        EXPECT_FALSE(word_of(w)->isHidden());

        // The close: "再试一次" while the disk is still full asks again.
        CloseAnswers answers([&](QMessageBox&, int n) {
            if (!retry)
                return QStringLiteral("不保存，关闭");
            if (n == 2)
                f.disk.free_bytes();  // the operator makes space
            return QStringLiteral("再试一次");
        });
        if (retry)
            answers.shot = "unsaved_cards_close";
        QCloseEvent ev;
        w.closeEvent(&ev);
        EXPECT_TRUE(ev.isAccepted());
        ASSERT_EQ(answers.asked, retry ? 2 : 1);
        for (int i = 0; i < answers.asked; ++i) {
            EXPECT_EQ(answers.titles[i], "卡片没保存");
            EXPECT_TRUE(answers.texts[i].startsWith("卡片写不进去：程序文件夹所在的磁盘满了")) << answers.texts[i].toStdString();
            EXPECT_TRUE(answers.texts[i].contains("卡片改动就没了：「面膜」的改动。下次打开还是改之前的样子。"))
                << answers.texts[i].toStdString();
        }
        if (retry) {
            // Written: the word goes before the window does.
            CardWindow::settle();
            EXPECT_TRUE(word_of(w)->isHidden());
        }
        f.stop();

        // The next start, with room: what was kept.
        f.disk.free_bytes();
        f.start();
        ASSERT_TRUE(f.count());
        EXPECT_EQ(f.count()->value(), retry ? 77 : 100);
        const QString log = QString::fromUtf8(read_all(UI_LOG_FILE()));
        if (retry) {
            EXPECT_TRUE(log.contains("[保存卡片] halvane_cards.json 又写进去了")) << log.toStdString();
        }
    }
}

TEST(UnsavedCards, TheWordGoesOnceAWriteGetsThroughAndThenACloseAsksNothing)
{
    CardWindow f;
    f.write("halvane_cards.json", QByteArray::fromStdString(json_dump(Json::array({make_card("a1", "面膜")}),
                                                                      JsonStyle::compact())));
    HalvaneApp& w = f.start();
    const model::CardRecordPtr rec = f.items()[0]->editor() ? card_face(f.items()[0]->editor())->face_record() : nullptr;
    ASSERT_TRUE(rec);
    std::optional<ScopedSaveFault> full(std::in_place, CARDS_FILE());
    (*rec)["count"] = 77;
    w.save_cards();
    f.timing.advance(HalvaneApp::SAVE_DELAY_MS);
    ASSERT_TRUE(f.store->wait_writers(test_limit(std::chrono::seconds(5))));
    ASSERT_TRUE(spin_until([&] { return !word_of(w)->isHidden(); }));
    EXPECT_TRUE(f.log().contains("[WARN] 保存卡片 | halvane_cards.json 写入失败（下次保存重写）：[Errno 28]"));

    // "取消" keeps the window and the word.
    {
        CloseAnswers answers([](QMessageBox&, int) { return QStringLiteral("取消"); });
        QCloseEvent ev;
        w.closeEvent(&ev);
        EXPECT_FALSE(ev.isAccepted());
        EXPECT_EQ(answers.asked, 1);
        EXPECT_FALSE(word_of(w)->isHidden());
    }
    // So does the tray's road: "退出" in the close prompt, then the question.
    {
        HalvaneApp::tray_visible_override = true;
        int ended = -1;
        detail::end_process_hook = [&](int code) { ended = code; };
        CloseAnswers answers([](QMessageBox&, int n) { return n == 1 ? QStringLiteral("退出") : QStringLiteral("取消"); });
        QCloseEvent ev;
        w.closeEvent(&ev);
        detail::end_process_hook = nullptr;
        HalvaneApp::tray_visible_override = false;
        EXPECT_FALSE(ev.isAccepted());
        EXPECT_EQ(ended, -1);
        ASSERT_EQ(answers.asked, 2);
        EXPECT_EQ(answers.titles[1], "卡片没保存");
    }
    // A termination asks nobody: what went unsaved is named in the log.
    w.prepare_termination();
    EXPECT_TRUE(f.log().contains("[WARN] 保存卡片 | 程序被要求退出，") && f.log().contains("卡片改动没有存下：「面膜」的改动 · "))
        << f.log().toStdString();
    AppAccess::state(w).tray.closing = false;

    // Room again: the next try writes without a further change, and the
    // word goes.
    full.reset();
    f.timing.advance(HalvaneApp::SAVE_RETRY_MS);
    ASSERT_TRUE(f.store->wait_writers(test_limit(std::chrono::seconds(5))));
    ASSERT_TRUE(spin_until([&] { return word_of(w)->isHidden(); }));
    EXPECT_EQ(Json::parse(f.cards_file().toStdString())[0]["count"], 77);
    CloseAnswers answers([](QMessageBox&, int) { return QStringLiteral("取消"); });
    QCloseEvent ev;
    w.closeEvent(&ev);
    EXPECT_TRUE(ev.isAccepted());
    EXPECT_EQ(answers.asked, 0);
}

TEST(UnsavedCards, ATerminationOnAFullProgramDiskIsSaidAtTheNextStart)
{
    SmallDiskFolder f;
    if (!f.disk.mounted())
        GTEST_SKIP() << "cannot mount a memory disk here (" << f.disk.why() << ")";
    HalvaneApp& w = f.start();
    ASSERT_TRUE(f.count());
    auto* clean = w.findChild<QCheckBox*>("chk_auto_clean");
    ASSERT_TRUE(clean);
    const bool was = clean->isChecked();

    // The disk fills; a card and a setting change; the logout's termination.
    f.disk.fill_bytes();
    f.count()->setValue(77);
    f.timing.advance(HalvaneApp::SAVE_DELAY_MS);
    ASSERT_TRUE(f.store->wait_writers(test_limit(std::chrono::seconds(5))));
    clean->click();
    ASSERT_TRUE(spin_until([&] { return word_of(w)->text().contains("设置写不进去"); }))
        << word_of(w)->text().toStdString();
    w.prepare_termination();
    // Nothing fits on that disk, the note neither: it went to the user's
    // runtime folder.
    EXPECT_FALSE(QFileInfo::exists(f.kept->paths().lost_note));
    EXPECT_TRUE(QFileInfo::exists(f.kept->paths().lost_note_elsewhere));
    f.stop();

    f.disk.free_bytes();
    HalvaneApp& again = f.start();
    ASSERT_TRUE(f.count());
    EXPECT_EQ(f.count()->value(), 100);
    EXPECT_EQ(again.findChild<QCheckBox*>("chk_auto_clean")->isChecked(), was);
    const QString said = word_of(again)->text();
    EXPECT_TRUE(said.startsWith("⚠ 上次退出时（程序被要求退出，") &&
                said.contains("这些改动没存下，需要再做一遍：卡片：「面膜」的改动；设置：「自动清理记录」的勾选"))
        << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.kept->paths().lost_note_elsewhere));
}
