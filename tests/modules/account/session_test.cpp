/*
 * Drives the token file, the status chip and the login session against the fake service, and
 * checks both what calls return and the exact bytes and permission bits left in token.json. The
 * token store tests write a file by hand or through save_token, then read it back through the same
 * functions the program uses. The session tests go over HTTP: login stores a token, later calls
 * pick it up from the file, and restore_session turns file and server reply into guest, ok or
 * offline. The cached balance, the service configuration and the credits callback are shared
 * outside the fixture, so tests set them before relying on them.
 */
#include "common/atomic_file.h"
#include "modules/account/chip_text.h"
#include "modules/account/session.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/creds.h"

#include "service_fixture.h"

#include <QFileInfo>

#include <gmock/gmock.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;
using namespace std::chrono_literals;

namespace {

// Returns the permission bits, or -1 when stat fails, so a missing file never equals an expected
// mode. stat follows links: for a linked token.json this gives the target's mode, not the link's
// own.
int mode_of(const QString& path)
{
    // The word struct is needed here, since the function stat hides the type of the same name.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // st_mode also carries the file type; a regular file with 0100600 comes out as 0600.
    return int(st.st_mode & 0777);
}

}  // namespace

using TokenStore = ServiceTest;
using Session = ServiceTest;

// Folder and file start out too open, so the 0600 and 0700 below can only come from save_token
// and, in the second part, from load_token.
TEST_F(TokenStore, SavesOneLineOnlyForTheOperator)
{
    ::chmod(QFile::encodeName(data_dir()).constData(), 0755);
    write_token("{}");
    ::chmod(QFile::encodeName(token_path()).constData(), 0644);  // an older file readable by others
    // With a mask of 0 the system strips no bits from a new file, so a save that relied on the
    // mask would show up as too open. The mask belongs to the whole process and is put back right
    // after the save.
    const mode_t old_mask = ::umask(0);                           // and a permissive umask
    ASSERT_TRUE(save_token(QStringLiteral("t1"), QStringLiteral("王"), true));
    ::umask(old_mask);
    EXPECT_EQ(read_all(token_path()), "{\"token\": \"t1\", \"username\": \"王\", \"auto_login\": true}");
    EXPECT_EQ(mode_of(token_path()), 0600);
    EXPECT_EQ(mode_of(data_dir()), 0700);
    EXPECT_TRUE(is_logged_in());

    // A file left readable by others (an older version's) is tightened when read.
    ::chmod(QFile::encodeName(token_path()).constData(), 0644);
    ::chmod(QFile::encodeName(data_dir()).constData(), 0755);
    EXPECT_TRUE(load_token());
    EXPECT_EQ(mode_of(token_path()), 0600);
    EXPECT_EQ(mode_of(data_dir()), 0700);

    // A save that cannot happen (as on a full disk) leaves the old file whole.
    {
        // The fault lasts until the end of this block; the comparison after it reads the file with
        // saving back to normal.
        const ScopedSaveFault full(token_path());
        QString err;
        EXPECT_FALSE(save_token(QStringLiteral("t2"), QStringLiteral("x"), false, &err));
        EXPECT_FALSE(err.isEmpty());
    }
    EXPECT_EQ(read_all(token_path()), "{\"token\": \"t1\", \"username\": \"王\", \"auto_login\": true}");
}

// Each row gives a file's content and what the login check, the chip and a load make of it. A
// token alone counts as logged in, with a general label when there is no name; an empty token does
// not, even beside a name. Content that is not a JSON object counts as logged out and is left on
// disk as it is.
TEST_F(TokenStore, FileStates)
{
    const struct {
        const char* name;
        QByteArray content;
        bool logged_in;
        QString chip;
        // Loading rewrites the file just for a password that is not empty: the password goes, and
        // auto_login 1 comes back as true. The other rows must stay the same byte for byte, so
        // {"token": "t"} gains no missing fields.
        QByteArray after_load;  // the file after load_token
    } rows[] = {
        {"name only", "{\"token\": \"\", \"username\": \"bob\", \"auto_login\": false}", false,
         QStringLiteral("👤 未登录 · 点击登录 ▾"), "{\"token\": \"\", \"username\": \"bob\", \"auto_login\": false}"},
        {"logged in", "{\"token\": \"t\", \"username\": \"bob\", \"auto_login\": true}", true,
         QStringLiteral("👤 bob ▾"), "{\"token\": \"t\", \"username\": \"bob\", \"auto_login\": true}"},
        {"no name", "{\"token\": \"t\"}", true, QStringLiteral("👤 已登录 ▾"), "{\"token\": \"t\"}"},
        {"older file with a password", "{\"token\": \"t\", \"username\": \"bob\", \"password\": \"pw\", \"auto_login\": 1}",
         true, QStringLiteral("👤 bob ▾"), "{\"token\": \"t\", \"username\": \"bob\", \"auto_login\": true}"},
        {"empty password stays", "{\"token\": \"t\", \"password\": \"\"}", true, QStringLiteral("👤 已登录 ▾"),
         "{\"token\": \"t\", \"password\": \"\"}"},
        {"not JSON", "{tok", false, QStringLiteral("👤 未登录 · 点击登录 ▾"), "{tok"},
        {"not an object", "[\"t\"]", false, QStringLiteral("👤 未登录 · 点击登录 ▾"), "[\"t\"]"},
    };
    for (const auto& r : rows) {
        write_token(r.content);
        EXPECT_EQ(is_logged_in(), r.logged_in) << r.name;
        EXPECT_EQ(chip_text(), r.chip) << r.name;
        const auto rec = load_token();
        EXPECT_EQ(read_all(token_path()), r.after_load) << r.name;
        // The unreadable rows may give no record. For the rest, contains comes first because at
        // throws on a missing key, and an empty password is allowed to remain.
        if (rec) {
            EXPECT_FALSE(rec->contains("password") && !rec->at("password").get<std::string>().empty()) << r.name;
        }
    }
}

// A token in a file that is not the operator's alone is not used: neither the
// account nor the generation client reads it, nothing is narrowed through a
// link, the log says why; it is not replaced or removed either (a login says
// why) until it is moved away.
TEST_F(TokenStore, AFileNotOursAloneIsNotUsed)
{
    // Giving a file to another user takes root, so without it the second row is reported and
    // skipped while the link row still runs.
    const bool root = ::geteuid() == 0;
    const QByteArray rec = "{\"token\": \"planted\", \"username\": \"eve\", \"auto_login\": true}";
    const struct {
        const char* name;
        bool link;     // token.json is a link to a file of ours, readable by others
        bool foreign;  // token.json is another user's, readable by others (needs root)
        const char* why;
    } rows[] = {
        {"a link", true, false, "是一个链接"},
        {"another user's file", false, true, "属于另一个用户（uid 65534）"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.foreign && !root) {
            std::cout << "skipped without root (another user's file): " << row.name << "\n";
            continue;
        }
        // A new base folder for each row starts a new log, which is what lets the warning count
        // below be exactly 1 per row.
        ScopedBaseDir base;  // its UI log gets the warning
        // The row before leaves a token file of our own behind, and QFile::link does not replace
        // an existing file.
        QFile::remove(token_path());
        const QString target = dir.file(QStringLiteral("elsewhere.json"));
        if (row.link) {
            dir.write(QStringLiteral("elsewhere.json"), rec);
            ::chmod(QFile::encodeName(target).constData(), 0644);
            ASSERT_TRUE(QFile::link(target, token_path()));
        } else {
            write_token(rec);
            ::chmod(QFile::encodeName(token_path()).constData(), 0644);
            // The owner changes last, after content and mode are in place. The uid 65534 is also
            // the one the expected reason names.
            ASSERT_EQ(::chown(QFile::encodeName(token_path()).constData(), 65534, 65534), 0);
        }
        EXPECT_FALSE(is_logged_in());
        EXPECT_EQ(load_token(), std::nullopt);
        EXPECT_EQ(chip_text(), QStringLiteral("👤 未登录 · 点击登录 ▾"));
        EXPECT_EQ(server_token(), QString());
        EXPECT_EQ(mode_of(row.link ? target : token_path()), 0644);  // nothing narrowed
        const QString log = QString::fromUtf8(read_all(base.file(QStringLiteral("ovx_ui.log"))));
        // Four reads came before this: is_logged_in, load_token, chip_text and server_token.
        // Together they log the warning once, not once each.
        EXPECT_EQ(log.count(QStringLiteral("[WARN]")), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8(row.why))) << log.toStdString();

        // Neither replaced nor removed: the reason comes back instead.
        QString err;
        EXPECT_FALSE(save_token(QStringLiteral("mine"), QStringLiteral("op"), false, &err));
        EXPECT_TRUE(err.contains(QString::fromUtf8(row.why))) << err.toStdString();
        EXPECT_FALSE(clear_token(false, &err));
        // isSymLink looks at the entry itself, so this fails if the link was replaced by a regular
        // file, even one with the same content.
        EXPECT_EQ(QFileInfo(token_path()).isSymLink(), row.link);
        EXPECT_EQ(read_all(row.link ? target : token_path()), rec);
        // Still one after the refused save and the refused clear: those report through err and add
        // no second warning.
        EXPECT_EQ(QString::fromUtf8(read_all(base.file(QStringLiteral("ovx_ui.log")))).count(QStringLiteral("[WARN]")), 1);

        // Moved away: a login stores its token in a file of our own.
        ASSERT_TRUE(QFile::remove(token_path()));
        // For the link row the remove above took away the link and left its target, so this save
        // has to create a new file.
        ASSERT_TRUE(save_token(QStringLiteral("mine"), QStringLiteral("op"), false, &err)) << err.toStdString();
        EXPECT_EQ(mode_of(token_path()), 0600);
        EXPECT_TRUE(is_logged_in());
    }
}

TEST_F(TokenStore, ClearAndChipBalance)
{
    ASSERT_TRUE(save_token(QStringLiteral("t"), QStringLiteral("bob"), true));
    // The balance prints with six significant digits and no trailing zeros: 100.0 gives 100, and
    // 1234567 turns into 1.23457e+06. Zero is a known balance and is shown; an unknown one drops
    // that part of the chip.
    const struct {
        std::optional<double> balance;
        QString chip;
    } chips[] = {
        {100.0, QStringLiteral("👤 bob · 100 积分 ▾")},
        {12.5, QStringLiteral("👤 bob · 12.5 积分 ▾")},
        {1234567, QStringLiteral("👤 bob · 1.23457e+06 积分 ▾")},
        {0.0, QStringLiteral("👤 bob · 0 积分 ▾")},
        {std::nullopt, QStringLiteral("👤 bob ▾")},
    };
    for (const auto& c : chips) {
        set_cached_balance(c.balance);
        EXPECT_EQ(chip_text(), c.chip);
    }

    // Gives clear_token a balance to drop, so the check for none afterwards is not met by the last
    // chip row alone.
    set_cached_balance(5);
    ASSERT_TRUE(clear_token(true));
    EXPECT_EQ(cached_balance(), std::nullopt);
    // Clearing with true empties the token and switches auto_login off but keeps the name. Without
    // a name to keep, as in the next step, the file itself goes.
    EXPECT_EQ(read_all(token_path()), "{\"token\": \"\", \"username\": \"bob\", \"auto_login\": false}");
    EXPECT_EQ(mode_of(token_path()), 0600);

    write_token("{\"token\": \"t\"}");
    ASSERT_TRUE(clear_token(true));  // no name to keep
    EXPECT_FALSE(QFileInfo::exists(token_path()));
    ASSERT_TRUE(clear_token(false));  // no file: only the balance
}

// The steps build on one another: the token from the first login is used by the calls after it,
// and the saved copy of the file is compared again after each failing login.
TEST_F(Session, LoginAndCalls)
{
    state.add_user(QStringLiteral("bob"), QStringLiteral("pw"), 30);
    Json r = login(QStringLiteral("bob"), QStringLiteral("pw"));
    const QString token = QString::fromStdString(r["token"].get<std::string>());
    const QByteArray file = read_all(token_path());
    // A plain login stores auto_login as false, so this token alone would not bring the session
    // back in restore_session.
    EXPECT_EQ(file, "{\"token\": \"" + token.toUtf8() + "\", \"username\": \"bob\", \"auto_login\": false}");
    EXPECT_EQ(mode_of(token_path()), 0600);
    EXPECT_THAT(file.toStdString(), ::testing::Not(::testing::HasSubstr("pw")));
    EXPECT_EQ(me(token)["balance"], 30);
    // No token is passed here, so the call takes the stored one; once the file is removed further
    // down, the same call gives none.
    EXPECT_EQ(server_balance(), 30.0);

    // The stored token serves a call without one.
    change_password(QStringLiteral("pw"), QStringLiteral("new"));
    const auto pw = fake.requests_to("/api/password").at(0);
    EXPECT_EQ(pw.body, "{\"old_password\": \"pw\", \"new_password\": \"new\"}");
    EXPECT_EQ(pw.bearer(), token);

    // Wrong password: the HTTP error reaches the caller and the file stays.
    try {
        // The password is "new" by now. A refused login must not touch the file, which still holds
        // the valid token from the first one.
        login(QStringLiteral("bob"), QStringLiteral("bad"));
        ADD_FAILURE();
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_EQ(read_all(token_path()), file);

    // A reply without the name: the call fails and nothing is stored.
    fake.route("POST", "/api/login", [](const FakeRequest&) { return FakeReply::json({{"token", "x"}}); });
    // The password is right and a token does arrive, but without a username the reply is refused
    // as a whole, before anything reaches the file.
    EXPECT_THROW(login(QStringLiteral("bob"), QStringLiteral("new")), ServiceError);
    EXPECT_EQ(read_all(token_path()), file);

    // Without any token: "未登录", nothing sent.
    QFile::remove(token_path());
    // Empties the request log, so the check for no requests covers just the calls that follow.
    fake.clear_log();
    // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the list needs a single one.
    for (auto fn : {+[] { change_password(QStringLiteral("a"), QStringLiteral("b")); },
                    +[] { delete_account(QStringLiteral("确认注销")); }}) {
        try {
            fn();
            ADD_FAILURE();
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("未登录"));
        }
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(server_balance(), std::nullopt);
}

// Each row pairs a token file with a reply to /api/me. A refusal (403) ends as guest and empties
// the stored token, while a server error (500) ends as offline and keeps token and name for a
// later try. A token stored with auto_login off is emptied as well.
TEST_F(Session, RestoreStates)
{
    const QString good = state.add_user(QStringLiteral("bob"), QStringLiteral("pw"), 42);
    std::vector<Json> synced;
    // The callback writes into a local vector by reference, so it has to be taken off before the
    // test returns, which the last line does.
    set_credits_sync([&](const Json& target) { synced.push_back(target); });

    const QByteArray auto_good =
        "{\"token\": \"" + good.toUtf8() + "\", \"username\": \"bob\", \"auto_login\": true}";
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        std::optional<FakeReply> me;  // none: the stateful route
        QString state;
        std::optional<QString> user;
        std::optional<QByteArray> after;  // none: no file
        int syncs;
    } rows[] = {
        {"no file", std::nullopt, std::nullopt, QStringLiteral("guest"), std::nullopt, std::nullopt, 0},
        {"name only", QByteArray("{\"token\": \"\", \"username\": \"bob\", \"auto_login\": true}"), std::nullopt,
         QStringLiteral("guest"), std::nullopt, QByteArray("{\"token\": \"\", \"username\": \"bob\", \"auto_login\": true}"), 0},
        {"auto-login off", QByteArray("{\"token\": \"" + good.toUtf8() + "\", \"username\": \"bob\", \"auto_login\": false}"),
         std::nullopt, QStringLiteral("guest"), std::nullopt,
         QByteArray("{\"token\": \"\", \"username\": \"bob\", \"auto_login\": false}"), 0},
        {"ok", auto_good, std::nullopt, QStringLiteral("ok"), QStringLiteral("bob"), auto_good, 1},
        {"ok without balance", auto_good, FakeReply::json({{"username", "bob"}}), QStringLiteral("ok"),
         QStringLiteral("bob"), auto_good, 0},
        {"403", auto_good, FakeReply::error(403, QStringLiteral("x")), QStringLiteral("guest"), std::nullopt,
         QByteArray("{\"token\": \"\", \"username\": \"bob\", \"auto_login\": false}"), 0},
        {"500", auto_good, FakeReply::error(500, QStringLiteral("x")), QStringLiteral("offline"),
         QStringLiteral("bob"), auto_good, 0},
    };
    for (const auto& r : rows) {
        synced.clear();
        QFile::remove(token_path());
        if (r.file)
            write_token(*r.file);
        // Without a scripted reply the stateful routes answer, and /api/me then reports the 42
        // given to add_user; the "ok" row expects that number in the callback. A reply without a
        // balance still gives ok but makes no callback.
        if (r.me)
            fake.script("GET", "/api/me", {*r.me});
        else
            install_service_routes(fake, state);
        set_cached_balance(7);
        const RestoreState s = restore_session();
        EXPECT_EQ(s.state, r.state) << r.name;
        EXPECT_EQ(s.username, r.user) << r.name;
        if (r.after)
            EXPECT_EQ(read_all(token_path()), *r.after) << r.name;
        else
            EXPECT_FALSE(QFileInfo::exists(token_path())) << r.name;
        EXPECT_EQ(int(synced.size()), r.syncs) << r.name;
        if (r.syncs) {
            EXPECT_EQ(synced[0], 42) << r.name;
        }
    }

    // Without a network: "offline" after two attempts, the token kept.
    write_token(auto_good);
    configure_service(ServiceConfig{QStringLiteral("https://127.0.0.1:1"), fake.ca_file()});
    const auto t0 = std::chrono::steady_clock::now();
    const RestoreState s = restore_session();
    EXPECT_EQ(s.state, QStringLiteral("offline"));
    // A refused connection fails almost at once, so a run of 1500 ms or more shows the wait
    // between the two attempts. steady_clock keeps the measure free of changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(read_all(token_path()), auto_good);
    set_credits_sync(nullptr);
}
