// The settings and effect files while they cannot be written: what is kept,
// what is named, when it gets through, and the note an end leaves for the
// next start.
#include "common/kept_stores.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "support/temp_dirs.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

const QDateTime kKeptAt(QDate(2024, 5, 6), QTime(14, 5, 30));

QString kept_log()
{
    return QString::fromUtf8(read_file(UI_LOG_FILE()).value_or(QByteArray()));
}

std::optional<Json> kept_file_json(const QString& path)
{
    return load_json_file(path);
}

}  // namespace

TEST(KeptStores, AFailedSaveIsKeptNamedAndWrittenOnceThereIsRoom)
{
    ScopedBaseDir base;
    ASSERT_TRUE(atomic_write(base.file("halvane_settings.json"), R"({"auto_clean_enable": false})"));
    QDateTime now = kKeptAt;
    KeptStores kept(KeptStorePaths::in_folder(base.path()), [&] { return now; });
    int heard = 0;
    kept.listen(&heard, [&] { ++heard; });

    // The settings file alone refuses, so the log can still be read.
    std::optional<ScopedSaveFault> full(std::in_place, base.file("halvane_settings.json"));
    QString err;
    EXPECT_FALSE(kept.save(KeptStore::settings, Json{{"auto_clean_enable", true}}, "「自动清理记录」的勾选", &err));
    EXPECT_TRUE(err.contains("[Errno 28]")) << err.toStdString();
    now = kKeptAt.addSecs(60);
    // The program's own bookkeeping is kept too, and named to nobody; the
    // operator's change again is named once.
    EXPECT_FALSE(kept.save(KeptStore::settings, Json{{"auto_clean_enable", true}, {"last_auto_clean", 5}}, ""));
    EXPECT_FALSE(kept.save(KeptStore::settings,
                           Json{{"auto_clean_enable", true}, {"last_auto_clean", 5}, {"schedule_enable", true}},
                           "定时计划"));
    EXPECT_FALSE(kept.save(KeptStore::settings,
                           Json{{"auto_clean_enable", true}, {"last_auto_clean", 5}, {"schedule_enable", true}},
                           "「自动清理记录」的勾选"));
    EXPECT_EQ(heard, 2);  // the spell began, then 定时计划 joined it

    const std::vector<BehindStore> behind = kept.behind();
    ASSERT_EQ(behind.size(), 1u);
    EXPECT_EQ(behind[0].store, KeptStore::settings);
    EXPECT_EQ(behind[0].path, base.file("halvane_settings.json"));
    EXPECT_EQ(behind[0].err, 28);
    EXPECT_EQ(behind[0].since, kKeptAt);  // the spell's first save
    EXPECT_EQ(behind[0].what, QStringList({"「自动清理记录」的勾选", "定时计划"}));
    EXPECT_TRUE(kept.operator_behind());
    EXPECT_EQ((*kept.held(KeptStore::settings))["schedule_enable"], true);
    EXPECT_EQ((*kept_file_json(base.file("halvane_settings.json")))["auto_clean_enable"], false);
    // One line for the spell, not one per try.
    EXPECT_EQ(kept_log().count("halvane_settings.json 写入失败（改动留在程序里，稍后重写）：[Errno 28]"), 1)
        << kept_log().toStdString();

    // Still full: a retry keeps everything.
    EXPECT_FALSE(kept.retry());
    EXPECT_EQ(kept.behind().size(), 1u);

    // Room again: the retry writes the newest value whole, and the spell ends.
    full.reset();
    EXPECT_TRUE(kept.retry());
    EXPECT_TRUE(kept.behind().empty());
    EXPECT_FALSE(kept.held(KeptStore::settings));
    EXPECT_EQ(*kept_file_json(base.file("halvane_settings.json")),
              (Json{{"auto_clean_enable", true}, {"last_auto_clean", 5}, {"schedule_enable", true}}));
    EXPECT_TRUE(kept_log().contains("[保存设置] halvane_settings.json 又写进去了")) << kept_log().toStdString();
    EXPECT_EQ(heard, 3);

    // Only the bookkeeping behind: kept and tried, but nothing to ask about.
    ScopedSaveFault params_full(base.file("dedup_params.json"));
    EXPECT_FALSE(kept.save(KeptStore::params, Json{{"final", Json::object()}}, ""));
    EXPECT_FALSE(kept.operator_behind());
    ASSERT_EQ(kept.behind().size(), 1u);
    EXPECT_EQ(kept.behind()[0].path, base.file("dedup_params.json"));
    kept.drop_listener(&heard);
}

TEST(KeptStores, TheNoteOfWhatAnEndLostGoesWhereItCanAndIsTakenOnce)
{
    ScopedBaseDir base;
    TempDir elsewhere;
    KeptStorePaths paths = KeptStorePaths::in_folder(base.path());
    EXPECT_EQ(QFileInfo(paths.lost_note).fileName(), "ovx_lost_at_exit.json");
    EXPECT_NE(QFileInfo(paths.lost_note_elsewhere).absolutePath(), QFileInfo(base.path()).absoluteFilePath());
    paths.lost_note_elsewhere = elsewhere.file("lost.json");
    QDateTime now = kKeptAt;
    KeptStores kept(paths, [&] { return now; });
    const QStringList lines{"卡片：「面膜」的改动", "设置：「自动清理记录」的勾选、定时计划"};

    // The program folder takes it.
    EXPECT_EQ(kept.note_lost("程序被要求退出", lines), paths.lost_note);
    std::optional<LostAtExit> got = kept.take_lost();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->how, "程序被要求退出");
    EXPECT_EQ(got->at, kKeptAt);
    EXPECT_EQ(got->lines, lines);
    EXPECT_FALSE(QFileInfo::exists(paths.lost_note));
    EXPECT_FALSE(kept.take_lost());  // said once

    // Its disk full: the other place takes it, for this user only.
    {
        ScopedFolderFault full(base.path());
        EXPECT_EQ(kept.note_lost("程序被要求退出", lines), paths.lost_note_elsewhere);
    }
    EXPECT_EQ(QFileInfo(paths.lost_note_elsewhere).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    got = kept.take_lost();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->lines, lines);
    EXPECT_FALSE(QFileInfo::exists(paths.lost_note_elsewhere));

    // Both places hold one: the newer is the one.
    EXPECT_TRUE(kept.note_lost("程序被要求退出", {}).isEmpty());  // nothing lost, no note
    now = kKeptAt.addSecs(3600);
    ASSERT_TRUE(atomic_write(paths.lost_note_elsewhere,
                             R"({"at": "2024-05-06T15:05:30", "how": "装新版本时程序退出", "lost": ["设置：输出目录"]})",
                             nullptr, 0600));
    ASSERT_TRUE(atomic_write(paths.lost_note, R"({"at": "2024-05-06T14:05:30", "how": "程序被要求退出", "lost": ["设置：并行数"]})"));
    got = kept.take_lost();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->lines, QStringList({"设置：输出目录"}));
    EXPECT_FALSE(QFileInfo::exists(paths.lost_note));

    // A note in the other place that is not this user's own is not taken.
    if (::geteuid() == 0) {
        ASSERT_TRUE(atomic_write(paths.lost_note_elsewhere,
                                 R"({"at": "2024-05-06T15:05:30", "how": "x", "lost": ["设置：输出目录"]})"));
        ASSERT_EQ(::chown(QFile::encodeName(paths.lost_note_elsewhere).constData(), 65534, 65534), 0);
        EXPECT_FALSE(kept.take_lost());
    }
}
