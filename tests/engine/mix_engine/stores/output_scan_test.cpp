// The output-folder scan: names taken (case-folded) and videos standing there.
#include "engine/mix_engine/engine_globals.h"
#include "engine/mix_engine/stores/output_scan.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::TempDir;

TEST(OutputScan, NamesAndVideos)
{
    // Each name tests one rule. The part file, the text file, the name without an extension and
    // the two names starting with "." or "~$" are taken but not counted as videos.
    TempDir d;
    for (const char* f : {"Clip.MP4", "a.br.mp4", "movie.mpeg", "rec.MTS", "notes.txt", "clip.mp4.part", ".x.mp4",
                          "~$plan.mp4", "Straße.MOV", "noext"})
        d.write(QString::fromUtf8(f), "v");
    // A stage folder's name counts as taken, though the folder is no video.
    QDir(d.path()).mkpath(OUTPUT_STAGE_PREFIX + QStringLiteral("1234"));
    // A folder with a video's name is taken but not counted, and inner.mp4 appears in neither
    // result: the scan stays at the top level.
    QDir(d.path()).mkpath(QStringLiteral("old.mp4"));
    d.write(QStringLiteral("old.mp4/inner.mp4"), "v");
    // A link counts by what it leads to: link.mkv reaches a file and is the sixth video,
    // broken.mp4 leads nowhere and only takes its name.
    QFile::link(d.file("Clip.MP4"), d.file("link.mkv"));
    QFile::link(d.file("missing.mp4"), d.file("broken.mp4"));

    const OutputScan s = scan_output_dir(d.path());
    EXPECT_TRUE(s.ok);
    // Clip.MP4, a.br.mp4, movie.mpeg, rec.MTS, Straße.MOV and the link to a video.
    EXPECT_EQ(s.n_videos, 6);
    // Folding goes beyond lower case: "ß" becomes "ss", so Straße.MOV is held as strasse.mov.
    const QStringList want = {"clip.mp4", "a.br.mp4", "movie.mpeg", "rec.mts", "notes.txt", "clip.mp4.part", ".x.mp4",
                              "~$plan.mp4", "strasse.mov", "noext", ".ovx-stage-1234", "old.mp4", "link.mkv",
                              "broken.mp4"};
    EXPECT_EQ(s.names, QSet<QString>(want.begin(), want.end()));
}

TEST(OutputScan, EmptyMissingAndNotAFolder)
{
    TempDir d;
    OutputScan s = scan_output_dir(d.path());
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.names.isEmpty());
    EXPECT_EQ(s.n_videos, 0);

    // The list is built before the first pass, so file.mp4 is written only after the empty scan
    // above, and the last check finds it.
    for (const QString& bad : {d.file("missing"), d.write("file.mp4", "v"), QString()}) {
        s = scan_output_dir(bad);
        EXPECT_FALSE(s.ok) << bad.toStdString();
        EXPECT_TRUE(s.names.isEmpty());
        EXPECT_EQ(s.n_videos, 0);
    }
    EXPECT_EQ(scan_output_names(d.file("missing")), QSet<QString>());
    EXPECT_EQ(scan_output_names_ex(d.file("missing")), (std::pair<QSet<QString>, bool>{{}, false}));
    EXPECT_EQ(scan_output_names_ex(d.path()), (std::pair<QSet<QString>, bool>{{"file.mp4"}, true}));
}
