// The output count's walk over a real tree: which names count as videos and
// which folders are entered.
#include "session/cards/out_count.h"

#include "support/temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

TEST(OutCount, CountsVideoNamesOnARealTree)
{
    TempDir dir;
    const QString root = dir.file("out");
    for (const char* f : {"a.MP4", "b.Mov", "c.webm", "d.br.mp4", "E.BR.MP4", "f.mpg", "g.mp4.part",
                          "2025-01-01/h.mp4", "2025-01-01/deep/i.mkv", ".ovx-stage-1/j.mp4", "x/.ovx-stage-2/k.mp4"})
        dir.write(QStringLiteral("out/") + QString::fromLatin1(f), "v");
    dir.write("elsewhere/l.mp4", "v");
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("out/link")));  // a link to a folder is not entered
    EXPECT_EQ(_count_out_videos(root), 5);
    EXPECT_EQ(_count_out_videos(dir.file("missing")), 0);
}
