#include "common/app_files.h"
#include "common/stores.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using ovx::Json;
using ovx::test::read_all;
using ovx::test::ScopedBaseDir;

namespace {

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
    EXPECT_EQ(read_all(ovx::SETTINGS_FILE()),
              "{\n \"output_root\": \"/data/成片\",\n \"parallel_final\": 3,\n \"schedule_plans\": [\n  {\n"
              "   \"time\": \"08:30\",\n   \"enabled\": true\n  }\n ],\n \"card_groups\": {}\n}");
    EXPECT_FALSE(QFileInfo::exists(base.file(".settings_tmp.json")));
}

TEST(SettingsStore, FailedSaveReportsAndKeepsOldFile)
{
    ScopedBaseDir base;
    ASSERT_TRUE(ovx::save_settings(Json{{"a", 1}}));
    const QByteArray before = read_all(ovx::SETTINGS_FILE());
    // The temporary file cannot be made: a folder sits at its name.
    QDir().mkpath(base.file(".settings_tmp.json/x"));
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
    p["final"]["rate_min"] = 0.5;
    EXPECT_EQ(p["qing"]["rate_min"], 0.95);

    write(ovx::PARAMS_FILE(), R"({"final": {"rate_min": 0.9, "overlays": [{"dir": "x"}]}, "other": 1})");
    p = ovx::load_params(defaults());
    EXPECT_EQ(p["final"].size(), defaults().size() + 1);
    EXPECT_EQ(p["final"]["rate_min"], 0.9);
    EXPECT_EQ(p["final"]["overlays"][0]["dir"], "x");
    EXPECT_EQ(p["qing"], defaults());
    EXPECT_FALSE(p.contains("other"));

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
    EXPECT_FALSE(QFileInfo::exists(ovx::PARAMS_FILE() + ".tmp"));

    EXPECT_EQ(ovx::load_presets(), Json::object());
    ASSERT_TRUE(ovx::save_presets(Json{{"预设一", Json{{"crf", 23}}}}));
    EXPECT_EQ(read_all(ovx::PRESETS_FILE()), "{\n \"预设一\": {\n  \"crf\": 23\n }\n}");

    QDir().mkpath(ovx::PRESETS_FILE() + ".tmp/x");
    EXPECT_FALSE(ovx::save_presets(Json{{"b", 1}}));
    EXPECT_EQ(ovx::load_presets()["预设一"]["crf"], 23);
}

TEST(Modes, NormalizeTable)
{
    struct Case {
        std::optional<QString> in;
        QString out;
    };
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
