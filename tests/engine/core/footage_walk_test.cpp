// The one listing of footage folders: what it takes as clips, what it walks
// into, and what it leaves out with why, on a tree that holds what operators'
// folders hold beside plain clips.
#include "engine/core/footage_walk.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

bool footage_name(const QString& name)
{
    return name.toLower().endsWith(".mp4");
}

// A tree: prod/a (clips), prod/b -> ../elsewhere/b (a linked track folder),
// prod/a/x.mp4/ (a folder named like a clip, holding one), a clip and a folder
// whose names hold a line break, a pipe, a link to nothing, a link back up (a cycle), a second link
// to prod/a, and a hard link of a clip.
struct FootageTree {
    TempDir d;
    QString prod;
    FootageTree()
    {
        prod = d.file("prod");
        d.write("prod/a/1.mp4", "1");
        d.write("prod/a/2.MP4", "2");
        d.write("prod/a/notes.txt", "n");
        d.write("prod/a/x.mp4/inner.mp4", "i");
        d.write("prod/a/line\nbreak.mp4", "l");
        d.write("prod/a/line\nfolder/4.mp4", "4");
        d.write("elsewhere/b/3.mp4", "3");
        QFile::link(d.file("elsewhere/b"), prod + "/b");
        QFile::link(d.file("gone.mp4"), prod + "/a/dead.mp4");
        QFile::link(prod, prod + "/a/up");                  // a cycle
        QFile::link(prod + "/a", prod + "/again");          // a second way to a
        ::mkfifo(QFile::encodeName(prod + "/a/pipe.mp4").constData(), 0600);
        ::link(QFile::encodeName(prod + "/a/1.mp4").constData(), QFile::encodeName(prod + "/b/1-hard.mp4").constData());
    }
};

}  // namespace

TEST(FootageWalk, OneFoldersEntries)
{
    FootageTree t;
    std::map<QString, std::pair<core::FootageEntry::Kind, QString>> got;
    for (const core::FootageEntry& e : core::footage_entries(t.prod + "/a", footage_name))
        got[e.name] = {e.kind, e.why};
    using K = core::FootageEntry::Kind;
    const std::map<QString, std::pair<K, QString>> want = {
        {"1.mp4", {K::clip, ""}},
        {"2.MP4", {K::clip, ""}},
        {"x.mp4", {K::folder, ""}},  // a folder, whatever its name
        {"up", {K::folder, ""}},
        {"line\nbreak.mp4", {K::left_out, core::line_break_words()}},
        {"line\nfolder", {K::left_out, "文件夹名含换行符（里面的素材拼接时没法写进清单）"}},
        {"dead.mp4", {K::left_out, "链接指向的文件不存在"}},
        {"pipe.mp4", {K::left_out, "不是普通文件（命名管道）"}},
    };
    EXPECT_EQ(got, want);  // notes.txt is no footage and not listed
    EXPECT_THROW(core::footage_entries(t.d.file("missing"), footage_name), std::exception);
}

TEST(FootageWalk, LinksFollowedOnceCyclesRefused)
{
    FootageTree t;
    core::FootageWalk walk(footage_name);
    QStringList seen;
    auto visit = [&](const QString& folder, const QStringList& clips) {
        for (const QString& c : clips)
            seen << core::joined_path(folder, c).mid(t.prod.size() + 1);
    };
    walk.walk(t.prod, visit);
    // The linked track's clip is found; the folder named x.mp4 is walked into;
    // the link back up and the second way to a are not walked again; the hard
    // link of 1.mp4 is the same clip.
    EXPECT_EQ(seen, (QStringList{"a/1.mp4", "a/2.MP4", "a/x.mp4/inner.mp4", "b/3.mp4"}));
    QStringList out;
    for (const core::LeftOut& l : walk.left_out())
        out << l.path.mid(t.prod.size() + 1) + " " + l.why;
    EXPECT_EQ(out, (QStringList{"a/dead.mp4 链接指向的文件不存在", "a/line\nbreak.mp4 " + core::line_break_words(),
                                "a/line\nfolder 文件夹名含换行符（里面的素材拼接时没法写进清单）",
                                "a/pipe.mp4 不是普通文件（命名管道）"}));

    // A second top reaching a folder already walked lists nothing again.
    seen.clear();
    walk.walk(t.prod + "/again", visit);
    walk.walk(t.d.file("elsewhere/b"), visit);
    EXPECT_TRUE(seen.isEmpty()) << seen.join(", ").toStdString();
    EXPECT_FALSE(walk.first_time(t.prod + "/b/1-hard.mp4"));
    // The hard link is kept as the other name of the clip listed.
    ASSERT_FALSE(walk.twins().empty());
    EXPECT_EQ(walk.twins().front(), (std::pair<QString, QString>{t.prod + "/b/1-hard.mp4", t.prod + "/a/1.mp4"}));
}

// A folder whose path breaks the line, walked as a top of its own: no join
// list could name its clips, so none is listed, each is named.
TEST(FootageWalk, AFolderWhosePathBreaksTheLineListsNoClip)
{
    FootageTree t;
    core::FootageWalk walk(footage_name);
    QStringList seen;
    int visits = 0;
    walk.walk(t.prod + "/a/line\nfolder", [&](const QString&, const QStringList& clips) {
        ++visits;
        seen << clips;
    });
    EXPECT_EQ(visits, 1);
    EXPECT_TRUE(seen.isEmpty()) << seen.join(", ").toStdString();
    ASSERT_EQ(walk.left_out().size(), 1u);
    EXPECT_EQ(walk.left_out()[0].path, t.prod + "/a/line\nfolder/4.mp4");
    EXPECT_EQ(walk.left_out()[0].why, core::folder_line_break_words());
}
