#include "modules/video_engine/creds.h"
#include "modules/video_engine/gen_error.h"

#include "gen_fixture.h"

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::test;

namespace {

int mode_bits(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

}  // namespace

TEST(GenCreds, OwnerModeOnlyForExactlyOwnerOutsideReleaseBuilds)
{
    GenFolder g;
    struct Case {
        const char* name;
        QByteArray config;
        bool release;
        bool owner;
    } cases[] = {
        {"owner", "{\"mode\": \"owner\"}", false, true},
        {"owner in a release build", "{\"mode\": \"owner\"}", true, false},
        {"absent", "{}", false, false},
        {"empty", "{\"mode\": \"\"}", false, false},
        {"user", "{\"mode\": \"user\"}", false, false},
        {"capital", "{\"mode\": \"Owner\"}", false, false},
        {"blank before", "{\"mode\": \" owner\"}", false, false},
        {"not JSON", "{\"mode\": \"owner\"", false, false},
        {"an array", "[\"owner\"]", false, false},
    };
    for (const Case& c : cases) {
        g.write(g.ctx.paths.config, c.config);
        g.ctx.release = c.release;
        EXPECT_EQ(is_owner_mode(g.ctx), c.owner) << c.name;
    }
}

TEST(GenCreds, UpstreamSettingsAreCleaned)
{
    GenFolder g;
    g.set_config({{"upstream_api", "  https://up.example/v1// "}, {"upstream_model", " h3 "}});
    EXPECT_EQ(_upstream_base(g.ctx), QStringLiteral("https://up.example/v1"));
    EXPECT_EQ(_upstream_model(g.ctx), QStringLiteral("h3"));
    g.set_config({{"upstream_api", 8080}, {"upstream_model", nullptr}});
    EXPECT_EQ(_upstream_base(g.ctx), QStringLiteral("8080"));
    EXPECT_EQ(_upstream_model(g.ctx), QString());
    g.write(g.ctx.paths.config, "not json");
    EXPECT_EQ(_upstream_base(g.ctx), QString());
    EXPECT_FALSE(is_owner_mode(g.ctx));
}

TEST(GenCreds, KeyCases)
{
    struct Case {
        const char* name;
        const char* mode;
        std::optional<QByteArray> key_txt;   // none: no key.txt
        std::optional<QByteArray> source;    // none: no owner_key_src
        QString expect;
        std::optional<QByteArray> key_after;  // key.txt afterwards (none: absent)
    } cases[] = {
        {"blank key.txt, owner, source with marker", "owner", QByteArray(" \n"),
         QByteArray("# upstream\nAPI_KEY=old\nAPI_KEY= sk-123 \n"), QStringLiteral("sk-123"), QByteArray("sk-123")},
        {"key.txt in user mode", "user", QByteArray("sk-9\n"), QByteArray("API_KEY=other"), QStringLiteral("sk-9"),
         QByteArray("sk-9\n")},
        {"hand-written key.txt is read, not rewritten", "owner", QByteArray("  sk-hand  "), std::nullopt,
         QStringLiteral("sk-hand"), QByteArray("  sk-hand  ")},
        {"user mode ignores the source", "user", std::nullopt, QByteArray("API_KEY=sk-1"), QString(), std::nullopt},
        {"source without marker", "owner", std::nullopt, QByteArray("  sk-whole \n"), QStringLiteral("sk-whole"),
         QByteArray("sk-whole")},
        {"blank after the marker", "owner", std::nullopt, QByteArray("API_KEY=   \n"), QString(), std::nullopt},
        {"no source configured", "owner", std::nullopt, std::nullopt, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        GenFolder g;
        Json cfg{{"mode", c.mode}};
        if (c.source) {
            g.write(g.ctx.home + QStringLiteral("/keys/upstream.env"), *c.source);
            cfg["owner_key_src"] = "~/keys/upstream.env";
        }
        g.set_config(cfg);
        if (c.key_txt)
            g.write(g.ctx.paths.key, *c.key_txt);
        EXPECT_EQ(read_key(g.ctx), c.expect) << c.name;
        EXPECT_EQ(QFileInfo::exists(g.ctx.paths.key), c.key_after.has_value()) << c.name;
        if (c.key_after) {
            EXPECT_EQ(read_all(g.ctx.paths.key), *c.key_after) << c.name;
        }
    }
}

TEST(GenCreds, KeyTakenFromTheSourceLivesInKeyTxtOnly)
{
    GenFolder g;
    const QString src = g.tmp.write(QStringLiteral("up.env"), "API_KEY=sk-1\n");
    g.set_config({{"mode", "owner"}, {"owner_key_src", src.toStdString()}});
    EXPECT_EQ(read_key(g.ctx), QStringLiteral("sk-1"));
    EXPECT_EQ(mode_bits(g.ctx.paths.key), 0600);
    EXPECT_EQ(mode_bits(g.ctx.paths.dir), 0700);
    g.write(src, "API_KEY=sk-2\n");
    EXPECT_EQ(read_key(g.ctx), QStringLiteral("sk-1"));  // key.txt answers; the source is not read again

    // A blank key written: the source is taken again.
    write_key(g.ctx, QStringLiteral("   "));
    EXPECT_EQ(read_all(g.ctx.paths.key), QByteArray());
    EXPECT_EQ(read_key(g.ctx), QStringLiteral("sk-2"));
    write_key(g.ctx, QStringLiteral(" sk-3\n"));
    EXPECT_EQ(read_all(g.ctx.paths.key), QByteArray("sk-3"));
    EXPECT_EQ(mode_bits(g.ctx.paths.key), 0600);
}

TEST(GenCreds, KeyFileFaults)
{
    GenFolder g;
    g.write(g.ctx.paths.key, "\xff\xfe\x00k");
    EXPECT_THROW(read_key(g.ctx), GenError);
    GenFolder none(false);
    EXPECT_THROW(write_key(none.ctx, QStringLiteral("k")), GenError);
    EXPECT_EQ(read_key(none.ctx), QString());
}

TEST(GenCreds, ServerTokenCases)
{
    GenFolder g;
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        QString expect;
    } cases[] = {
        {"logged in", QByteArray("{\"token\": \"tok-1\", \"username\": \"u\", \"auto_login\": true}"),
         QStringLiteral("tok-1")},
        {"missing", std::nullopt, QString()},
        {"not JSON", QByteArray("tok-1"), QString()},
        {"an array", QByteArray("[\"tok-1\"]"), QString()},
        {"token null", QByteArray("{\"token\": null, \"username\": \"u\"}"), QString()},
        {"logged out", QByteArray("{\"token\": \"\", \"username\": \"u\", \"auto_login\": false}"), QString()},
        {"empty file", QByteArray(""), QString()},
    };
    for (const Case& c : cases) {
        QFile::remove(g.ctx.paths.token_file());
        if (c.file)
            g.write(g.ctx.paths.token_file(), *c.file);
        EXPECT_EQ(server_token(g.ctx), c.expect) << c.name;
    }
    GenFolder none(false);
    EXPECT_EQ(server_token(none.ctx), QString());
}
