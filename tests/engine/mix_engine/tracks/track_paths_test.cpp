// Folder keys, source folders and clip names of tracks.
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "support/json_text.h"
#include "support/temp_dirs.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using test::J;

TEST(TrackPaths, FolderKeyTable)
{
    const test::ScopedEnv footage("OVX_TEST_FOOTAGE", "/mnt/素材");
    const test::ScopedEnv unset("OVX_TEST_UNSET", QByteArray());
    const QString cwd = QDir::currentPath();
    const struct {
        const char* in;
        QString want;
    } cases[] = {
        {"/Footage/Track A/", "/Footage/Track A"},          // trailing separator dropped, case kept
        {"/Footage/./X/../Track A", "/Footage/Track A"},    // dots resolved as text
        {"//Footage//Track A", "/Footage/Track A"},         // repeated separators
        {"/", "/"},                                         // the root keeps its separator
        {"clips/a", cwd + "/clips/a"},                      // relative: against the current folder
        {"", cwd},                                          // the empty text names the current folder
        {"/p/back\\slash/", "/p/back\\slash"},              // a backslash is a name character
        {"$OVX_TEST_FOOTAGE/t1", "/mnt/素材/t1"},
        {"${OVX_TEST_FOOTAGE}/t1", "/mnt/素材/t1"},
        {"%OVX_TEST_FOOTAGE%/t1", "/mnt/素材/t1"},
        {"/x/$OVX_TEST_UNSET/t", "/x/$OVX_TEST_UNSET/t"},   // unset references stay as written
        {"/x/%OVX_TEST_UNSET%/t", "/x/%OVX_TEST_UNSET%/t"},
        {"/x/${OVX_TEST_UNSET}/t", "/x/${OVX_TEST_UNSET}/t"},
        {"/x/100%/$", "/x/100%/$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_norm_path(QString::fromUtf8(c.in)), c.want) << c.in;
    // Clip keys expand nothing.
    EXPECT_EQ(clip_key(QStringLiteral("$OVX_TEST_FOOTAGE/a.mp4")), cwd + "/$OVX_TEST_FOOTAGE/a.mp4");
    EXPECT_EQ(clip_key(QStringLiteral("/a//b/./c.MP4")), "/a/b/c.MP4");
}

TEST(TrackPaths, SourceDirTable)
{
    const struct {
        const char* track;
        QString want;
    } cases[] = {
        {R"({"clone_path": "/P/B ", "path": "/P/A"})", "/P/B"},        // a clone's folder wins, trimmed
        {R"({"clone_path": " \u3000 ", "path": "/Footage/A"})", "/Footage/A"},  // blank clone_path: path as stored
        {R"({"path": "/Footage/A/"})", "/Footage/A/"},                 // not normalised
        {R"({"clips": ["/A/1.mp4", "/A/./2.MP4", " ", null]})", "/A"},  // one folder of clips: its key
        {R"({"clips": ["/A/1.mp4", "/B/2.mp4"]})", ""},                 // two folders: none
        {R"({"clips": []})", ""},
        {R"({"path": null, "clips": ["/A/1.mp4"]})", "/A"},
        {R"([1, 2])", ""},
        {R"("text")", ""},
        {R"(null)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(track_source_dir(J(c.track)), c.want) << c.track;
}

TEST(TrackPaths, ClipNamesKeepCaseAndCountPicks)
{
    const Json t = J(R"({"clips": ["/A/Clip1.MP4", "/A/clip1.mp4", null, "", "  ", "/A/"],
                         "picked": [" /B/x.mp4 ", "/A/Clip1.MP4"]})");
    EXPECT_EQ(track_clip_names(t), (QSet<QString>{"Clip1.MP4", "clip1.mp4", "x.mp4"}));
    EXPECT_TRUE(track_clip_names(J("[]")).isEmpty());
    EXPECT_TRUE(track_clip_names(J(R"({"picked": "a.mp4"})")).isEmpty());
}

TEST(TrackRecord, ExtensionsAndClones)
{
    const struct {
        const char* name;
        bool video;
    } names[] = {{"a.MP4", true}, {"clip.webm", true}, {".mp4", false}, {"a.", false},
                 {"a.mp4.", false}, {"noext", false}, {"a.txt", false}, {"x.tar.mkv", true}};
    for (const auto& n : names)
        EXPECT_EQ(has_video_extension(QString::fromUtf8(n.name)), n.video) << n.name;

    EXPECT_TRUE(is_clone(J(R"({"clone_of": "A"})")));
    EXPECT_TRUE(is_clone(J(R"({"clone_of": " "})")));  // not trimmed
    EXPECT_FALSE(is_clone(J(R"({"clone_of": ""})")));
    EXPECT_FALSE(is_clone(J(R"({"clone_of": null, "clone_path": "/P/A"})")));
    EXPECT_EQ(text_of(J("5")), "5");
    EXPECT_EQ(text_of(J("null")), "");
}
