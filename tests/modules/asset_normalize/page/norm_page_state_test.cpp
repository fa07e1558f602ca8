// normalize_state.json through the page: what a save writes beside the
// fingerprint keys, what a restore brings back from good and bad files, and a
// list that survives saves made before the restore.
#include "norm_page_fixture.h"

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::test;

// Drives the page's save and restore directly and compares the result with normalize_state.json on
// disk. loaded() hands back a page whose restore has run, make() one that still waits for it;
// until then saves write nothing, so the order of these calls decides what reaches the file.
// add_path saves by itself, while the fields of the rotate part are set first and stored by a
// later save. The fixture holds the one page and the state file, so a second start within a test
// means dropping the page first. Scans run on after a row is added, which is why tests wait on
// scans_done() before they drop the page or end.
TEST_F(NormPageTest, SavesItsKeysBesideTheFingerprints)
{
    // Three keys the page does not set in this test: they must come back with their values, ahead
    // of the page's own keys.
    write_file_bytes(state_path(), R"({"fp_v": 4, "fp": {"k": ["d"]}, "other": [1]})");
    fake_media();
    AssetNormalizePage& p = loaded();
    const QString a = folder("素材 A");
    const QString b = folder("b");
    const QString tiles = folder("横屏");
    const QString vid = clip("one.mp4", sized_info(1920, 1080));
    // Added with no label and no target, so this row may appear in "left" only; the next one has
    // both and must appear in "targets" and "labels" too.
    p.add_path(a, {}, nullptr, false);
    p.add_path(b, "卡 · 轨1", Json{{"w", 720}, {"h", 1280}}, false);
    p._rot_add_path(tiles, true);
    p._rot_add_path(vid, false);
    // The file stores the item's value, not its index: index 2 is saved as "rotate": 3.
    part<QComboBox>("cb_rot")->setCurrentIndex(2);
    part<QLineEdit>("ed_rot_out")->setText("  " + dir.file("out") + " ");
    p._save_state();
    // Compared as text, so key order, the one-space indent and unescaped Chinese count as well as
    // the values. The paths go in through one arg() call, which fills all places at once: a "%1"
    // inside a path would not be filled again.
    const QString want = QStringLiteral(R"({
 "fp_v": 4,
 "fp": {
  "k": [
   "d"
  ]
 },
 "other": [
  1
 ],
 "left": [
  "%1",
  "%2"
 ],
 "rot_dirs": [
  "%3"
 ],
 "rot_files": [
  "%4"
 ],
 "rotate": 3,
 "out": "%5",
 "targets": {
  "%2": {
   "w": 720,
   "h": 1280
  }
 },
 "labels": {
  "%2": "卡 · 轨1"
 }
})")
                             .arg(a, b, tiles, vid, dir.file("out"));
    EXPECT_EQ(QString::fromUtf8(read_all(state_path())), want);
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
}

// A start whose restore leaves the page as the file has it writes nothing,
// and neither does a save that changes nothing: the file stays the same file.
TEST_F(NormPageTest, TheStateFileIsRewrittenOnlyWhenItChanged)
{
    fake_media();
    const QString a = folder("a");
    {
        AssetNormalizePage& first = loaded();
        first.add_path(a, {}, nullptr, false);
        first._save_state();
        ASSERT_TRUE(wait_for([&] { return scans_done(); }));
    }
    page.reset();
    pump();
    // As the next start finds it: written by another program run.
    const QByteArray text = read_all(state_path());
    ASSERT_TRUE(text.contains("\"left\""));
    // Removed first so that the bytes land in a newly made file; the stat below is then the mark
    // to compare with.
    QFile::remove(state_path());
    write_file_bytes(state_path(), text);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(state_path()).constData(), &before), 0);

    AssetNormalizePage& p = loaded();
    ASSERT_EQ(p.rows().size(), 1u);
    p._save_state();
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(state_path()).constData(), &after), 0);
    // Two ways of writing are caught: replacing the file by a rename gives a new inode, writing in
    // place gives a new time. Equal bytes alone would miss a rewrite with the same content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_all(state_path()), text);

    // A change is written.
    p.add_path(folder("b"), {}, nullptr, false);
    // No _save_state() call before this: add_path has written the file by the time it returns.
    EXPECT_NE(read_all(state_path()), text);
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
}

// Walks one page through four states of the disk: no folder, text that is no JSON, JSON of the
// wrong kind, and a path that cannot be read as a file. The rows live in the page, so each save
// that succeeds writes the full list, whatever the file held before.
TEST_F(NormPageTest, SavesMakeTheHomeFolderAndKeepAnUnreadableFile)
{
    ASSERT_FALSE(QFileInfo::exists(home()));
    AssetNormalizePage& p = loaded();
    p.add_path(folder("a"), {}, nullptr, false);
    EXPECT_EQ(state()["left"], Json::array({u8(dir.file("a"))}));

    write_file_bytes(state_path(), "{not json");
    p.add_path(folder("b"), {}, nullptr, false);
    // Two rows although the file had just been damaged: "a" comes from the page's memory, not from
    // the file.
    EXPECT_EQ(state()["left"].size(), 2u);
    const QStringList aside = QDir(home()).entryList({"normalize_state.json.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read_all(QDir(home()).filePath(aside[0])), QByteArray("{not json"));

    // A file that is a list is damaged too: kept aside, then the page saves.
    write_file_bytes(state_path(), "[1, 2]");
    p.add_path(folder("c"), {}, nullptr, false);
    EXPECT_EQ(state()["left"].size(), 3u);
    const QStringList kept = QDir(home()).entryList({"normalize_state.json.unreadable-*"});
    ASSERT_EQ(kept.size(), 2);
    // The names differ only in their suffix, and the test does not rely on which copy sorts first,
    // so either may hold the list.
    EXPECT_TRUE(read_all(QDir(home()).filePath(kept[0])) == "[1, 2]" || read_all(QDir(home()).filePath(kept[1])) == "[1, 2]");

    // One that cannot be read is never replaced: the page's saves are refused, said once.
    QFile::remove(state_path());
    // Makes the state path itself a folder, with a child so that it is not empty: it can neither
    // be read as a file nor be replaced by renaming one over it.
    ASSERT_TRUE(QDir().mkpath(state_path() + "/inside"));
    p.add_path(folder("d"), {}, nullptr, false);
    p.add_path(folder("e"), {}, nullptr, false);
    EXPECT_TRUE(QFileInfo(state_path()).isDir());
    // Both adds above try to save, yet the refusal is logged a single time.
    EXPECT_EQ(QString::fromUtf8(read_all(UI_LOG_FILE())).count("保存被拒绝"), 1);
}

// A good file with awkward entries: a path that is gone, repeated paths, files among folders and
// folders among files, blanks around the output folder, an empty label.
TEST_F(NormPageTest, RestoresRowsTilesDirectionAndFolder)
{
    fake_media();
    const QString a = folder("a");
    const QString card = folder("card");
    const QString t = folder("tile");
    const QString f = clip("f.mp4", sized_info(1920, 1080));
    // Traced: "left" has five entries, loses the missing one and the second a, and gives three
    // rows. "rot_dirs" t, f, t leaves the folder t once; "rot_files" f, t leaves the file f.
    const Json file{{"fp_v", 4},
                    {"left", Json::array({u8(a), u8(dir.file("gone")), u8(card), u8(a), u8(f)})},
                    {"rot_dirs", Json::array({u8(t), u8(f), u8(t)})},
                    {"rot_files", Json::array({u8(f), u8(t)})},
                    {"rotate", 3},
                    {"out", "  /媒体/导出 "},
                    {"targets", Json{{u8(card), Json{{"w", 720}, {"h", 1280}}}}},
                    {"labels", Json{{u8(card), "卡 · 轨1"}, {u8(a), ""}}}};
    write_file_bytes(state_path(), json_dump_bytes(file));
    AssetNormalizePage& p = loaded();

    ASSERT_EQ(p.rows().size(), 3u);  // the vanished folder is skipped; a file path is a row too
    EXPECT_EQ(p.rows()[0].path, a);
    EXPECT_EQ(p.rows()[1].path, card);
    EXPECT_EQ(p.rows()[2].path, f);
    // A restored row starts unchecked; its earlier verdict is not taken over.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stat_of(i), "未检查");
    EXPECT_EQ(p.row_target()[u8(card)]["w"], 720);
    EXPECT_EQ(p.row_label()[u8(card)], "卡 · 轨1");
    // An empty label counts as none and gets no entry in the map.
    EXPECT_FALSE(p.row_label().contains(u8(a)));
    EXPECT_TRUE(p.is_restored(card));
    EXPECT_EQ(p._rot_paths(true), QStringList{t});
    EXPECT_EQ(p._rot_paths(false), QStringList{f});
    EXPECT_EQ(part<QComboBox>("cb_rot")->currentText(), "顺时针 180°");
    EXPECT_EQ(part<QLineEdit>("ed_rot_out")->text(), "/媒体/导出");

    // One save at the end: the file holds the restored page, the vanished folder gone.
    const Json s = state();
    // Saving merges into the file's content, so a key that was there first keeps its place.
    EXPECT_EQ(s.begin().key(), "fp_v");
    EXPECT_EQ(s["left"], Json::array({u8(a), u8(card), u8(f)}));
    EXPECT_EQ(s["rotate"], 3);
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
}

// Each case is one start on a file with something wrong or lacking. A bad value costs its own
// part: "labels": "x" loses the rows but the tile still comes back, and a direction of 7 leaves
// the box at its default.
TEST_F(NormPageTest, RestoreOfFilesThatDoNotFit)
{
    const QString a = folder("a");
    const QString t = folder("t");
    struct Case {
        const char* what;
        QByteArray bytes;  // empty: no file
        int rows;
        // Folders and files together.
        int tiles;
        // 270° is what the page shows with no file at all; 不转 is what a readable map without
        // "rotate" gives.
        const char* direction;
        // True where the file parses as a map: the restore then ends with a save. Otherwise the
        // bytes must stay untouched.
        bool written;
    } cases[] = {
        {"no file", {}, 0, 0, "顺时针 270°", false},
        {"not JSON", "{oops", 0, 0, "顺时针 270°", false},
        {"a list", "[1]", 0, 0, "顺时针 270°", false},
        {"fingerprints only: no direction is 不转", R"({"fp_v": 4, "fp": {}})", 0, 0, "不转", true},
        {"a direction with no item", R"({"rotate": 7})", 0, 0, "顺时针 270°", true},
        {"labels that are no map: rows lost, tiles kept",
         json_dump_bytes(Json{{"left", Json::array({u8(a)})}, {"labels", "x"}, {"rot_dirs", Json::array({u8(t)})}}), 0, 1,
         "不转", true},
        {"lists that are no lists",
         json_dump_bytes(Json{{"left", 5}, {"rot_dirs", true}, {"rot_files", Json::array({u8(t)})}, {"rotate", 2}}), 0, 0,
         "顺时针 270°", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, so "no file" really starts without one.
        QFile::remove(state_path());
        if (!c.bytes.isEmpty())
            write_file_bytes(state_path(), c.bytes);
        AssetNormalizePage& p = loaded();
        EXPECT_EQ(int(p.rows().size()), c.rows);
        EXPECT_EQ(int(p._rot_paths(true).size() + p._rot_paths(false).size()), c.tiles);
        EXPECT_EQ(part<QComboBox>("cb_rot")->currentText(), c.direction);
        // No case has an "out" key, so the default folder must stand in all of them.
        EXPECT_EQ(part<QLineEdit>("ed_rot_out")->text(), p._default_rot_out());
        if (!c.written)
            EXPECT_EQ(read_all(state_path()), c.bytes);
        else
            EXPECT_TRUE(state().contains("left"));
        ASSERT_TRUE(wait_for([&] { return scans_done(); }));
        // Ends this start; the next loaded() must build a page that reads the next case's file.
        page.reset();
        pump();
    }
}

// What was done on the page before the restore is newer than the file and wins, and the file's
// other entries are added behind it. "fresh" is in both with different label and target, which
// shows the side that holds.
TEST_F(NormPageTest, SavesBeforeTheRestoreDoNotLoseTheList)
{
    const QString old1 = folder("old1");
    const QString old2 = folder("old2");
    const QString fresh = folder("fresh");
    write_file_bytes(state_path(),
                     json_dump_bytes(Json{{"left", Json::array({u8(old1), u8(fresh), u8(old2)})},
                                          {"labels", Json{{u8(fresh), "旧卡"}}},
                                          {"targets", Json{{u8(fresh), Json{{"w", 1080}, {"h", 1920}}}}},
                                          {"rot_dirs", Json::array({u8(old1)})},
                                          {"rotate", 1},
                                          {"out", "/saved/out"}}));
    const QByteArray saved = read_all(state_path());
    fake_media();
    // make() and not loaded(): the restore is called by hand below, after the early changes.
    AssetNormalizePage& p = make();

    // Within the first seconds: a card sends a folder, the direction changes.
    p._add_path(fresh, "新卡 · 轨1", R"({"w": 720, "h": 1280})");
    part<QComboBox>("cb_rot")->setCurrentIndex(0);
    EXPECT_EQ(read_all(state_path()), saved) << "nothing written before the restore";

    p._load_state();
    ASSERT_EQ(p.rows().size(), 3u);
    EXPECT_EQ(p.rows()[0].path, fresh);  // the rows present stay first
    EXPECT_EQ(p.rows()[1].path, old1);
    EXPECT_EQ(p.rows()[2].path, old2);
    EXPECT_EQ(p.row_label()[u8(fresh)], "新卡 · 轨1");  // the card's newer label and target hold
    EXPECT_EQ(p.row_target()[u8(fresh)]["w"], 720);
    // Also listed in the file, but it came from a card in this run, so it does not count as
    // restored.
    EXPECT_FALSE(p.is_restored(fresh));
    EXPECT_TRUE(p.is_restored(old1));
    EXPECT_EQ(p._rot_cur(), 0);  // the operator's direction holds
    // The saved /saved/out is not taken either, though a page without early changes does take its
    // folder from the file.
    EXPECT_EQ(part<QLineEdit>("ed_rot_out")->text(), p._default_rot_out());
    EXPECT_EQ(p._rot_paths(true), QStringList{old1});
    const Json s = state();
    EXPECT_EQ(s["left"], Json::array({u8(fresh), u8(old1), u8(old2)}));
    EXPECT_EQ(s["labels"][u8(fresh)], "新卡 · 轨1");
    EXPECT_EQ(s["rotate"], 0);

    // The timer's own call later restores nothing twice.
    p._load_state();
    EXPECT_EQ(p.rows().size(), 3u);
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
}

// No _load_state() call here: the shutdown itself has to bring in the file's list before it saves,
// or old1 would be lost to a list holding only "fresh".
TEST_F(NormPageTest, AQuitBeforeTheRestoreKeepsBothLists)
{
    const QString old1 = folder("old1");
    write_file_bytes(state_path(), json_dump_bytes(Json{{"left", Json::array({u8(old1)})}}));
    fake_media();
    AssetNormalizePage& p = make();
    p.add_path(folder("fresh"));
    p._shutdown();
    // Same order as after a normal restore: the rows of this run first, then the file's.
    EXPECT_EQ(state()["left"], Json::array({u8(dir.file("fresh")), u8(old1)}));
}
