// The background music: a shuffle bag over the music folder.
#include "engine/mix_engine/generator/bgm_picker.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::TempDir;

TEST(BgmPicker, CyclesThroughTheFolder)
{
    TempDir d;
    for (const char* f : {"a.mp3", "b.MP3", "c.ogg", "notes.txt", ".mp3"})
        d.write(QString::fromLatin1(f), "x");
    QDir(d.path()).mkpath(QStringLiteral("folder.flac"));  // a folder with a music name is a candidate too
    const QSet<QString> all = {d.file("a.mp3"), d.file("b.MP3"), d.file("c.ogg"), d.file(".mp3"), d.file("folder.flac")};
    BgmPicker p;
    QSet<QString> cycle;
    for (int i = 0; i < 5; ++i)
        cycle.insert(p.pick(d.path()));
    EXPECT_EQ(cycle, all);  // each once
    EXPECT_TRUE(all.contains(p.pick(d.path() + "/")));  // a new cycle; a trailing "/" joins as well

    // One music file only; a file instead of a folder; nothing there.
    TempDir one;
    one.write("a.mp3", "x");
    one.write("notes.txt", "x");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.pick(one.path()), one.file("a.mp3"));
    EXPECT_EQ(p.pick(one.file("notes.txt")), one.file("notes.txt"));
    TempDir none;
    none.write("x.txt", "x");
    EXPECT_EQ(p.pick(none.path()), QString());
    EXPECT_EQ(p.pick(none.file("missing")), QString());
    EXPECT_EQ(p.bag().size(), 0);  // the last refill (one file) is used up; the misses left it alone
    EXPECT_EQ(p.pick(QString()), QString());
}

TEST(BgmPicker, ChangesOfFolderAndFiles)
{
    TempDir one, two;
    for (const char* f : {"1.mp3", "2.mp3", "3.mp3"}) {
        one.write(QString::fromLatin1(f), "x");
        two.write(QString::fromLatin1(f), "x");
    }
    BgmPicker p;
    p.pick(one.path());
    p.pick(one.path());
    EXPECT_EQ(p.bag().size(), 1);
    EXPECT_TRUE(p.pick(two.path()).startsWith(two.path()));  // another folder: refilled from it
    EXPECT_EQ(p.bag().size(), 2);
    EXPECT_TRUE(p.pick(one.path()).startsWith(one.path()));
    EXPECT_EQ(p.bag().size(), 2);

    // A file the bag still holds is deleted: a new cycle of the rest.
    const QString held = p.bag().first();
    QFile::remove(held);
    p.pick(one.path());
    EXPECT_EQ(p.bag().size(), 1);
    EXPECT_FALSE(p.bag().contains(held));
    // Deleting one already taken changes nothing.
    const QString left = p.bag().first();
    for (const QString& f : QDir(one.path()).entryList(QDir::Files))
        if (one.file(f) != left)
            QFile::remove(one.file(f));
    EXPECT_EQ(p.pick(one.path()), left);
    // A folder with no music leaves the bag as it was.
    EXPECT_EQ(p.pick(TempDir().path()), QString());
}

TEST(BgmPicker, EightThreadsNeverTakeOneEntryTwice)
{
    TempDir d;
    for (int i = 0; i < 40; ++i)
        d.write(QStringLiteral("m%1.wav").arg(i), "x");
    BgmPicker p;
    std::mutex mu;
    QStringList got;
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                const QString f = p.pick(d.path());
                std::lock_guard lk(mu);
                got << f;
            }
        });
    }
    for (auto& t : ts)
        t.join();
    // 40 picks from a bag of 40: one full cycle, each file once.
    EXPECT_EQ(got.size(), 40);
    EXPECT_EQ(QSet<QString>(got.begin(), got.end()).size(), 40);
    EXPECT_TRUE(p.bag().isEmpty());
}
