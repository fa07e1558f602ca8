// The combination records a start made in another program folder, taken
// into this folder's day files: each once, on its own day, whatever a kill
// or a reset here did in between; the other folder only read.
#include "combo_fixture.h"

#include "common/atomic_file.h"
#include "engine/mix_engine/stores/combo_takeover.h"

#include <QDir>
#include <QFile>

#include <map>
#include <set>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::ComboHistoryTest;

namespace {

// The clip lists of the records the readers return for `folder`.
std::multiset<QStringList> combos_for(const ComboHistory& h, const QString& folder)
{
    std::multiset<QStringList> out;
    for (const ComboRecord& r : h.load_combo_records())
        if (r.d == folder)
            out.insert(r.c);
    return out;
}

// Every file of a folder with its bytes.
std::map<QString, QByteArray> files_of(const QString& dir)
{
    std::map<QString, QByteArray> out;
    for (const QString& n : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        out[n] = test::read_all(QDir(dir).filePath(n));
    return out;
}

}  // namespace

TEST_F(ComboHistoryTest, TheRecordsOfAnotherFolderAreTakenOnceOnTheirOwnDay)
{
    test::ScopedBaseDir logs;
    test::TempDir other_dir, out;
    const QString a = clip("a.mp4"), b = clip("b.mp4"), c = clip("c.mp4");
    const RecordMeta meta{out.path(), QStringLiteral("x.mp4"), 1, QStringLiteral("key")};
    // This folder's own record of today, and the other start's: today and two days back.
    ASSERT_TRUE(h.record_published({a, b}, meta));
    ComboHistory other{other_dir.path(), [this] { return now; }};
    ASSERT_TRUE(other.record_published({b, c}, meta));
    ASSERT_TRUE(other.record_published({a, b}, meta));  // the same combination, made there too
    now -= 2 * 86400;
    ASSERT_TRUE(other.record_published({c, a}, meta));
    now += 2 * 86400;
    const auto other_files = files_of(other_dir.path());
    const QByteArray own_line = today_lines().value(0);

    const ComboTakeOver t = take_over_combos(h, other_dir.path());
    EXPECT_EQ(t.taken, 2) << "the record this folder holds already is not written twice";
    EXPECT_TRUE(t.trouble.isEmpty()) << t.trouble.join('\n').toStdString();
    EXPECT_EQ(combos_for(h, out.path()), (std::multiset<QStringList>{{a, b}, {b, c}, {c, a}}));
    EXPECT_EQ(today_lines().value(0), own_line) << "what this folder held stays as it was";
    EXPECT_EQ(today_lines().size(), 2);
    EXPECT_EQ(test::read_all(day_file(2025, 3, 5)), test::read_all(other_dir.file("mix_combos_2025-03-05.jsonl")));
    EXPECT_EQ(files_of(other_dir.path()), other_files) << "the other folder is only read";

    // Taken once: nothing again, also after a kill between the day files'
    // save and the note's (the lines are here already).
    const QByteArray today = today_bytes();
    EXPECT_EQ(take_over_combos(h, other_dir.path()).taken, 0);
    ASSERT_TRUE(QFile::remove(combos_taken_file(h)));
    EXPECT_EQ(take_over_combos(h, other_dir.path()).taken, 0);
    EXPECT_EQ(today_bytes(), today);

    // A later record over there, alone.
    const QString d = clip("d.mp4");
    ASSERT_TRUE(other.record_published({d, a}, meta));
    EXPECT_EQ(take_over_combos(h, other_dir.path()).taken, 1);
    EXPECT_EQ(today_lines().size(), 3);

    // 重置已用 here: what it removed is not taken again.
    EXPECT_EQ(h.clear_combos(QSet<QString>{c}), 2);
    EXPECT_EQ(take_over_combos(h, other_dir.path()).taken, 0);
    EXPECT_EQ(combos_for(h, out.path()), (std::multiset<QStringList>{{a, b}, {d, a}}));
}

// A last line still being written over there waits until it is whole; a
// publication a start killed there left without its record is recorded there
// and taken; a day file here that cannot be replaced keeps the rest waiting.
TEST_F(ComboHistoryTest, WhatIsNotWholeOrCannotBeWrittenIsTakenLater)
{
    test::ScopedBaseDir logs;
    test::TempDir other_dir, out;
    const QString a = clip("a.mp4"), b = clip("b.mp4"), c = clip("c.mp4");
    const RecordMeta meta{out.path(), QStringLiteral("x.mp4"), 1, QStringLiteral("key")};
    {
        ComboHistory killed{other_dir.path(), [this] { return now; }};
        ASSERT_TRUE(killed.record_published({a, b}, meta));
        const QString staged = out.write(".stage/p.mp4", "made");
        ASSERT_TRUE(killed.begin_publication({b, a}, RecordMeta{out.path(), "p.mp4", 1, "key"}, staged));
        ASSERT_TRUE(QFile::rename(staged, out.file("p.mp4")));
    }
    const QString there_today = QDir(other_dir.path()).filePath(QFileInfo(h.day_path()).fileName());
    {
        ScopedSaveFault full(h.day_path());
        const ComboTakeOver t = take_over_combos(h, other_dir.path());
        EXPECT_EQ(t.taken, 0);
        ASSERT_EQ(t.trouble.size(), 1);
        EXPECT_TRUE(t.trouble[0].startsWith(h.day_path())) << t.trouble[0].toStdString();
    }
    const ComboTakeOver t = take_over_combos(h, other_dir.path());
    EXPECT_EQ(t.taken, 2);
    EXPECT_TRUE(t.trouble.isEmpty()) << t.trouble.join('\n').toStdString();
    EXPECT_EQ(combos_for(h, out.path()), (std::multiset<QStringList>{{a, b}, {b, a}}));

    // A line still being written waits until it is whole.
    append_raw(there_today, R"({"c": [[")" + c.toUtf8() + R"(", 3, 1700000000]], "d": ")");
    EXPECT_EQ(take_over_combos(h, other_dir.path()).taken, 0);
    append_raw(there_today, out.path().toUtf8() + "\"}\n");
    EXPECT_EQ(take_over_combos(h, other_dir.path()).taken, 1);
    EXPECT_EQ(combos_for(h, out.path()), (std::multiset<QStringList>{{a, b}, {b, a}, {c}}));
}
