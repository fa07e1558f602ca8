// What the card's list entry and editor share: accent, display name,
// normalisation target and its label.
#include "session/cards/card_names.h"
#include "ui/cards/card_module.h"

#include <gtest/gtest.h>

using namespace ovx;

TEST(CardModule, AccentAndDisplayName)
{
    struct Case {
        const char* label;
        Json card;
        QString accent;
        QString name;
    } cases[] = {
        {"empty map", Json::object(), "#378ADD", "未命名"},
        {"copy 3", Json{{"product", "牙膏"}, {"copy_index", 3}, {"dedup_mode", "qing"}}, GREY_COPY, "牙膏 #3"},
        {"copy as text", Json{{"product", " 牙膏 "}, {"copy_index", "3"}}, GREY_COPY, "牙膏 #3"},
        {"copy 1", Json{{"product", "A"}, {"copy_index", 1}, {"dedup_mode", "final"}}, "#BA7517", "A"},
        {"copy index no number", Json{{"product", "A"}, {"copy_index", "x"}, {"dedup_mode", "qing"}}, "#0F9E8E", "A"},
        {"retired mode not normalised", Json{{"dedup_mode", "single"}}, "#888", "未命名"},
        {"blank product copy 2", Json{{"product", "  "}, {"copy_index", 2}}, GREY_COPY, "未命名 #2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(_card_accent(c.card), c.accent);
        EXPECT_EQ(_name_with_index(c.card), c.name);
    }
}

TEST(CardModule, TargetFallbackAndStandardText)
{
    const Json fb = fallback_target();
    EXPECT_EQ(fb, (Json{{"w", 1080}, {"h", 1920}, {"fps", 30.0}, {"profile", "main"}, {"tb", 30}, {"kbps", 5000}}));
    EXPECT_EQ(_std_text(nullptr), "按 原规格 判");
    EXPECT_EQ(_std_text(Json::object()), "按 原规格 判");
    EXPECT_EQ(_std_text(fb), "按 1080×1920 判");
    EXPECT_EQ(_std_text(Json{{"w", 0}, {"h", 1920}, {"fps", 25.0}}), "按 原规格 · 25fps 判");
    EXPECT_EQ(_std_text(Json{{"w", 720}, {"h", 1280}, {"fps", 30.9}}), "按 720×1280 判");  // 30 whole
    EXPECT_TRUE(_card_target(Json::array()).is_object());
}
