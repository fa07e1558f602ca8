// One overlay row: what it reads of a spec, what it collects, its label (with
// today's use counts from ov_used.json), its two pickers and when it saves.
#include "engine/mix_engine/stores/ov_used.h"
#include "support/temp_dirs.h"
#include "ui/effects/effects_support.h"
#include "ui/effects/file_dialogs.h"
#include "ui/effects/overlay_row.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace ovx;
using ovx::test::TempDir;

namespace {

// A host that records what the rows ask of it.
struct RecordingHost : OverlayRowHost {
    int saves = 0;
    QStringList labels_at_save;  // the row's label when each save came
    QList<OverlayRow*> deleted;
    // Stays null while the row is being constructed, since the row needs the host first. A save
    // made in that time is counted but leaves no label.
    OverlayRow* row = nullptr;
    void _del_row(OverlayRow* r) override { deleted << r; }
    void _save_ov_now() override
    {
        ++saves;
        // The label is read inside the callback, so the list holds what the row showed at the
        // moment of saving. A row that saved first and relabelled afterwards would leave its old
        // text here.
        if (row)
            labels_at_save << row->ui().lbl_dir->text();
    }
};

}  // namespace

TEST(OverlayRow, EmptyRow)
{
    // A null spec and an empty object must give the same row, so both go through the same checks.
    for (const Json& data : {Json(nullptr), Json::object()}) {
        RecordingHost host;
        OverlayRow row(&host, data);
        const auto& u = row.ui();
        EXPECT_FALSE(u.ck_en->isChecked());
        EXPECT_EQ(u.lbl_dir->text(), "未选素材");
        EXPECT_TRUE(u.lbl_dir->toolTip().isEmpty());
        // Compares the displayed text, not the value, which also pins the two decimals.
        EXPECT_EQ(u.sp_alpha->text(), "0.90");
        EXPECT_EQ(u.sp_use->value(), 0);
        // With no source chosen the use limit stays editable; a single file or a sequence disables
        // it, as the label cases further down show.
        EXPECT_TRUE(u.sp_use->isEnabled());
        EXPECT_EQ(u.cb_key->currentText(), "自动");
        EXPECT_EQ(row.type(), "auto");
        EXPECT_TRUE(row.collect().is_null());
        EXPECT_EQ(host.saves, 0);  // building never saves
    }
}

TEST(OverlayRow, SpecValuesAsShownAndCollected)
{
    TempDir t;
    const QString dir = t.path();
    struct Case {
        const char* what;
        Json spec;
        double alpha;
        int use;
        const char* key;
    };
    auto spec = [&](Json extra) {
        // Each case starts from an enabled row with a real folder, because a row without a source
        // collects null. Entries in extra are added to this base or replace its keys, so a case
        // states only what it is about.
        Json s{{"type", "auto"}, {"dir", u8(dir)}, {"enable", true}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            s[it.key()] = it.value();
        return s;
    };
    // Out-of-range numbers are clamped (opacity 0 becomes 0.01, use 150 becomes 99), a real use is
    // cut to its whole part (2.7 becomes 2), and unusable values fall back to the defaults 0.9, 0
    // and "auto".
    const Case cases[] = {
        {"opacity 0 clamps", spec({{"alpha_min", 0}}), 0.01, 0, "auto"},
        {"alpha_max is not read", spec({{"alpha_min", 0.05}, {"alpha_max", 0.08}}), 0.05, 0, "auto"},
        {"numeric text", spec({{"alpha_min", "0.5"}}), 0.5, 0, "auto"},
        {"opacity not a number", spec({{"alpha_min", "half"}}), 0.9, 0, "auto"},
        {"opacity null", spec({{"alpha_min", nullptr}}), 0.9, 0, "auto"},
        {"use over the range", spec({{"use", 150}}), 0.9, 99, "auto"},
        {"use empty text", spec({{"use", ""}}), 0.9, 0, "auto"},
        {"use null", spec({{"use", nullptr}}), 0.9, 0, "auto"},
        {"use real", spec({{"use", 2.7}}), 0.9, 2, "auto"},
        {"unknown key mode", spec({{"key_mode", "purple"}}), 0.9, 0, "auto"},
        {"green screen", spec({{"key_mode", "green"}}), 0.9, 0, "green"},
        {"minvert dropped", spec({{"minvert", true}, {"key_mode", "none"}}), 0.9, 0, "none"},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        OverlayRow row(&host, c.spec);
        const Json got = row.collect();
        // One opacity goes out under both keys: a spec with 0.05 and 0.08 comes back as 0.05
        // twice. The minvert flag is false even when the spec set it.
        const Json want{{"type", "auto"},   {"dir", u8(dir)},     {"use", c.use},   {"enable", true},
                        {"alpha_min", c.alpha}, {"alpha_max", c.alpha}, {"key_mode", c.key}, {"minvert", false}};
        // Comparing the dumped text is stricter than comparing values: a use written as 2.0
        // instead of 2 would fail here although the numbers are equal.
        EXPECT_EQ(got.dump(), want.dump()) << c.what;
        EXPECT_EQ(host.saves, 0) << c.what;
    }
}

TEST(OverlayRow, LabelsForFilesSequencesAndFolders)
{
    TempDir t;
    const QString star = t.write("stickers/star.png", "png");
    for (int i = 1; i <= 3; ++i)
        t.write(QString("seq/frame_%1.png").arg(i, 3, 10, QChar('0')), "x");
    const QString folder = t.file("twelve");
    // Gives a.png to l.png, twelve pictures. The text file and the picture in the sub-folder
    // written next must not raise that count.
    for (int i = 0; i < 12; ++i)  // names without numbers: not a sequence
        t.write(QString("twelve/%1.png").arg(QChar('a' + i)), "x");
    t.write("twelve/notes.txt", "x");
    t.write("twelve/sub/deep.png", "x");
    QDir().mkpath(t.file("empty"));

    // Today's uses: three items of the folder used, one at 0, one in a sub-folder.
    Json used = Json::object();
    // Each of these was used twice, yet the label below says 3 and not 6: it counts the items
    // used, not their uses.
    for (const char* n : {"a.png", "b.png", "c.png"})
        used[u8(folder + "/" + n)] = Json{{"n", 2}, {"t", 1.0}};
    used[u8(folder + "/d.png")] = Json{{"n", 0}, {"t", 1.0}};
    used[u8(folder + "/sub/deep.png")] = Json{{"n", 5}, {"t", 1.0}};
    // Stored before any row exists, because the labels are checked straight after construction.
    mix::save_ov_used(used);

    struct Case {
        const char* what;
        QString dir;
        int use;
        QString text;
        bool use_enabled;
    };
    // The used count appears only with a limit above 0. A trailing slash does not change the shown
    // name, while the tooltip keeps the path exactly as given. A missing folder reads like an
    // empty one.
    const Case cases[] = {
        {"single file", star, 0, "单张 · star.png", false},
        {"sequence", t.file("seq"), 0, "seq  (序列帧)", false},
        {"folder, no limit", folder, 0, "twelve  (12 个)", true},
        {"folder, limit", folder, 2, "twelve  (12 个 · 已用 3)", true},
        {"trailing slash", folder + "/", 0, "twelve  (12 个)", true},
        {"empty folder", t.file("empty"), 1, "empty  (0 个 · 已用 0)", true},
        {"vanished folder", t.file("gone"), 1, "gone  (0 个 · 已用 0)", true},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        OverlayRow row(&host, Json{{"dir", u8(c.dir)}, {"use", c.use}, {"enable", true}});
        EXPECT_EQ(row.ui().lbl_dir->text(), c.text) << c.what;
        EXPECT_EQ(row.ui().lbl_dir->toolTip(), c.dir) << c.what;
        EXPECT_EQ(row.ui().sp_use->isEnabled(), c.use_enabled) << c.what;
    }
}

TEST(OverlayRow, FolderPicksFindColourTables)
{
    TempDir t;
    t.write("luts/WARM.CUBE", "x");
    t.write("plain/a.png", "x");
    test::FileDialogs dlg;
    RecordingHost host;
    // No source yet, and an opacity other than 0.25, so that the change made by the first pick can
    // be seen.
    OverlayRow row(&host, Json{{"alpha_min", 0.6}});
    host.row = &row;
    const auto& u = row.ui();

    dlg.answer = t.file("luts");
    u.act_dir->trigger();
    // The table's upper-case extension is recognised too. The label still counts 0 items, as a
    // table is not one of the pictures it counts.
    EXPECT_EQ(row.type(), "lut");
    EXPECT_DOUBLE_EQ(u.sp_alpha->value(), 0.25);
    EXPECT_TRUE(u.ck_en->isChecked());
    EXPECT_EQ(u.lbl_dir->text(), "luts  (0 个)");
    EXPECT_EQ(host._last_ov_dir, t.file("luts"));
    // Every save on the way already saw the new source.
    ASSERT_GE(host.saves, 1);
    EXPECT_EQ(row.collect()["dir"], u8(t.file("luts")));

    dlg.answer = t.file("plain");
    u.act_dir->trigger();
    EXPECT_EQ(row.type(), "auto");
    // Going back to an ordinary folder resets the type but not the opacity: the 0.25 set by the
    // first pick stays, and the original 0.6 does not return.
    EXPECT_DOUBLE_EQ(u.sp_alpha->value(), 0.25);
    ASSERT_GE(dlg.asked.size(), 2);
    EXPECT_EQ(dlg.asked[0].caption, "选择叠加素材目录（图片/GIF/WebM/PNG序列/.cube调色都行，自动识别）");
    EXPECT_EQ(dlg.asked[1].start_dir, t.file("luts"));
}

TEST(OverlayRow, PicksKeepOrResetTheType)
{
    TempDir t;
    t.write("plain/a.png", "x");
    const QString logo = t.write("pics/logo.png", "x");
    test::FileDialogs dlg;
    RecordingHost host;
    OverlayRow row(&host, Json{{"type", "mask"}, {"dir", u8(t.file("plain"))}, {"enable", true}});

    dlg.answer = t.file("plain");
    row.ui().act_dir->trigger();
    EXPECT_EQ(row.type(), "mask");  // a folder without tables keeps it

    dlg.answer = logo;
    row.ui().act_file->trigger();
    EXPECT_EQ(row.type(), "auto");  // a single picture is an ordinary overlay
    EXPECT_EQ(host._last_ov_dir, t.file("pics"));
    EXPECT_EQ(dlg.asked.last().caption, "选择叠加图片（每片都贴这一张）");
    EXPECT_EQ(dlg.asked.last().filter,
              "图片/动图 (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.apng *.webm *.mov *.mp4)");
    EXPECT_EQ(dlg.asked.last().start_dir, t.file("plain"));

    // The next dialog starts in the picked file's folder.
    dlg.answer.clear();
    // The cleared answer plays a cancelled dialog. The request is recorded all the same, which is
    // enough to read its start folder.
    row.ui().act_dir->trigger();
    EXPECT_EQ(dlg.asked.last().start_dir, t.file("pics"));
}

TEST(OverlayRow, CancelledPicksChangeNothing)
{
    TempDir t;
    // The answer is never set, so both dialogs below come back without a choice.
    test::FileDialogs dlg;
    RecordingHost host;
    OverlayRow row(&host, Json{{"dir", u8(t.path())}, {"type", "lut"}});
    const Json before = row.collect();
    row.ui().act_dir->trigger();
    row.ui().act_file->trigger();
    EXPECT_EQ(row.collect(), before);
    EXPECT_EQ(host.saves, 0);
    EXPECT_TRUE(host._last_ov_dir.isEmpty());
    EXPECT_EQ(dlg.asked.size(), 2);
    // The start folder comes from the host's last pick, not from the row: this row has a folder of
    // its own and the dialog is still given none.
    EXPECT_TRUE(dlg.asked[0].start_dir.isEmpty());
}

TEST(OverlayRow, EditsSaveAtOnceAndTheUseLimitRelabelsFirst)
{
    TempDir t;
    for (int i = 0; i < 3; ++i)
        t.write(QString("f/%1.png").arg(i), "x");
    // Starts from no recorded uses, so the label expected below can say 0 used.
    mix::save_ov_used(Json::object());
    RecordingHost host;
    OverlayRow row(&host, Json{{"dir", u8(t.file("f"))}, {"enable", true}});
    host.row = &row;
    const auto& u = row.ui();
    u.sp_use->setValue(1);
    // The limit going from 0 to 1 adds the used part to the label. Finding it in the text taken
    // during the save proves the order, and the single entry proves that one change saves once.
    EXPECT_EQ(host.labels_at_save, QStringList{"f  (3 个 · 已用 0)"});
    // This and the next two edits each differ from the current value, since Qt's change signals do
    // not fire for an unchanged one. With the limit's save they make the 4 expected below.
    u.sp_alpha->setValue(0.5);
    u.cb_key->setCurrentIndex(4);
    u.ck_en->setChecked(false);
    EXPECT_EQ(host.saves, 4);
    EXPECT_EQ(row.collect()["key_mode"], "green");

    u.btn_del->click();
    // The host only notes the pointer. The row lives on this test's stack, so a host that deleted
    // it would break the test.
    EXPECT_EQ(host.deleted, QList<OverlayRow*>{&row});
}
