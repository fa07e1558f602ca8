// Decisions of the main window that need no widget: the close prompt and the
// idle clock's input events.
#include "ui/app/window_decisions.h"

#include <gtest/gtest.h>

using namespace ovx;

TEST(WindowDecisions, CloseAsksFirstOnlyWithAVisibleTrayAndWithoutTheOptOut)
{
    struct Case {
        QByteArray env;
        bool tray;
        bool asks;
    };
    // Only the exact text "1" opts out: "01" and " 1" would both parse as the number one, yet
    // still ask. Without a tray the answer is no, whatever the variable holds.
    const Case cases[] = {
        {"", true, true},   {"1", true, false}, {"true", true, true}, {"01", true, true},
        {" 1", true, true}, {"", false, false}, {"1", false, false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(close_asks_first(c.env, c.tray), c.asks) << c.env.constData() << ' ' << c.tray;
}

TEST(WindowDecisions, OperatorInputIsPressKeyOrWheel)
{
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::KeyPress, QEvent::Wheel})
        EXPECT_TRUE(is_operator_input(t)) << int(t);
    // A click or keystroke counts once, at its press; the release adds nothing, nor does bare
    // pointer movement.
    for (QEvent::Type t : {QEvent::MouseMove, QEvent::KeyRelease, QEvent::MouseButtonRelease, QEvent::Enter})
        EXPECT_FALSE(is_operator_input(t)) << int(t);
}
