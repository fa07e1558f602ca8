#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ovx::Json;
using ovx::JsonStyle;

namespace {

Json sample()
{
    Json d = Json::object();
    d["名称"] = "面膜";
    d["n"] = 1;
    d["f"] = 0.15;
    d["nested"] = {{"a", Json::array({1, 2, Json::object()})}, {"b", Json::array()}};
    d["e"] = Json::object();
    d["s"] = std::string("a\"b\\c\n\t\x01\x7f/\xC3\xA9\xF0\x9F\x98\x80");
    d["big"] = std::numeric_limits<std::int64_t>::max();
    d["neg"] = std::numeric_limits<std::int64_t>::min();
    d["u"] = std::numeric_limits<std::uint64_t>::max();
    d["t"] = true;
    d["z"] = nullptr;
    return d;
}

}  // namespace

TEST(JsonWriter, IndentOneKeepsOrderAndNonAscii)
{
    const std::string expected =
        "{\n"
        " \"名称\": \"面膜\",\n"
        " \"n\": 1,\n"
        " \"f\": 0.15,\n"
        " \"nested\": {\n"
        "  \"a\": [\n"
        "   1,\n"
        "   2,\n"
        "   {}\n"
        "  ],\n"
        "  \"b\": []\n"
        " },\n"
        " \"e\": {},\n"
        " \"s\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f/é😀\",\n"
        " \"big\": 9223372036854775807,\n"
        " \"neg\": -9223372036854775808,\n"
        " \"u\": 18446744073709551615,\n"
        " \"t\": true,\n"
        " \"z\": null\n"
        "}";
    EXPECT_EQ(ovx::json_dump(sample(), JsonStyle::pretty(1)), expected);
}

TEST(JsonWriter, OneLineSeparators)
{
    const Json d = sample();
    EXPECT_EQ(ovx::json_dump(d, JsonStyle::spaced()),
              "{\"名称\": \"面膜\", \"n\": 1, \"f\": 0.15, \"nested\": {\"a\": [1, 2, {}], \"b\": []}, \"e\": {}, "
              "\"s\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f/é😀\", \"big\": 9223372036854775807, "
              "\"neg\": -9223372036854775808, \"u\": 18446744073709551615, \"t\": true, \"z\": null}");
    EXPECT_EQ(ovx::json_dump(d, JsonStyle::compact()),
              "{\"名称\":\"面膜\",\"n\":1,\"f\":0.15,\"nested\":{\"a\":[1,2,{}],\"b\":[]},\"e\":{},"
              "\"s\":\"a\\\"b\\\\c\\n\\t\\u0001\x7f/é😀\",\"big\":9223372036854775807,"
              "\"neg\":-9223372036854775808,\"u\":18446744073709551615,\"t\":true,\"z\":null}");
    JsonStyle ascii = JsonStyle::compact();
    ascii.ensure_ascii = true;
    EXPECT_EQ(ovx::json_dump(Json{{"名称", "a\x7f\xC3\xA9\xF0\x9F\x98\x80"}}, ascii),
              "{\"\\u540d\\u79f0\":\"a\\u007f\\u00e9\\ud83d\\ude00\"}");
}

TEST(JsonWriter, FloatsInShortestRoundTripForm)
{
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0.15, "0.15"},
        {1.0, "1.0"},
        {1e-7, "1e-07"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789.123, "123456789.123"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {100.0, "100.0"},
        {1e22, "1e+22"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {-2.5e-10, "-2.5e-10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ovx::float_repr(c.v), c.text) << c.text;
        EXPECT_EQ(ovx::json_dump(Json(c.v)), c.text) << c.text;
        EXPECT_EQ(std::strtod(ovx::float_repr(c.v).c_str(), nullptr), c.v) << c.text;
    }
    EXPECT_EQ(ovx::float_repr(std::nan("")), "nan");
    EXPECT_EQ(ovx::json_dump(Json(std::numeric_limits<double>::infinity())), "Infinity");
}

TEST(JsonWriter, MalformedUtf8BecomesReplacementCharacter)
{
    EXPECT_EQ(ovx::json_dump(Json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonParse, BomNanAndErrors)
{
    auto v = ovx::json_parse("\xEF\xBB\xBF{\"a\": 1}");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], 1);

    v = ovx::json_parse("{\"x\": NaN, \"y\": [Infinity, -Infinity], \"s\": \"NaN\"}");
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::isnan((*v)["x"].get<double>()));
    EXPECT_EQ((*v)["y"][0].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((*v)["y"][1].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ((*v)["s"], "NaN");

    EXPECT_FALSE(ovx::json_parse("{not json"));
    EXPECT_FALSE(ovx::json_parse(""));
    // A NUL is no end of the text: what follows it would be lost unseen.
    EXPECT_FALSE(ovx::json_parse(QByteArray("{\"a\": 1}\0{\"b\": 2}", 17)));
    EXPECT_FALSE(ovx::json_parse(QByteArray("{\"a\": 1}\0", 9)));

    // A repeated key keeps its first place and its last value.
    v = ovx::json_parse("{\"a\": 1, \"b\": 2, \"a\": 3}");
    ASSERT_TRUE(v);
    EXPECT_EQ(ovx::json_dump(*v, JsonStyle::compact()), "{\"a\":3,\"b\":2}");
}

TEST(JsonParse, AbsurdNestingIsUnreadableNotACrash)
{
    // 200 KB of brackets: as a value it could not even be copied without
    // overflowing the stack, so it reads as a broken document.
    const int deep = 100000;
    EXPECT_FALSE(ovx::json_parse(QByteArray(deep, '[') + QByteArray(deep, ']')));
    EXPECT_FALSE(ovx::json_parse("{\"a\": " + QByteArray(deep, '{') + QByteArray(deep, '}') + "}"));

    // Brackets inside texts do not count; ordinary depth reads as before.
    auto v = ovx::json_parse("{\"s\": \"" + QByteArray(deep, '[') + "\\\"{\", \"n\": [[[[1]]]]}");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["n"][0][0][0][0], 1);
    const int fine = 100;
    v = ovx::json_parse(QByteArray(fine, '[') + QByteArray(fine, ']'));
    ASSERT_TRUE(v);
    const Json copy = *v;
    EXPECT_EQ(ovx::json_dump(copy, JsonStyle::compact()).size(), size_t(2 * fine));
}

TEST(JsonAccessors, Truthiness)
{
    for (const Json& f : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
        EXPECT_FALSE(ovx::json_truthy(f)) << f.dump();
    for (const Json& t : {Json(true), Json(-1), Json(0.5), Json("x"), Json::array({0}), Json{{"a", 0}}})
        EXPECT_TRUE(ovx::json_truthy(t)) << t.dump();
}

TEST(JsonWriter, StringsMixRunsAndEscapes)
{
    struct Case {
        std::string in;
        std::string plain;  // non-ASCII as it is
        std::string ascii;  // ensure_ascii
    };
    const Case cases[] = {
        {"片段_01.mp4", "\"片段_01.mp4\"", "\"\\u7247\\u6bb5_01.mp4\""},
        {"ab\xE7\x89", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"ab\\ufffd\\ufffd\""},  // a cut-off sequence
        {"a\x7F" "b", "\"a\x7F" "b\"", "\"a\\u007fb\""},
        {"\"段\"\n\\", "\"\\\"段\\\"\\n\\\\\"", "\"\\\"\\u6bb5\\\"\\n\\\\\""},
        {std::string(300, 'x') + "é", "\"" + std::string(300, 'x') + "é\"", "\"" + std::string(300, 'x') + "\\u00e9\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ovx::json_dump(Json(c.in), JsonStyle::compact()), c.plain);
        JsonStyle ascii = JsonStyle::compact();
        ascii.ensure_ascii = true;
        EXPECT_EQ(ovx::json_dump(Json(c.in), ascii), c.ascii);
    }
}
