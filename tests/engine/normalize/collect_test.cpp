// The clips of a scan or run from folder and file targets.
#include "engine/normalize/collect.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ovx;
using namespace ovx::normalize;

TEST(Collect, FixtureTree)
{
    test::TempDir d;
    const QString f = d.file("F");
    for (const char* name : {"b.mp4", "A.MOV", "c.txt", "x.ovx_tmp.mp4", "y.OVX_TMP.MP4", "clip.ovx_tmp.mp4.mov",
                             ".mp4", "clip.mp4.part", "Z.ts", "S/s1.mp4", "S/T/t1.m4v"})
        d.write(QStringLiteral("F/") + name, "x");
    d.write("elsewhere/l.mp4", "x");
    QFile::link(d.file("elsewhere"), d.file("F/link"));  // a link to a folder is entered, as a card enters it
    QFile::link(f, d.file("F/S/back"));                  // a link back up is not walked again
    d.write("single.MOV", "x");
    d.write("song.mp3", "x");
    d.write("tag.ovx_tmp.mp4/in.mp4", "x");  // a file target inside a folder named with the tag

    const QStringList got = collect({f, f + "/S", f + "/b.mp4", d.file("missing"), d.file("single.MOV"),
                                     d.file("song.mp3"), d.file("tag.ovx_tmp.mp4/in.mp4"), d.file("elsewhere/../F/Z.ts")});
    // F's own files in code-point order first, then its subfolders by name;
    // S/T's clip comes with S's walk; the second target S and the file
    // targets inside F add nothing.
    EXPECT_EQ(got, (QStringList{f + "/.mp4", f + "/A.MOV", f + "/Z.ts", f + "/b.mp4", f + "/link/l.mp4",
                                f + "/S/s1.mp4", f + "/S/T/t1.m4v", d.file("single.MOV")}))
        << got.join(", ").toStdString();

    // A hard link of b.mp4 is no clip of its own but its other name; Z.ts
    // reached by another path is no other name.
    ASSERT_EQ(::link(QFile::encodeName(f + "/b.mp4").constData(), QFile::encodeName(f + "/S/b-twin.mp4").constData()), 0);
    const Footage found = collect_footage({f, d.file("elsewhere/../F/Z.ts")});
    EXPECT_FALSE(found.clips.contains(f + "/S/b-twin.mp4"));
    EXPECT_EQ(found.twins.value(f + "/b.mp4"), QStringList{f + "/S/b-twin.mp4"});
    EXPECT_EQ(found.twins.size(), 1);

    EXPECT_TRUE(collect({}).isEmpty());
    // The first occurrence keeps its text.
    EXPECT_EQ(collect({d.file("F/../F/b.mp4"), f + "/b.mp4"}), QStringList{d.file("F/../F/b.mp4")});
}

// Every clip a card takes as footage is one the page looks at: a folder of
// .webm and .wmv clips is never "all to the standard" unseen.
TEST(Collect, EveryFootageExtensionOfACard)
{
    for (const QString& x : ALLOWED_EXTENSIONS()) {
        EXPECT_TRUE(VIDEO_EXT().contains(x)) << x.toStdString();
        EXPECT_TRUE(has_video_ext(QStringLiteral("clip") + x)) << x.toStdString();
    }
    test::TempDir d;
    for (const char* name : {"a.webm", "b.WMV", "c.mp4", "d.mpg"})
        d.write(QStringLiteral("F/") + name, "x");
    EXPECT_EQ(collect({d.file("F")}), (QStringList{d.file("F/a.webm"), d.file("F/b.WMV"), d.file("F/c.mp4")}));
    EXPECT_EQ(video_filter_text(), "视频 (*.mp4 *.mov *.avi *.flv *.wmv *.mkv *.webm *.m4v *.ts)");
}
