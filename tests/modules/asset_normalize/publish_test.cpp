// Publishing a product, reserving free names, sweeping stale temporary
// products and measuring free space.
#include "modules/asset_normalize/publish.h"
#include "platform/disks.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using namespace ovx;
using namespace ovx::asset_normalize;
using test::read_all;
using test::TempDir;

namespace {

struct FakeOps {
    std::vector<int> answers;  // errno per rename; the last repeats
    std::vector<double> slept = {};
    int renames = 0;
    PublishOps ops()
    {
        return {[this](const QString&, const QString&, bool) {
                    const int e = answers[std::min<std::size_t>(std::size_t(renames), answers.size() - 1)];
                    ++renames;
                    return e;
                },
                [this](double s) { slept.push_back(s); }};
    }
};

mode_t mode_of(const QString& p)
{
    struct stat st {};
    ::stat(QFile::encodeName(p).constData(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(ReserveFinal, Names)
{
    TempDir d;
    _FINAL_TAKEN.clear();
    d.write("a.mp4", "x");
    EXPECT_EQ(reserve_final(d.path(), "a"), d.file("a(1).mp4"));
    d.write("b.mp4", "x");
    d.write("b(1).mp4", "x");
    EXPECT_EQ(reserve_final(d.path(), "b"), d.file("b(2).mp4"));
    // Reserved names are skipped though nothing is written yet.
    EXPECT_EQ(reserve_final(d.path(), "c"), d.file("c.mp4"));
    EXPECT_EQ(reserve_final(d.path(), "c"), d.file("c(1).mp4"));
    EXPECT_EQ(reserve_final(d.path(), "c"), d.file("c(2).mp4"));
    EXPECT_EQ(reserve_final(d.path(), "a(1)"), d.file("a(1)(1).mp4"));  // a(1).mp4 is reserved above
    EXPECT_EQ(reserve_final(d.path() + "/", "d", ".mov"), d.file("d.mov"));
    // A folder of that name counts as taken; a name differing in case is another file here.
    QDir().mkpath(d.file("e.mp4"));
    EXPECT_EQ(reserve_final(d.path(), "e"), d.file("e(1).mp4"));
    d.write("F.MP4", "x");
    EXPECT_EQ(reserve_final(d.path(), "f"), d.file("f.mp4"));
    _FINAL_TAKEN.clear();
    EXPECT_EQ(reserve_final(d.path(), "c"), d.file("c.mp4"));
    _FINAL_TAKEN.clear();
}

TEST(ReplaceInto, InPlaceKeepsTheSourcesPermissions)
{
    TempDir d;
    for (const mode_t mode : {mode_t(0640), mode_t(0444)}) {
        const QString src = d.write("clip.mov", "old");
        ::chmod(QFile::encodeName(src).constData(), mode);
        const QString dst = d.write("clip_12345678.ovx_tmp.mp4", "new");
        const Placed r = _replace_into(dst, src, src);
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(read_all(src), "new");
        EXPECT_EQ(mode_of(src), mode);
        EXPECT_FALSE(QFileInfo::exists(dst));
        ::chmod(QFile::encodeName(src).constData(), 0644);
        QFile::remove(src);
    }
}

TEST(ReplaceInto, RetriesAndMessages)
{
    TempDir d;
    const QString final = d.write("held.mp4", "old");
    const QString dst = d.write("held_1.ovx_tmp.mp4", "new");
    {
        // A held file (permission kind): four attempts after 0, 0.3, 0.6 and 1.2 s.
        FakeOps f{{EACCES}};
        const Placed r = _replace_into(dst, final, {}, false, f.ops());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(f.renames, 4);
        EXPECT_EQ(f.slept, (std::vector<double>{0.3, 0.6, 1.2}));
        EXPECT_TRUE(r.message.startsWith(u"原文件被别的程序占着，没法覆盖 held.mp4（errno 13：")) << r.message.toStdString();
        EXPECT_TRUE(r.message.endsWith(u"）。关掉播放器 / 微信 / 剪映，或在资源管理器里关掉「预览窗格」，再点一次"));
    }
    {
        // Held at first, then free: published on the second attempt.
        FakeOps f{{EPERM, 0}};
        EXPECT_TRUE(_replace_into(dst, final, {}, false, f.ops()).ok);
        EXPECT_EQ(f.renames, 2);
    }
    {
        // Anything else ends at once, without a wait.
        FakeOps f{{ENOENT}};
        const Placed r = _replace_into(dst, d.file("nowhere/x.mp4"), {}, false, f.ops());
        EXPECT_EQ(f.renames, 1);
        EXPECT_TRUE(f.slept.empty());
        EXPECT_TRUE(r.message.startsWith(QStringLiteral("产物写不进 %1（目录不可写或磁盘只读）：[Errno 2] ").arg(d.file("nowhere"))))
            << r.message.toStdString();
        FakeOps g{{ENOENT}};
        EXPECT_TRUE(_replace_into(dst, "x.mp4", {}, false, g.ops()).message.startsWith(u"产物写不进 ?（"));
    }
    {
        // The product's mode change failed (it is gone) and the final file exists: the second message.
        FakeOps f{{EACCES}};
        const Placed r = _replace_into(d.file("gone.ovx_tmp.mp4"), final, final, false, f.ops());
        EXPECT_TRUE(r.message.startsWith(u"没法覆盖 held.mp4：去掉只读属性就失败了（权限不够）：[Errno 2] ")) << r.message.toStdString();
    }
    // The real rename of a vanished product ends at once with the first message.
    const Placed real = _replace_into(d.file("vanished.ovx_tmp.mp4"), d.file("fresh.mp4"));
    EXPECT_FALSE(real.ok);
    EXPECT_TRUE(real.message.startsWith(u"产物写不进 ")) << real.message.toStdString();
    EXPECT_EQ(read_all(final), "old");
}

TEST(PublishToFolder, ANameTakenAfterItsReservationGoesToTheNext)
{
    TempDir d;
    _FINAL_TAKEN.clear();
    const QString dst = d.write("clip_abcdef12.ovx_tmp.mp4", "product");
    QString final;
    int calls = 0;
    const Placed r = publish_to_folder(dst, d.path(), "clip", &final, [&](const QString& name) {
        if (++calls == 1)
            d.write(QFileInfo(name).fileName(), "someone else's");  // appears between reservation and rename
    });
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(final, d.file("clip(1).mp4"));
    EXPECT_EQ(read_all(d.file("clip.mp4")), "someone else's");
    EXPECT_EQ(read_all(d.file("clip(1).mp4")), "product");
    _FINAL_TAKEN.clear();
}

// A power cut leaves the source or the product: the product's bytes are on
// the disk before its name replaces the source, the folder's entry after; a
// product that cannot be synced replaces nothing.
TEST(ReplaceInto, SyncsTheProductBeforeAndTheFolderAfter)
{
    TempDir d;
    const QString src = d.write("clip.mp4", "source");
    const QString dst = d.write("clip_1.ovx_tmp.mp4", "product");
    QStringList steps;
    PublishOps ops = real_publish_ops();
    const auto rename = ops.rename;
    const auto sync = ops.sync;
    ops.rename = [&](const QString& from, const QString& to, bool no_replace) {
        steps << "rename";
        return rename(from, to, no_replace);
    };
    ops.sync = [&](const QString& p, bool folder) {
        steps << (folder ? "sync folder " : "sync file ") + QFileInfo(p).fileName();
        return sync(p, folder);
    };
    const Placed r = _replace_into(dst, src, src, false, ops);
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(steps, (QStringList{"sync file clip_1.ovx_tmp.mp4", "rename", "sync folder " + QFileInfo(d.path()).fileName()}));
    EXPECT_EQ(read_all(src), "product");

    const QString dst2 = d.write("clip_2.ovx_tmp.mp4", "second");
    steps.clear();
    ops.sync = [&](const QString&, bool folder) {
        steps << "sync";
        return folder ? 0 : EIO;
    };
    const Placed refused = _replace_into(dst2, src, src, false, ops);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.contains("没能写稳到磁盘")) << refused.message.toStdString();
    EXPECT_EQ(steps, QStringList{"sync"});  // no rename
    EXPECT_EQ(read_all(src), "product");
    EXPECT_TRUE(QFileInfo::exists(dst2));
}

TEST(CleanStaleTmp, SweepsTargetFoldersOnly)
{
    TempDir d;
    d.write("A/x.OVX_TMP.MP4", "x");
    d.write("A/sub/y.ovx_tmp.mp4", "x");
    d.write("A/keep.ovx_tmp.mp4.bak", "x");
    d.write("A/clip.mp4", "x");
    const QString single = d.write("B/z.ovx_tmp.mp4", "x");
    d.write("C/w.ovx_tmp.mp4", "x");
    // A linked folder is entered, as the batch converts the clips it holds
    // (its products are written there); a link back up is not walked again.
    QFile::link(d.file("C"), d.file("A/link"));
    QFile::link(d.file("A"), d.file("C/up"));
    d.write("D/v.ovx_tmp.mp4", "x");
    EXPECT_EQ(clean_stale_tmp({d.file("A"), single, d.file("missing")}), 3);
    EXPECT_TRUE(QFileInfo::exists(d.file("A/keep.ovx_tmp.mp4.bak")));
    EXPECT_TRUE(QFileInfo::exists(d.file("A/clip.mp4")));
    EXPECT_TRUE(QFileInfo::exists(single));
    EXPECT_FALSE(QFileInfo::exists(d.file("C/w.ovx_tmp.mp4")));
    EXPECT_TRUE(QFileInfo::exists(d.file("D/v.ovx_tmp.mp4")));
    EXPECT_EQ(clean_stale_tmp({}), 0);
}

TEST(FreeGb, Measures)
{
    TempDir d;
    const QString f = d.write("a.mp4", "x");
    const double expect = double(*platform::disk_free(d.path())) / 1073741824.0;
    EXPECT_NEAR(free_gb(d.path()), expect, 0.5);
    EXPECT_NEAR(free_gb(f), expect, 0.5);
    EXPECT_EQ(free_gb(d.file("none/a.mp4")), 999.0);
    EXPECT_NEAR(free_gb("a.mp4"), double(*platform::disk_free(QDir::currentPath())) / 1073741824.0, 0.5);
}
