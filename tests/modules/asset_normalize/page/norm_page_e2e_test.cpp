// The page with the real ffmpeg and ffprobe: a mixed folder dropped on it and
// run in place from its run button, and a quit while a batch converts.
#include "norm_page_fixture.h"
#include "modules/asset_normalize/norm_test_files.h"

#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "modules/asset_normalize/live_runs.h"
#include "platform/tree_kill.h"
#include "support/clip_fixtures.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDirIterator>
#include <QRegularExpression>

#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// Judges a batch by what it leaves on disk: MD5s taken before the run show which files changed,
// and meets_standard probes the changed ones, counting a clip that cannot be probed as off the
// standard. Both tests let the row's scan settle, switch the GPU off and set the answer to the
// confirmation before they click run. The first checks a finished batch, the second one stopped
// halfway, where a clip may be either old or fully converted.
bool meets_standard(const QString& p)
{
    const auto info = asset_normalize::probe(p, false, false);
    return info && asset_normalize::clip_reasons(*info, nullptr, nullptr, p).isEmpty();
}

}  // namespace

TEST_F(NormPageTest, AMixedFolderDroppedAndRunInPlace)
{
    TempDir scratch;
    const QString mixed = folder("mixed");
    // Built in a folder of its own, so that only the three copies put into the mixed folder are
    // part of the batch.
    const QString std_clip = standard_clip(scratch);
    for (const char* n : {"s1.mp4", "s2.mp4", "s3.mp4"})
        put(std_clip, mixed + "/" + n);
    put(make_clip(small_clip(1.0)), mixed + "/v1.mp4");
    put(make_clip(small_clip(1.2)), mixed + "/v2.mp4");
    // Two kinds of unusable clip, one with bytes that form no container and one with no bytes;
    // both must be left out before converting, not counted as failures.
    dir.write("mixed/junk.mp4", QByteArray(30000, '\x5c'));
    dir.write("mixed/empty.mp4", QByteArray());
    dir.write("mixed/x.ovx_tmp.mp4", "left by an interrupted run");
    // Taken after the last write and before the page sees the folder, so later differences come
    // from the run.
    const auto before = hashes(mixed);

    AssetNormalizePage& p = loaded();
    p.show();
    ASSERT_TRUE(wait_for([&] { return p.isVisible(); }));
    {
        // Dropped from the file manager on the folder area.
        QWidget* area = part<QStackedWidget>("_stack");
        const QPoint at = area->mapTo(&p, area->rect().center());
        // The events keep only a pointer to this data, so it has to outlive both of them.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(mixed)});
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&p, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&p, &drop);
    }
    EXPECT_EQ(status(), "已添加 1 个文件夹(统一规格)");
    ASSERT_EQ(p.rows().size(), 1u);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, 300000));
    EXPECT_TRUE(stat_of(0).contains("不达标")) << stat_of(0).toStdString();

    part<QCheckBox>("chk_gpu")->setChecked(false);
    ASSERT_TRUE(part<QCheckBox>("chk_skip")->isChecked());
    // Set before the click, because the confirmation is asked and answered inside click(); the box
    // is already counted on the next line.
    answer = QMessageBox::Yes;
    part<QPushButton>("btn_run")->click();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("确认规整 | ")) << boxes[0].toStdString();
    // A stopped batch ends this wait too, so it fails at the summary below at once instead of
    // using up the ten minutes.
    ASSERT_TRUE(wait_for([&] { return status().startsWith("✅ 完成") || status().startsWith("⏹"); }, 600000));

    // v1 and v2 are the 2 converted, s1 to s3 the 3 skipped, and junk and empty the 2 held back
    // beforehand. Only the elapsed time may vary.
    static const QRegularExpression summary(QStringLiteral(
        "^✅ 完成：成功 2 · 跳过 3 · 失败 0 · 用时 \\d+\\.\\d 秒\u3000\uFF5C\u3000⛔ 预检跳过 2 个（"));
    EXPECT_TRUE(summary.match(status()).hasMatch()) << status().toStdString();
    EXPECT_TRUE(part<QPushButton>("btn_run")->isEnabled());

    for (const char* n : {"v1.mp4", "v2.mp4"}) {
        EXPECT_TRUE(meets_standard(mixed + "/" + n)) << n;
        EXPECT_NE(md5(mixed + "/" + n), before.at(mixed + "/" + n)) << n;
    }
    for (const char* n : {"s1.mp4", "s2.mp4", "s3.mp4", "junk.mp4", "empty.mp4"})
        EXPECT_EQ(md5(mixed + "/" + n), before.at(mixed + "/" + n)) << n;
    EXPECT_FALSE(QFileInfo::exists(mixed + "/x.ovx_tmp.mp4"));

    // Every row is scanned again after the batch: the two converted clips
    // now count as standard, the two unusable ones still do not.
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, 300000));
    EXPECT_TRUE(stat_of(0).contains("2 个不达标")) << stat_of(0).toStdString();
}

TEST_F(NormPageTest, AQuitDuringABatchLeavesNoEncoderAndWholeSources)
{
    const QString many = folder("many");
    // Encoded once and copied six times; the length and number of clips keep the batch busy long
    // enough to be interrupted.
    const QString src = make_clip(small_clip(3.0));
    for (int i = 0; i < 6; ++i)
        put(src, many + QStringLiteral("/c%1.mp4").arg(i));
    const auto before = hashes(many);

    AssetNormalizePage& p = loaded();
    p.add_path(many);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, 300000));
    part<QCheckBox>("chk_gpu")->setChecked(false);
    answer = QMessageBox::Yes;
    part<QPushButton>("btn_run")->click();
    ASSERT_TRUE(p.run_thread());
    // Until an encoder runs for a clip of the batch.
    ASSERT_TRUE(wait_for([&] { return p.run_thread()->running_jobs() > 0 || p.run_thread()->isFinished(); },
                         300000));
    // The wait above also ends when the thread finishes, so this tells a running encoder from a
    // batch that is already over.
    ASSERT_FALSE(p.run_thread()->isFinished()) << "the batch ended before it converted";

    // The exit path's own step, as a quit that never reaches the
    // application's quit signal runs it; then the page's quit.
    asset_normalize::stop_live_runs();
    p._shutdown();
    ASSERT_TRUE(wait_for([&] { return p.run_thread()->isFinished(); }, 60000));
    EXPECT_TRUE(wait_for([&] { return media_children() == 0; }, 20000));
    // The source clips are off the standard, so a half-written file would match neither its old
    // MD5 nor the standard and would fail here.
    for (const auto& [path, h] : before)
        EXPECT_TRUE(md5(path) == h || meets_standard(path)) << path.toStdString();
    // Hidden files are listed as well, so a temporary file with a leading dot is also found.
    QDirIterator it(many, QDir::Files | QDir::Hidden);
    while (it.hasNext())
        EXPECT_FALSE(it.next().endsWith(".ovx_tmp.mp4")) << it.filePath().toStdString();
}
