/*
 * Checks the text and number helpers against Python's rules, each test feeding literal inputs to
 * free functions and comparing exact results. No state is shared, so the tests can run in any
 * order.
 */
#include "common/pytext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace py = ovx::py;

TEST(PyText, IntFromText)
{
    struct Case {
        const char* in;
        std::optional<long long> out;
    };
    // An empty optional means the text is refused. Outer whitespace is dropped and a single
    // underscore between digits is allowed, so "1_000" gives 1000 but "1__0" gives nothing; twenty
    // nines overflow long long and are refused, not clamped.
    const Case cases[] = {
        {"42", 42},     {" 42 ", 42},   {"-7", -7},         {"+3", 3},   {"1_000", 1000},
        {"2.5", {}},    {"", {}},       {"1e3", {}},        {"- 1", {}}, {"_1", {}},
        {"1__0", {}},   {"abc", {}},    {"\t\n12\r\n", 12}, {"９", 9},    {"99999999999999999999", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py::int_from_text(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(PyText, NumbersLikeTheOriginal)
{
    EXPECT_EQ(py::int_from_float(-2.9), -2);
    EXPECT_EQ(py::int_from_float(2.9), 2);
    EXPECT_FALSE(py::int_from_float(NAN));
    // 9.995 and 2.675 are stored just below the half and round down; 12.25 and 0.125 are exact
    // ties and go to the even digit.
    EXPECT_EQ(py::fixed(9.995, 2), "9.99");
    EXPECT_EQ(py::fixed(12.25, 1), "12.2");
    EXPECT_EQ(py::fixed(0.125, 2), "0.12");
    EXPECT_EQ(py::fixed(2.675, 2), "2.67");
    EXPECT_EQ(py::round_half_even(2.5), 2.0);
    EXPECT_EQ(py::round_half_even(7.5), 8.0);
    EXPECT_EQ(py::round_half_even(-0.5), -0.0);
    EXPECT_DOUBLE_EQ(py::round_to(29.97002997002997, 4), 29.97);
    EXPECT_DOUBLE_EQ(py::round_to(0.03215, 4), 0.0321);  // stored just below the half
    EXPECT_EQ(py::float_str(25.0), "25.0");
    EXPECT_EQ(py::float_from_text(" 1e3 "), 1000.0);
    EXPECT_TRUE(std::isinf(*py::float_from_text("-inf")));
    EXPECT_FALSE(py::float_from_text("1.2.3"));
    EXPECT_FALSE(py::float_from_text("0x10"));
}

TEST(PyText, CodePointsNotUtf16Units)
{
    const QString s = QStringLiteral("a😀b中");
    // The emoji takes two UTF-16 units, hence five units but four code points.
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(py::cp_len(s), 4);
    EXPECT_EQ(py::cp_left(s, 2), QStringLiteral("a😀"));
    EXPECT_EQ(py::cp_mid(s, 1, 2), QStringLiteral("😀b"));
    EXPECT_EQ(py::cp_mid(s, 3), QStringLiteral("中"));
    EXPECT_EQ(py::cp_mid(s, 9), QString());
    EXPECT_EQ(py::cp_left(s, 0), QString());
}

TEST(PyText, StripSplitAndRepr)
{
    EXPECT_EQ(py::strip(QStringLiteral("\u3000 x\u00a0\x1c")), "x");
    // The literal is split after \x0b because the hex escape would otherwise swallow the e.
    EXPECT_EQ(py::splitlines("a\r\nb\rc\n\nd\x0b" "e\u2028f\n"), (QStringList{"a", "b", "c", "", "d", "e", "f"}));
    EXPECT_EQ(py::splitlines(""), QStringList{});
    EXPECT_EQ(py::split_ws("  a \t b\n"), (QStringList{"a", "b"}));
    EXPECT_EQ(py::repr("abc"), "'abc'");
    EXPECT_EQ(py::repr("it's"), "\"it's\"");
    EXPECT_EQ(py::repr("a'b\"c"), "'a\\'b\"c'");
    EXPECT_EQ(py::repr(QStringLiteral("x\n\t\\\x01中\u00a0")), QStringLiteral("'x\\n\\t\\\\\\x01中\\xa0'"));
}
