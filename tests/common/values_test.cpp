/*
 * Checks how loosely typed Json values are read as numbers, printed as text, or replaced by a
 * fallback. A value that cannot be converted gives an empty optional, while the *_or readers
 * return their default.
 */
#include "common/values.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ovx;

TEST(Values, IntAndFloatOfLooseValues)
{
    EXPECT_EQ(int_of(Json(true)), 1);
    EXPECT_EQ(int_of(Json(-2.9)), -2);
    EXPECT_EQ(int_of(Json(" 12 ")), 12);
    // A fractional text is refused, although the number -2.9 above is truncated.
    EXPECT_EQ(int_of(Json("2.5")), std::nullopt);
    EXPECT_EQ(int_of(Json("N/A")), std::nullopt);
    EXPECT_EQ(int_of(Json(nullptr)), std::nullopt);
    // Above the signed 64-bit range: no value, rather than a wrap to -1.
    EXPECT_EQ(int_of(Json(std::numeric_limits<std::uint64_t>::max())), std::nullopt);
    EXPECT_EQ(int_of(Json(std::numeric_limits<double>::infinity())), std::nullopt);

    EXPECT_EQ(float_of(Json("10.0")), 10.0);
    EXPECT_EQ(float_of(Json(" 1e3 ")), 1000.0);
    EXPECT_EQ(float_of(Json(7)), 7.0);
    EXPECT_EQ(float_of(Json(false)), 0.0);
    EXPECT_EQ(float_of(Json("30000/1001")), std::nullopt);
    EXPECT_EQ(float_of(Json::array()), std::nullopt);
}

TEST(Values, StrAndReprAsPrinted)
{
    EXPECT_EQ(str_of(Json(nullptr)), "None");
    EXPECT_EQ(str_of(Json(true)), "True");
    EXPECT_EQ(str_of(Json(25.0)), "25.0");
    EXPECT_EQ(str_of(Json("文本")), "文本");
    // Strings are quoted inside a container but bare on their own; a single element keeps a
    // trailing comma.
    EXPECT_EQ(str_of(Json::array({1, "a"})), "(1, 'a')");
    EXPECT_EQ(str_of(Json::array({"x"})), "('x',)");
    EXPECT_EQ(str_of(Json{{"k", 1.5}}), "{'k': 1.5}");
    EXPECT_EQ(repr_of(Json("it's")), "\"it's\"");
}

TEST(Values, DefaultingReadersTakeTheFallbackForAMissingMemberOrAWrongKind)
{
    const Json o{{"s", "文本"}, {"n", 2.9}, {"i", 7}, {"b", 0}};
    EXPECT_EQ(str_or(o, "s"), QStringLiteral("文本"));
    // A number is not turned into text here, whereas int_or truncates 2.9 to 2.
    EXPECT_EQ(str_or(o, "n", "fb"), QStringLiteral("fb"));
    EXPECT_EQ(int_or(o, "n"), 2);
    EXPECT_EQ(int_or(o, "missing", -1), -1);
    EXPECT_DOUBLE_EQ(num_or(o, "i"), 7.0);
    EXPECT_FALSE(bool_or(o, "b", true));
    EXPECT_TRUE(bool_or(o, "missing", true));
}
