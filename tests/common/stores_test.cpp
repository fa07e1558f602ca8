/*
 * Runs the settings, params and preset stores and the StoredFile rule beneath them against real
 * files in a temporary folder. A typical test puts bytes or some other entry on disk, loads,
 * saves, and then checks the returned state, the bytes left behind, the copies set aside and the
 * warnings in the UI log. Order matters throughout: what a load saw decides whether a later save
 * writes, skips or refuses, and a warning is counted per spell of trouble, not per call. RuleEnv
 * gives the rule tests a fresh folder, a fixed clock and an empty log.
 */
#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/stores.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using ovx::Json;
using ovx::test::read_all;
using ovx::test::ScopedBaseDir;

namespace {

// ASSERT_TRUE expands to a bare return, so this helper has to return void, and a failed open ends
// only the helper, not the calling test. The file is flushed and closed when f goes out of scope,
// so callers can read it straight away.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Stand-in for the engine's defaults: the stores take whatever they are given.
Json defaults()
{
    return Json{{"rate_min", 0.95}, {"rate_max", 1.05}, {"mask_dir", nullptr}, {"encoder", "auto"}};
}

}  // namespace

TEST(SettingsStore, MissingBrokenAndBomFiles)
{
    ScopedBaseDir base;
    EXPECT_EQ(ovx::load_settings(), Json::object());

    // Text that does not parse gives the same empty object as a missing file, and it does not
    // block the save that follows.
    write(ovx::SETTINGS_FILE(), "not json");
    EXPECT_EQ(ovx::load_settings(), Json::object());
    ASSERT_TRUE(ovx::save_settings(Json{{"record_use", true}}));
    EXPECT_EQ(ovx::load_settings(), (Json{{"record_use", true}}));

    // A file saved by an editor that adds a byte-order mark is still ours.
    write(ovx::SETTINGS_FILE(), "\xEF\xBB\xBF{\"output_root\": \"D:/成片\"}");
    EXPECT_EQ(ovx::load_settings()["output_root"], "D:/成片");
}

TEST(SettingsStore, SavesExactTextAtomically)
{
    ScopedBaseDir base;
    Json s = Json::object();
    s["output_root"] = "/data/成片";
    s["parallel_final"] = 3;
    s["schedule_plans"] = Json::array({Json{{"time", "08:30"}, {"enabled", true}}});
    s["card_groups"] = Json::object();
    ASSERT_TRUE(ovx::save_settings(s));
    // The exact text pins down the format: members in insertion order, one space per level,
    // Chinese characters unescaped, an empty object as {} and no newline at the end.
    EXPECT_EQ(read_all(ovx::SETTINGS_FILE()),
              "{\n \"output_root\": \"/data/成片\",\n \"parallel_final\": 3,\n \"schedule_plans\": [\n  {\n"
              "   \"time\": \"08:30\",\n   \"enabled\": true\n  }\n ],\n \"card_groups\": {}\n}");
    EXPECT_EQ(QDir(base.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"halvane_settings.json"}));  // no temporary file left
}

TEST(SettingsStore, FailedSaveReportsAndKeepsOldFile)
{
    ScopedBaseDir base;
    ASSERT_TRUE(ovx::save_settings(Json{{"a", 1}}));
    const QByteArray before = read_all(ovx::SETTINGS_FILE());
    // Set up only after the first save, which has to succeed to leave an old file worth comparing.
    // Reading is not affected, so the bytes can still be checked while the fault is in force.
    const ovx::ScopedSaveFault full(ovx::SETTINGS_FILE());  // as on a full disk
    QString err;
    EXPECT_FALSE(ovx::save_settings(Json{{"a", 2}}, &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_EQ(read_all(ovx::SETTINGS_FILE()), before);
    EXPECT_TRUE(read_all(ovx::UI_LOG_FILE()).contains("[WARN] save_settings | "));
}

TEST(ParamsStore, LaysStoredModesOverCopiesOfDefaults)
{
    ScopedBaseDir base;
    Json p = ovx::load_params(defaults());
    EXPECT_EQ(p["final"], defaults());
    EXPECT_EQ(p["qing"], defaults());
    // A change to one mode must not reach the other: final goes to 0.5 while qing keeps 0.95,
    // which shows that the two do not share one defaults object.
    p["final"]["rate_min"] = 0.5;
    EXPECT_EQ(p["qing"]["rate_min"], 0.95);

    write(ovx::PARAMS_FILE(), R"({"final": {"rate_min": 0.9, "overlays": [{"dir": "x"}]}, "other": 1})");
    p = ovx::load_params(defaults());
    // Stored members are laid over the defaults one by one. The four defaults plus the unknown
    // overlays make five, while rate_min only changes its value from 0.95 to 0.9. An unknown
    // member inside a mode is kept, but an unknown top-level key such as other is dropped.
    EXPECT_EQ(p["final"].size(), defaults().size() + 1);
    EXPECT_EQ(p["final"]["rate_min"], 0.9);
    EXPECT_EQ(p["final"]["overlays"][0]["dir"], "x");
    EXPECT_EQ(p["qing"], defaults());
    EXPECT_FALSE(p.contains("other"));

    // Each mode is judged by itself: a final that is not an object falls back to the defaults, and
    // qing beside it is still read.
    write(ovx::PARAMS_FILE(), R"({"final": "text", "qing": {"crf": 20}})");
    p = ovx::load_params(defaults());
    EXPECT_EQ(p["final"], defaults());
    EXPECT_EQ(p["qing"]["crf"], 20);

    write(ovx::PARAMS_FILE(), "[1, 2]");
    EXPECT_EQ(ovx::load_params(defaults())["final"], defaults());
}

TEST(ParamsStore, ParamsAndPresetsSaveAtomically)
{
    ScopedBaseDir base;
    Json p = ovx::load_params(defaults());
    ASSERT_TRUE(ovx::save_params(p));
    EXPECT_EQ(ovx::load_params(defaults()), p);

    EXPECT_EQ(ovx::load_presets(), Json::object());
    ASSERT_TRUE(ovx::save_presets(Json{{"预设一", Json{{"crf", 23}}}}));
    EXPECT_EQ(read_all(ovx::PRESETS_FILE()), "{\n \"预设一\": {\n  \"crf\": 23\n }\n}");

    const ovx::ScopedSaveFault full(ovx::PRESETS_FILE());
    EXPECT_FALSE(ovx::save_presets(Json{{"b", 1}}));
    EXPECT_EQ(ovx::load_presets()["预设一"]["crf"], 23);
}

TEST(Modes, NormalizeTable)
{
    struct Case {
        std::optional<QString> in;
        QString out;
    };
    // Missing and empty input become direct, but a string of blanks is trimmed to an empty one and
    // stays empty, so the default is not applied after trimming. Matching is case-sensitive: FINAL
    // passes through unchanged, as does an unknown word.
    const Case cases[] = {
        {std::nullopt, "direct"}, {QString(""), "direct"},     {QString("single"), "direct"},
        {QString("  single "), "direct"}, {QString("double"), "final"}, {QString("qing"), "qing"},
        {QString("FINAL"), "FINAL"},      {QString("odd"), "odd"},       {QString("   "), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovx::_normalize_mode(c.in), c.out) << (c.in ? c.in->toStdString() : "none");
    EXPECT_EQ(ovx::dedup_mode_index("qing"), 2);
    EXPECT_EQ(ovx::dedup_mode_index("unknown"), 0);
}

// ---- the load rule ------------------------------------------------------------

namespace {

// Members are initialised in declaration order and each builds on the ones before it: path needs
// base, and file needs path. The clock lambda captures this, so the object has to stay where it
// was built; it reads at on each call, so the time holds still until a test changes it.
struct RuleEnv {
    ScopedBaseDir base;  // the UI log goes here
    QString path = base.file("store.json");
    QDateTime at{QDate(2024, 5, 6), QTime(7, 8, 9)};
    ovx::StoredFile file{path, "store", [this] { return at; }};

    // The store takes an object and reads "bad" members as a damaged record.
    ovx::StoredLoad load(Json* out = nullptr)
    {
        return file.load([&](const QByteArray& b) {
            auto v = ovx::json_parse(b);
            if (!v || !v->is_object())
                return ovx::Taken::none;
            // Filled in before the bad member is looked for, so a partly readable file still hands
            // its value to the caller.
            if (out)
                *out = *v;
            return v->contains("bad") ? ovx::Taken::part : ovx::Taken::all;
        });
    }
    QStringList copies() const
    {
        return QDir(base.path()).entryList({"store.json.unreadable-*"}, QDir::Files, QDir::Name);
    }
    // Counts lines by their tag, so only StoredFile objects named store add to the number,
    // including a second one on the same path.
    int warns() const { return int(read_all(ovx::UI_LOG_FILE()).count("[WARN] store | ")); }
};

}  // namespace

TEST(StoredFileRule, DamagedFileIsCopiedOnceAndReportedOnce)
{
    RuleEnv e;
    write(e.path, "{\"a\": 1");  // cut short
    ovx::StoredLoad got = e.load();
    EXPECT_EQ(got.kind, ovx::StoredLoad::Kind::damaged);
    EXPECT_FALSE(got.partly);
    // The suffix is the fixed clock written out: 2024-05-06 07:08:09 becomes 20240506-070809.
    EXPECT_EQ(got.set_aside, e.path + ".unreadable-20240506-070809");
    EXPECT_EQ(read_all(got.set_aside), "{\"a\": 1");
    EXPECT_TRUE(read_all(ovx::UI_LOG_FILE()).contains(
        QString("[WARN] store | %1 内容无法读取，按空记录处理，原文件另存为 %2").arg(e.path, got.set_aside).toUtf8()));

    // Read again unchanged, in this process or by a later one: the same copy, no new line.
    EXPECT_EQ(e.load().set_aside, got.set_aside);
    // A second StoredFile stands for another process. Its clock is a day ahead, yet it returns the
    // first copy's name, so an existing copy is recognised by what it holds and not by its time
    // stamp.
    ovx::StoredFile later(e.path, "store", [] { return QDateTime(QDate(2024, 5, 7), QTime(1, 2, 3)); });
    EXPECT_EQ(later.load([](const QByteArray&) { return ovx::Taken::none; }).set_aside, got.set_aside);
    EXPECT_EQ(e.copies().size(), 1);
    EXPECT_EQ(e.warns(), 2);  // one per process

    // Other damaged bytes in the same second get a name of their own.
    write(e.path, "[]");
    // The clock has not moved, so the plain name is already taken by a copy with different bytes,
    // and -2 keeps that copy from being overwritten.
    EXPECT_EQ(e.load().set_aside, e.path + ".unreadable-20240506-070809-2");
    EXPECT_EQ(e.copies().size(), 2);

    // Saves may replace a damaged file once it is copied.
    EXPECT_EQ(e.file.save("{}"), ovx::StoredFile::Saved::written);
    EXPECT_EQ(read_all(e.path), "{}");
}

TEST(StoredFileRule, PartlyReadableKeepsWhatReadAndTheCopy)
{
    RuleEnv e;
    write(e.path, R"({"good": 1, "bad": "x"})");
    Json got_value;
    const ovx::StoredLoad got = e.load(&got_value);
    EXPECT_TRUE(got.damaged());
    EXPECT_TRUE(got.partly);
    EXPECT_EQ(got_value["good"], 1);
    EXPECT_EQ(read_all(got.set_aside), R"({"good": 1, "bad": "x"})");
    EXPECT_TRUE(read_all(ovx::UI_LOG_FILE()).contains("有记录无法读取（已跳过），原文件另存为"));
}

// With no bytes there is nothing to preserve, so the load warns but makes no copy, and the save
// goes through without one.
TEST(StoredFileRule, EmptyFileIsReportedWithoutACopy)
{
    RuleEnv e;
    write(e.path, "");
    EXPECT_TRUE(e.load().damaged());
    EXPECT_TRUE(e.copies().isEmpty());
    EXPECT_EQ(e.warns(), 1);
    EXPECT_EQ(e.file.save("{\"a\": 1}"), ovx::StoredFile::Saved::written);
}

TEST(StoredFileRule, AFileThatCannotBeReadIsNeverReplaced)
{
    RuleEnv e;
    ASSERT_TRUE(QDir().mkpath(e.path + "/inside"));  // a folder in its place
    EXPECT_TRUE(e.load().unreadable());
    QString why;
    EXPECT_EQ(e.file.save("{}", &why), ovx::StoredFile::Saved::refused);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(e.file.save("{}"), ovx::StoredFile::Saved::refused);
    EXPECT_TRUE(QFileInfo(e.path).isDir());
    EXPECT_EQ(e.warns(), 2);  // the load, then the first refusal of the spell

    // Readable again, with records the store never saw: kept aside, then replaced.
    QDir(e.path).removeRecursively();
    write(e.path, R"({"from": "outside"})");
    // The last load failed, so these bytes are unknown to the store. Overwriting them directly
    // would lose them, which is why the save first makes a copy and only then writes.
    EXPECT_EQ(e.file.save("{}"), ovx::StoredFile::Saved::written);
    ASSERT_EQ(e.copies().size(), 1);
    EXPECT_EQ(read_all(e.base.file(e.copies()[0])), R"({"from": "outside"})");
    EXPECT_EQ(read_all(e.path), "{}");
}

TEST(StoredFileRule, AFileWithoutReadPermissionIsNeverReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file of mode 000";
    RuleEnv e;
    write(e.path, R"({"a": 1})");
    QFile::setPermissions(e.path, {});
    EXPECT_TRUE(e.load().unreadable());
    EXPECT_EQ(e.file.save("{}"), ovx::StoredFile::Saved::refused);
    // Permission has to come back before read_all can show that the refused save left the bytes
    // alone.
    QFile::setPermissions(e.path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(read_all(e.path), R"({"a": 1})");
}

// A file of lines grows by appends: known by its bad lines, it is copied and
// reported once while they stay, and at a later start the earlier copy serves.
TEST(StoredFileRule, AFileOfLinesIsKnownByItsBadLines)
{
    ScopedBaseDir base;
    const QString path = base.file("book.jsonl");
    auto load = [&](ovx::StoredFile& f) {
        return f.load_lines([](const QByteArray& b, QByteArrayList* bad) {
            // Splitting text that ends in a newline leaves an empty last piece; without the
            // isEmpty test it would count as a bad line.
            for (const QByteArray& line : b.split('\n'))
                if (!line.isEmpty() && !ovx::json_parse(line))
                    bad->append(line);
            return bad->isEmpty() ? ovx::Taken::all : ovx::Taken::part;
        });
    };
    auto copies = [&] { return QDir(base.path()).entryList({"book.jsonl.unreadable-*"}, QDir::Files); };
    auto warns = [] { return int(read_all(ovx::UI_LOG_FILE()).count("[WARN] book | ")); };
    write(path, "{\"a\": 1}\n{\"b\": \n");
    {
        ovx::StoredFile f(path, "book");
        EXPECT_TRUE(load(f).damaged());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::Append));
        out.write("{\"c\": 3}\n");
        out.close();
        EXPECT_TRUE(load(f).damaged());  // grown, the same bad line: nothing new
        EXPECT_EQ(copies().size(), 1);
        EXPECT_EQ(warns(), 1);
    }
    // Built after the first object is gone, so it can know of the earlier copy only from the
    // folder.
    ovx::StoredFile later(path, "book");  // the next start
    EXPECT_EQ(load(later).set_aside, base.file(copies()[0]));
    EXPECT_EQ(copies().size(), 1);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write("{\"d\"\n");
    out.close();
    EXPECT_TRUE(load(later).damaged());  // a new bad line: a new copy
    EXPECT_EQ(copies().size(), 2);
}

TEST(StoredFileRule, AStoreThatReadsBeforeEverySaveIsRefusedWithOneWarning)
{
    RuleEnv e;
    ASSERT_TRUE(QDir().mkpath(e.path + "/inside"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(e.load().unreadable());
        EXPECT_EQ(e.file.save("{}"), ovx::StoredFile::Saved::refused);
    }
    // Three rounds give three failed loads and three refusals but two warnings. A repeated load of
    // the same unreadable entry must not start a new spell, or a store that reads before each save
    // would fill the log.
    EXPECT_EQ(e.warns(), 2);  // the first load, then the first refusal
}

TEST(StoredFileRule, WritesOnlyWhatChanged)
{
    RuleEnv e;
    write(e.path, "{\"a\": 1}");
    ASSERT_EQ(e.load().kind, ovx::StoredLoad::Kind::ok);
    // Tells the store which text the file now stands for, so that a save of the same text can be
    // answered with unchanged.
    e.file.note_content("{\"a\": 1}");
    EXPECT_EQ(e.file.save("{\"a\": 1}"), ovx::StoredFile::Saved::unchanged);
    EXPECT_EQ(e.file.save("{\"a\": 2}"), ovx::StoredFile::Saved::written);
    EXPECT_EQ(e.file.save("{\"a\": 2}"), ovx::StoredFile::Saved::unchanged);
    // Changed on disk meanwhile: the same text is written again.
    write(e.path, "{\"a\": 33}");
    // The text equals the last one saved, so comparing with that alone would skip the write and
    // leave the outside change in place.
    EXPECT_EQ(e.file.save("{\"a\": 2}"), ovx::StoredFile::Saved::written);
    EXPECT_EQ(read_all(e.path), "{\"a\": 2}");
}

TEST(SettingsStore, AnUnchangedSaveLeavesTheFileAlone)
{
    ScopedBaseDir base;
    // A byte-order mark and another layout: the same settings all the same.
    write(ovx::SETTINGS_FILE(), "\xEF\xBB\xBF{\"record_use\":true}");
    Json s = ovx::load_settings();
    // Rewriting here would drop the mark and change the layout, so the untouched bytes prove that
    // nothing was written. Once a value differs, the whole file is written in the store's own
    // layout, without the mark.
    ASSERT_TRUE(ovx::save_settings(s));
    EXPECT_EQ(read_all(ovx::SETTINGS_FILE()), "\xEF\xBB\xBF{\"record_use\":true}");
    s["record_use"] = false;
    ASSERT_TRUE(ovx::save_settings(s));
    EXPECT_EQ(read_all(ovx::SETTINGS_FILE()), "{\n \"record_use\": false\n}");
}

// What is no regular file in a store's place (a named pipe, a link to a
// device, a folder) is never opened or waited on: named, kept as it is, and
// neither replaced nor removed; one put there after a clean read is kept too.
TEST(StoredFileRule, WhatIsNoFileIsNamedAtOnceAndNeverReplaced)
{
    // One kind of entry: make puts it at the path, words is how the reason for refusing it begins,
    // and still_there checks afterwards that the same kind of entry is in place.
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* words;
        std::function<bool(const QString&)> still_there;
    };
    const auto is_fifo = [](const QString& p) {
        struct stat st {};
        // lstat looks at the entry without opening it; opening a pipe that has no writer would
        // block the test itself.
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    };
    const auto is_link = [](const QString& p) { return QFileInfo(p).isSymLink(); };
    // isDir follows links, so the second test rules out a link to a folder. The cleanup relies on
    // this too: only a real folder is removed recursively, while QFile::remove takes away a link
    // and not its target.
    const auto is_dir = [](const QString& p) { return QFileInfo(p).isDir() && !QFileInfo(p).isSymLink(); };
    const Case cases[] = {
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "不是普通文件（命名管道）", is_fifo},
        {"link to /dev/zero",
         [](const QString& p) { return ::symlink("/dev/zero", QFile::encodeName(p).constData()) == 0; },
         "不是普通文件（设备）", is_link},
        {"folder", [](const QString& p) { return QDir().mkpath(p); }, "不是普通文件（文件夹）", is_dir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool after_a_read : {false, true}) {
            SCOPED_TRACE(after_a_read ? "put there after a clean read" : "there from the start");
            // Built anew for each pass, so the warning and copy counts start from zero.
            RuleEnv e;
            if (after_a_read) {
                write(e.path, "{\"a\": 1}");
                // A clean load leaves the store free to save. Swapping the entry afterwards shows
                // that save looks at the path again instead of relying on that earlier result.
                ASSERT_EQ(e.load().kind, ovx::StoredLoad::Kind::ok);
                ASSERT_TRUE(QFile::remove(e.path));
            }
            ASSERT_TRUE(c.make(e.path));
            // Times the calls because a wrong open would wait for a writer on the pipe, and
            // /dev/zero never reaches an end.
            QElapsedTimer t;
            t.start();
            if (!after_a_read) {
                const ovx::StoredLoad got = e.load();
                EXPECT_TRUE(got.unreadable());
                EXPECT_TRUE(got.not_a_file());
                EXPECT_TRUE(ovx::unreadable_why(e.path).startsWith(QString::fromUtf8(c.words)));
                EXPECT_TRUE(read_all(ovx::UI_LOG_FILE())
                                .contains(QString("%1 %2，没有读它").arg(e.path, QString::fromUtf8(c.words)).toUtf8()));
            }
            QString why;
            EXPECT_EQ(e.file.save("{}", &why), ovx::StoredFile::Saved::refused);
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.words))) << why.toStdString();
            EXPECT_EQ(e.file.save("{}"), ovx::StoredFile::Saved::refused);
            EXPECT_FALSE(e.file.remove());
            EXPECT_FALSE(e.file.holds_on_disk());
            EXPECT_LT(t.elapsed(), ovx::test::test_limit_ms(1000));
            EXPECT_TRUE(c.still_there(e.path));
            EXPECT_TRUE(e.copies().isEmpty());
            // From the start: one warning for the load and one for the first refusal. After a
            // clean read there is no failed load, so only the refusal counts.
            EXPECT_EQ(e.warns(), after_a_read ? 1 : 2);  // the load, the first refusal: not one per save

            // Gone again: the store writes as for a missing file.
            if (is_dir(e.path))
                QDir(e.path).removeRecursively();
            else
                QFile::remove(e.path);
            EXPECT_EQ(e.file.save("{}"), ovx::StoredFile::Saved::written);
            EXPECT_EQ(read_all(e.path), "{}");
        }
    }
}

// The three small stores on a pipe: the window's start reads them all.
TEST(SettingsStore, APipeInPlaceOfAStoreReadsAsEmptyAndStays)
{
    ScopedBaseDir base;
    for (const QString& p : {ovx::SETTINGS_FILE(), ovx::PARAMS_FILE(), ovx::PRESETS_FILE()})
        ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(ovx::load_settings(), Json::object());
    // The returned settings look the same as for a missing file; the reason is available only from
    // the recorded load.
    EXPECT_TRUE(ovx::last_settings_load().not_a_file());
    EXPECT_EQ(ovx::load_params(defaults())["final"], defaults());
    EXPECT_EQ(ovx::load_presets(), Json::object());
    EXPECT_FALSE(ovx::save_settings(Json{{"a", 1}}));
    EXPECT_FALSE(ovx::save_params(Json{{"final", Json::object()}}));
    EXPECT_LT(t.elapsed(), ovx::test::test_limit_ms(1000));
    // A save that replaced a pipe would leave a regular file here, so isFile being false shows
    // that none did.
    for (const QString& p : {ovx::SETTINGS_FILE(), ovx::PARAMS_FILE(), ovx::PRESETS_FILE()})
        EXPECT_FALSE(QFileInfo(p).isFile()) << p.toStdString();
}
