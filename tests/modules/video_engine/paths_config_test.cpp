#include "modules/video_engine/config.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/paths.h"

#include "common/app_files.h"
#include "gen_fixture.h"

#include <QRegularExpression>

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::test;
using ::testing::ElementsAre;

namespace {

// The inode of a file: a save through the atomic helper gives a new one.
ino_t inode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

const char* const kSeeded =
    "{\n \"768P\": 0.135,\n \"1080P\": 0.27,\n \"image\": 0.1,\n \"image_tt-image-2\": 0.1,\n"
    " \"image_tt-image-2.5\": 0.2\n}";

}  // namespace

TEST(GenPaths, FirstStartMakesTheFolderSeedsPricesAndNamesTheDesktopResultsFolder)
{
    GenFolder g(false);
    const QString app = g.tmp.file(QStringLiteral("app"));
    init_paths(g.ctx, app);
    const QString dir = QDir(app).filePath(QStringLiteral("video_data"));
    EXPECT_EQ(g.ctx.paths.dir, dir);
    std::vector<std::string> keys;
    for (const auto& [k, v] : g.ctx.paths.entries()) {
        keys.push_back(k.toStdString());
        EXPECT_EQ(QFileInfo(v).absolutePath(), k == QLatin1String("dir") ? app : dir) << k.toStdString();
    }
    EXPECT_THAT(keys, ElementsAre("dir", "queue", "ledger", "key", "pricing", "config", "out", "credits",
                                  "user_pricing"));
    EXPECT_EQ(read_all(g.ctx.paths.user_pricing), QByteArray(kSeeded));
    // One key, non-ASCII as it is, no line break at the end; nothing else made.
    EXPECT_EQ(read_all(g.ctx.paths.config),
              ("{\n \"out_dir\": \"" + g.ctx.home + "/Desktop/AI出片\"\n}").toUtf8());
    EXPECT_FALSE(QFileInfo::exists(g.ctx.home + QStringLiteral("/Desktop/AI出片")));
    EXPECT_THAT(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                ElementsAre("config.json", "user_pricing.json"));
}

TEST(GenPaths, SecondCallChangesNothingAndAnotherFolderTakesOver)
{
    GenFolder g;
    const QString cfg = g.ctx.paths.config, prices = g.ctx.paths.user_pricing;
    const ino_t cfg_ino = inode(cfg), prices_ino = inode(prices);
    init_paths(g.ctx, g.tmp.file(QStringLiteral("app")));
    EXPECT_EQ(inode(cfg), cfg_ino);
    EXPECT_EQ(inode(prices), prices_ino);

    init_paths(g.ctx, g.tmp.file(QStringLiteral("ui")));
    const QString ui_dir = g.tmp.file(QStringLiteral("ui/video_data"));
    for (const auto& [k, v] : g.ctx.paths.entries())
        EXPECT_TRUE(v.startsWith(ui_dir)) << k.toStdString();
    EXPECT_EQ(read_all(g.ctx.paths.user_pricing), QByteArray(kSeeded));
    EXPECT_TRUE(QFileInfo::exists(g.ctx.paths.config));
    EXPECT_EQ(inode(cfg), cfg_ino);  // the first folder keeps its files
}

TEST(GenPaths, PriceSeedingAddsOnlyWhatIsMissing)
{
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;  // empty: the file is not rewritten
    } cases[] = {
        {"some keys, other values", "{\"1080P\": 0.5, \"2K\": 1}",
         "{\n \"1080P\": 0.5,\n \"2K\": 1,\n \"768P\": 0.135,\n \"image\": 0.1,\n \"image_tt-image-2\": 0.1,\n"
         " \"image_tt-image-2.5\": 0.2\n}"},
        {"all keys", "{\"768P\": 1, \"1080P\": 2, \"image\": 3, \"image_tt-image-2\": 4, \"image_tt-image-2.5\": 5}", ""},
        {"a JSON array", "[1, 2]", kSeeded},
        {"not JSON", "768P=0.2", ""},
    };
    for (const Case& c : cases) {
        GenFolder g(false);
        const QString app = g.tmp.file(QStringLiteral("app"));
        g.write(app + QStringLiteral("/video_data/user_pricing.json"), c.before);
        const ino_t before = inode(app + QStringLiteral("/video_data/user_pricing.json"));
        init_paths(g.ctx, app);
        if (c.after.isEmpty()) {
            EXPECT_EQ(read_all(g.ctx.paths.user_pricing), c.before) << c.name;
            EXPECT_EQ(inode(g.ctx.paths.user_pricing), before) << c.name;
        } else {
            EXPECT_EQ(read_all(g.ctx.paths.user_pricing), c.after) << c.name;
        }
    }
}

TEST(GenPaths, DataFolderThatCannotBeMadeFailsAndKeepsThePaths)
{
    GenFolder g;
    const GenPaths before = g.ctx.paths;
    const QString blocker = g.tmp.write(QStringLiteral("blocker"), "a file");
    EXPECT_THROW(init_paths(g.ctx, blocker), GenError);
    EXPECT_EQ(g.ctx.paths.dir, before.dir);
}

TEST(GenConfig, ResultsFolderReading)
{
    GenFolder g;
    const QString fallback = g.data(QStringLiteral("out"));
    struct Case {
        const char* name;
        Json out_dir;  // null: key absent
        QString expect;
    } cases[] = {
        {"blanks only", "   ", fallback},
        {"empty", "", fallback},
        {"absent", nullptr, fallback},
        {"a number", 5, fallback},
        {"blanks around", "  /srv/clips  ", QStringLiteral("/srv/clips")},
    };
    for (const Case& c : cases) {
        Json cfg = Json::object();
        if (!c.out_dir.is_null())
            cfg["out_dir"] = c.out_dir;
        g.set_config(cfg);
        EXPECT_EQ(out_dir(g.ctx), c.expect) << c.name;
    }
    // A blank out_dir is not empty: the next start leaves it.
    g.set_config({{"out_dir", "   "}});
    init_paths(g.ctx, g.tmp.file(QStringLiteral("app")));
    EXPECT_EQ(load_config(g.ctx)["out_dir"], "   ");

    // set_out_dir stores the text as it is; an empty one lasts until the next start.
    set_out_dir(g.ctx, QStringLiteral("  /srv/clips  "));
    EXPECT_EQ(load_config(g.ctx)["out_dir"], "  /srv/clips  ");
    set_out_dir(g.ctx, QString());
    EXPECT_EQ(out_dir(g.ctx), fallback);
    init_paths(g.ctx, g.tmp.file(QStringLiteral("app")));
    EXPECT_EQ(out_dir(g.ctx), default_out_dir(g.ctx.home));
}

TEST(GenConfig, WriterKeepsOrderAndUnknownKeys)
{
    GenFolder g;
    g.set_config({{"mode", "owner"}, {"custom", {1, 2}}, {"out_dir", "/a"}, {"contact", "微信 abc"}});
    set_out_dir(g.ctx, QStringLiteral("/b"));
    EXPECT_EQ(read_all(g.ctx.paths.config),
              QByteArray("{\n \"mode\": \"owner\",\n \"custom\": [\n  1,\n  2\n ],\n \"out_dir\": \"/b\",\n"
                         " \"contact\": \"微信 abc\"\n}"));
    Json cfg = load_config(g.ctx);
    cfg["last_block"] = "video";
    save_config(g.ctx, cfg);
    EXPECT_EQ(load_config(g.ctx).back(), "video");
}

TEST(GenConfig, UnusableFileReadsEmptyAndIsKeptAsideOnceBeforeItIsReplaced)
{
    const QByteArray kinds[] = {"{\"out_dir\": \"/a\",", "[1, 2]", "\xff\xfe{}"};
    for (const QByteArray& bad : kinds) {
        GenFolder g;
        ScopedBaseDir logs;  // the "[WARN]" line goes to this program folder's UI log
        g.write(g.ctx.paths.config, bad);
        EXPECT_EQ(load_config(g.ctx), Json::object()) << bad.toStdString();
        set_out_dir(g.ctx, QStringLiteral("/x"));
        set_out_dir(g.ctx, QStringLiteral("/y"));  // valid by now: no second copy
        const QStringList aside =
            QDir(g.ctx.paths.dir).entryList({QStringLiteral("config.json.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << bad.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^config\\.json\\.unreadable-\\d{8}-\\d{6}$")).match(aside[0]).hasMatch())
            << aside[0].toStdString();
        EXPECT_EQ(read_all(QDir(g.ctx.paths.dir).filePath(aside[0])), bad);
        EXPECT_EQ(load_config(g.ctx), (Json{{"out_dir", "/y"}}));
        EXPECT_TRUE(read_all(UI_LOG_FILE()).contains("[WARN] video_config"));
    }
}

TEST(GenConfig, NoPathsMeansEmptyAndNoWrites)
{
    GenFolder g(false);
    EXPECT_EQ(load_config(g.ctx), Json::object());
    EXPECT_NO_THROW(save_config(g.ctx, {{"a", 1}}));
    EXPECT_EQ(out_dir(g.ctx), QString());
}

TEST(GenPaths, ADataFolderThatCannotBeUsedIsNamedForWhatItIs)
{
    GenFolder g(false);
    // A file in the folder's place: not a folder that could not be made.
    const QString app = g.tmp.file(QStringLiteral("app"));
    g.tmp.write(QStringLiteral("app/video_data"), "x");
    try {
        init_paths(g.ctx, app);
        FAIL() << "a file in the data folder's place";
    } catch (const GenError& e) {
        EXPECT_TRUE(e.text().contains("is taken by a file of that name")) << e.text().toStdString();
    }
}

TEST(GenPaths, ADataFolderThatIsThereButCannotBeEnteredIsSaidSo)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root enters every folder, so a folder that cannot be entered cannot be made here";
    GenFolder g(false);
    ScopedBaseDir logs;
    const QString app2 = g.tmp.file(QStringLiteral("app2"));
    ASSERT_TRUE(QDir().mkpath(app2 + QStringLiteral("/video_data")));
    ASSERT_EQ(::chmod(QFile::encodeName(app2 + QStringLiteral("/video_data")).constData(), 0), 0);
    init_paths(g.ctx, app2);
    EXPECT_TRUE(read_all(UI_LOG_FILE()).contains("exists but cannot be entered"));
    ::chmod(QFile::encodeName(app2 + QStringLiteral("/video_data")).constData(), 0700);
}
