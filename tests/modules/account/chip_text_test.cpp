// The account chip's caption and the account menu's head, from local state.
#include "modules/account/chip_text.h"
#include "modules/account/page/acct_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace ovx;

TEST(AccountChipText, CaptionAndMenuHeadFromLocalState)
{
    struct Case {
        const char* what;
        const char* mode;
        const char* token;  // the stored login record (JSON), "" for none
        std::optional<double> balance;
        const char* caption;
        const char* head;
    };
    const Case cases[] = {
        {"nothing stored", "user", "", std::nullopt, "👤 未登录 · 点击登录 ▾", "👤 未登录"},
        {"name kept, token dropped", "user", R"({"token": "", "username": "小林"})", 5.0, "👤 未登录 · 点击登录 ▾",
         "👤 未登录"},
        {"logged in, no balance yet", "user", R"({"token": "t", "username": "小林"})", std::nullopt, "👤 小林 ▾",
         "👤 小林\u3000✓ 已登录"},
        {"balance 100.0", "user", R"({"token": "t", "username": "小林"})", 100.0, "👤 小林 · 100 积分 ▾",
         "👤 小林\u3000余额 100"},
        {"balance 12.5", "user", R"({"token": "t", "username": "小林"})", 12.5, "👤 小林 · 12.5 积分 ▾",
         "👤 小林\u3000余额 12.5"},
        {"balance 0 is a balance", "user", R"({"token": "t", "username": "小林"})", 0.0, "👤 小林 · 0 积分 ▾",
         "👤 小林\u3000余额 0"},
        {"large balance", "user", R"({"token": "t", "username": "小林"})", 1234567.0, "👤 小林 · 1.23457e+06 积分 ▾",
         "👤 小林\u3000余额 1.23457e+06"},
        {"no user name", "user", R"({"token": "t"})", std::nullopt, "👤 已登录 ▾", "👤 \u3000✓ 已登录"},
        {"owner's copy", "owner", R"({"token": "t", "username": "小林"})", 3.0, "👑 站长模式 ▾", "👑 站长模式"},
        // A name is text: markup and "&" stay as they are (the widgets double
        // the "&"), control characters become spaces, a long one is cut.
        {"markup and &", "user", R"({"token": "t", "username": "<h1>A&B</h1><a href='x'>"})", std::nullopt,
         "👤 <h1>A&B</h1><a href='x'> ▾", "👤 <h1>A&B</h1><a href='x'>\u3000✓ 已登录"},
        {"tab and line break", "user", R"({"token": "t", "username": "a\tb\nc"})", 1.0, "👤 a b c · 1 积分 ▾",
         "👤 a b c\u3000余额 1"},
        // Directional controls would make a name read otherwise: taken out.
        {"directional controls", "user", R"({"token": "t", "username": "op\u202egpj.exe\u2066x\u2069"})", std::nullopt,
         "👤 opgpj.exex ▾", "👤 opgpj.exex\u3000✓ 已登录"},
        {"a long name", "user", R"({"token": "t", "username": "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"})",
         std::nullopt, "👤 一二三四五六七八九十一二三四五六七八九十一二三… ▾", "👤 一二三四五六七八九十一二三四五六七八九十一二三…\u3000✓ 已登录"},
    };
    for (const Case& c : cases) {
        AccountView v;
        v.mode = QString::fromLatin1(c.mode);
        v.token = *c.token ? Json::parse(c.token) : Json();
        v.balance = c.balance;
        EXPECT_EQ(chip_caption(v), QString::fromUtf8(c.caption)) << c.what;
        EXPECT_EQ(menu_head(v), QString::fromUtf8(c.head)) << c.what;
    }
    // No login store exists in this build: the operator is not logged in.
    EXPECT_EQ(chip_text(), "👤 未登录 · 点击登录 ▾");
}

TEST(AccountChipText, MenuHeadIsADisabledEntry)
{
    QWidget parent;
    AccountView v;
    v.token = Json::parse(R"({"token": "t", "username": "小林"})");
    std::unique_ptr<QMenu> menu(build_acct_menu(&parent, v, std::nullopt, QStringLiteral("0.1.4.7")));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), "👤 小林\u3000✓ 已登录");
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    EXPECT_TRUE(menu->styleSheet().contains("QMenu::item:disabled { color: #3B6D11; font-weight: 600; }"));

    // An "&" in the name shows as itself, not as a keyboard mnemonic.
    v.token = Json::parse(R"({"token": "t", "username": "A&B"})");
    std::unique_ptr<QMenu> amp(build_acct_menu(&parent, v, std::nullopt, QStringLiteral("0.1.4.7")));
    EXPECT_EQ(amp->actions().first()->text(), "👤 A&&B\u3000✓ 已登录");
    EXPECT_TRUE(QKeySequence::mnemonic(amp->actions().first()->text()).isEmpty());
}
