// Scanning product folders on temporary trees: the tracks of one folder, and
// the five places a product folder's tracks may lie.
#include "engine/mix_engine/track_lists.h"
#include "engine/mix_engine/tracks/scan.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace ovx;
using namespace ovx::mix;
using test::names_of;
using ovx::test::TempDir;

namespace {

// Files (and, for names ending in "/", folders) below `root`.
void make_tree(const QString& root, const QStringList& entries)
{
    for (const QString& e : entries) {
        const QString p = root + QLatin1Char('/') + e;
        if (e.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(p);
        } else {
            QDir().mkpath(p.left(p.lastIndexOf(QLatin1Char('/'))));
            QFile f(p);
            f.open(QIODevice::WriteOnly);
        }
    }
}

Json clips_under(const QString& folder, const QStringList& names)
{
    Json out = Json::array();
    for (const QString& n : names)
        out.push_back(u8(folder + QLatin1Char('/') + n));
    return out;
}

}  // namespace

TEST(ScanTracks, FoldersByLowerCaseNameClipsByCodePoint)
{
    TempDir tmp;
    const QString r = tmp.path();
    make_tree(r, {"b/x.mp4", "A/y.mov", "c/z.MKV", "c/extra.mp4/", "c/.mp4", "c/noext", "c/pic.jpg",
                  "B2/b.mp4", "B2/C.mp4", "B2/a.mp4", "loose.mp4", "empty/", "pics/a.jpg", "c/a.mp4."});
    const Json got = scan_tracks(r);
    EXPECT_EQ(names_of(got), (QStringList{"A", "b", "B2", "c"}));
    // Full records: the five scan keys in their order.
    EXPECT_EQ(got[0].dump(), Json::parse(R"({"name": "A", "path": ")" + u8(r) + R"(/A", "clips": [")" + u8(r) +
                                         R"(/A/y.mov"], "count": 1, "excluded_count": 0})")
                                 .dump());
    EXPECT_EQ(got[2]["clips"], clips_under(r + "/B2", {"C.mp4", "a.mp4", "b.mp4"}));  // upper case first
    // A folder named like a clip is no clip, nor are ".mp4" and "a.mp4.".
    EXPECT_EQ(got[3]["clips"], clips_under(r + "/c", {"z.MKV"}));
    EXPECT_EQ(got[3]["count"], 1);
}

// What the footage listing leaves out of a track, and a track folder reached
// through a link: the card takes what the normalisation page looks at.
TEST(ScanTracks, LinksAndWhatIsNoClip)
{
    TempDir tmp;
    const QString r = tmp.path() + "/P";
    make_tree(tmp.path(), {"P/T1/a.mp4", "elsewhere/T2/b.mp4", "P/T1/sub.mp4/c.mp4", "P/T\n4/d.mp4"});
    QFile::link(tmp.path() + "/elsewhere/T2", r + "/T2");         // a linked track folder
    QFile::link(r + "/T1", r + "/T3");                          // a second name for T1
    QFile::link(tmp.path() + "/gone.mp4", r + "/T1/dead.mp4");  // a link to nothing
    {
        QFile f(r + "/T1/two\nlines.mp4");
        f.open(QIODevice::WriteOnly);
    }
    // One file under two names (hard links), in T1 and in T2: one clip, the first met.
    ASSERT_EQ(::link(QFile::encodeName(r + "/T1/a.mp4").constData(),
                     QFile::encodeName(tmp.path() + "/elsewhere/T2/a-twin.mp4").constData()),
              0);
    std::vector<core::LeftOut> left;
    const Json got = scan_tracks(r, {}, &left);
    EXPECT_EQ(names_of(got), (QStringList{"T1", "T2"}));  // T3 is T1 again
    EXPECT_EQ(got[0]["clips"], clips_under(r + "/T1", {"a.mp4"}));
    EXPECT_EQ(got[1]["clips"], clips_under(r + "/T2", {"b.mp4"}));
    EXPECT_EQ(got[1]["count"], 1);
    QStringList why;
    for (const core::LeftOut& l : left)
        why << l.path.mid(r.size() + 1) + " " + l.why;
    // A track folder whose name breaks the line is no track, and said so.
    EXPECT_EQ(why, (QStringList{"T\n4 " + core::folder_line_break_words(), "T1/dead.mp4 链接指向的文件不存在",
                                "T1/two\nlines.mp4 " + core::line_break_words()}));
}

TEST(ScanTracks, ExclusionsByNameAndByPath)
{
    TempDir tmp;
    const QString r = tmp.path();
    make_tree(r, {"T1/a.mp4", "T1/A.mp4", "T1/b.mp4", "T2/a.mp4", "T3/only.mp4", "T3/too.mp4"});
    const ExcludedSet ex{QStringLiteral(" a.mp4 "), "  " + r + "//T1/./b.mp4\u3000", QStringLiteral("T1/A.mp4"),
                         r + "/T3/only.mp4", QStringLiteral("too.mp4"), QStringLiteral("  ")};
    const Json got = scan_tracks(r, ex);
    // "a.mp4" goes in every folder but not "A.mp4"; the relative "T1/A.mp4" excludes nothing;
    // T2 and T3 lose every clip and give no track.
    ASSERT_EQ(names_of(got), QStringList{"T1"});
    EXPECT_EQ(got[0]["clips"], clips_under(r + "/T1", {"A.mp4"}));
    EXPECT_EQ(got[0]["count"], 1);
    EXPECT_EQ(got[0]["excluded_count"], 2);
}

TEST(ScanTracks, OddNamesAndPathForms)
{
    TempDir tmp;
    const QString r = tmp.path();
    make_tree(r, {"my clips/a b.mp4", "中文 素材/片段.mp4", "$HOME/x.mp4", "back\\slash/y.mp4"});
    const Json got = scan_tracks(r + "//./");
    EXPECT_EQ(names_of(got), (QStringList{"$HOME", "back\\slash", "my clips", "中文 素材"}));
    for (const Json& t : got) {
        const QString name = qs(t["name"].get<std::string>());
        EXPECT_EQ(qs(t["path"].get<std::string>()), r + "/" + name);  // nothing expanded, separators cleaned
    }
    EXPECT_EQ(got[3]["clips"], clips_under(r + "/中文 素材", {"片段.mp4"}));
    EXPECT_EQ(got[1]["clips"], clips_under(r + "/back\\slash", {"y.mp4"}));

    EXPECT_EQ(scan_tracks(r + "/missing"), Json::array());
    EXPECT_EQ(scan_tracks(r + "/my clips/a b.mp4"), Json::array());  // a file
    EXPECT_EQ(scan_tracks(QString()), Json::array());
}

TEST(ScanProductTracks, StageTable)
{
    const struct {
        const char* what;
        QStringList tree;
        QString root;            // below the temporary folder
        QString base;            // where the expected tracks lie
        QStringList names;
    } cases[] = {
        {"this month's folder beside tracks", {"2024本月/T1/a.mp4", "2024本月/T2/b.mp4", "Old/c.mp4"}, "P", "P/2024本月",
         {"T1", "T2"}},
        {"this month's folder without tracks", {"本月/notes.txt", "本月.mp4", "T2/b.mp4"}, "P", "P", {"T2"}},
        {"the first of two month folders by name", {"b本月/U/y.mp4", "a本月/T/x.mp4"}, "P", "P/a本月", {"T"}},
        {"the folder itself", {"T1/a.mp4", "T2/b.mp4", "loose.mp4"}, "P", "P", {"T1", "T2"}},
        {"one level down", {"Prod/T1/a.mp4", "Prod/T2/b.mp4", "notes.txt"}, "D", "D/Prod", {"T1", "T2"}},
        {"one level down skips a folder without plain video files",
         {"A/T/clip.mp4/", "B/U/x.mp4"}, "D", "D/B", {"U"}},
        {"a folder named like a clip is no clip at any stage", {"A/T/clip.mp4/"}, "D", "", {}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        make_tree(tmp.path() + "/" + c.root, c.tree);
        const Json got = scan_product_tracks(tmp.path() + "/" + c.root);
        EXPECT_EQ(names_of(got), c.names) << c.what;
        if (!got.empty()) {
            EXPECT_EQ(qs(got[0]["path"].get<std::string>()), tmp.path() + "/" + c.base + "/" + c.names.value(0))
                << c.what;
        }
    }
}

TEST(ScanProductTracks, LooseClipsFormOneTrack)
{
    TempDir tmp;
    const QString p = tmp.path() + "/P";
    make_tree(p, {"b.mp4", "A.MOV", "c.txt", ".mp4", "sub/"});
    const QString given = p + "//";  // kept as given in "path"
    Json got = scan_product_tracks(given);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dump(), Json::parse(R"({"name": "0", "path": ")" + u8(given) + R"(", "clips": [")" + u8(p) +
                                         R"(/A.MOV", ")" + u8(p) + R"(/b.mp4"], "count": 2, "excluded_count": 0})")
                                 .dump());
    // Bare names exclude loose clips; full paths do not.
    got = scan_product_tracks(p, {QStringLiteral(" b.mp4 ")});
    EXPECT_EQ(got[0]["clips"], clips_under(p, {"A.MOV"}));
    EXPECT_EQ(got[0]["excluded_count"], 1);
    EXPECT_EQ(scan_product_tracks(p, {p + "/b.mp4"})[0]["count"], 2);
    EXPECT_EQ(scan_product_tracks(p, {"b.mp4", "A.MOV"}), Json::array());  // never a track without clips
    // A folder with clips is a video folder; one with a sub-folder only is not.
    EXPECT_TRUE(_dir_has_video_plain(p));
    EXPECT_FALSE(_dir_has_video_plain(p + "/sub"));
    EXPECT_FALSE(_dir_has_video_plain(p + "/missing"));
    EXPECT_EQ(scan_product_tracks(p + "/missing"), Json::array());
    EXPECT_EQ(scan_product_tracks(p + "/b.mp4"), Json::array());
    EXPECT_EQ(scan_product_tracks(QString()), Json::array());
    // A second name of b.mp4 (a hard link) beside it is no clip of its own.
    ASSERT_EQ(::link(QFile::encodeName(p + "/b.mp4").constData(), QFile::encodeName(p + "/c-twin.mp4").constData()), 0);
    got = scan_product_tracks(p);
    EXPECT_EQ(got[0]["clips"], clips_under(p, {"A.MOV", "b.mp4"}));
    EXPECT_EQ(got[0]["count"], 2);
}

TEST(ScanProductTracks, ListingErrorsReachTheCaller)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind the super-user";
    TempDir tmp;
    const QString p = tmp.path() + "/P";
    make_tree(p, {"T1/a.mp4", "locked/"});
    QFile::setPermissions(p + "/locked", QFileDevice::Permissions());
    EXPECT_THROW(scan_product_tracks(p), std::filesystem::filesystem_error);
    EXPECT_FALSE(_dir_has_video_plain(p + "/locked"));
    QFile::setPermissions(p + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
