// The window builds the real generation page on the program folder's ui
// folder, adopts its side panels and ends its watch when it closes.
#include "ui/app/window_fixture.h"

#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page/video_gen_page.h"
#include "modules/video_gen/threads.h"
#include "support/test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>

#include <gtest/gtest.h>

using namespace ovx;
using test::WindowFixture;

TEST(VideoPageWiring, RealPageOnTheUiFolderAndItsWatchEndsWithTheWindow)
{
    qputenv("OVX_NO_CLOSE_PROMPT", "1");
    WindowFixture f;
    auto* page = qobject_cast<VideoGenPage*>(f.find("_video_page"));
    ASSERT_TRUE(page);
    EXPECT_EQ(QDir(gen_context()->paths.dir).canonicalPath(),
              QDir(QDir(f.dir.path()).filePath(QStringLiteral("ui/video_data"))).canonicalPath());
    EXPECT_NE(page->_mpanel->parentWidget(), page);
    EXPECT_NE(page->acct_panel->parentWidget(), nullptr);

    // A pending task without a login: the watch polls nothing and waits.
    save_queue({Json{{"task_id", "t1"}, {"out", "a.mp4"}, {"kind", "video"}, {"status", "pending"}}});
    page->_start_watch();
    QPointer<_WatchTh> th = page->_watch_th;
    ASSERT_TRUE(th);
    QElapsedTimer t;
    t.start();
    f.win->close();
    ASSERT_TRUE(th->wait(test_limit_ms(10000)));
    EXPECT_LT(t.elapsed(), 5000);
    qunsetenv("OVX_NO_CLOSE_PROMPT");
}

// A file where the page's data folder belongs: the page cannot be had, and its
// place says the data cannot be read and what to do, never that the module is
// missing.
TEST(VideoPageWiring, DataFolderThatCannotBeMadeIsNamedNotAMissingModule)
{
    WindowFixture f({}, [] {
        QDir().mkpath(QDir(base_dir()).filePath(QStringLiteral("ui")));
        QFile blocker(QDir(base_dir()).filePath(QStringLiteral("ui/video_data")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    });
    auto* label = f.find<QLabel>("_video_page");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral(u"AI 视频页面不可用：数据读写不了（"))) << label->text().toStdString();
    EXPECT_TRUE(label->text().contains(QStringLiteral("ui/video_data")));
    EXPECT_FALSE(label->text().contains(QStringLiteral(u"本版本未包含")));
    EXPECT_TRUE(QFileInfo(f.dir.file("ui/video_data")).isFile());
}
