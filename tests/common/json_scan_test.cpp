// The quick readers' string walk: what it decodes, and where a sequence stops
// being well-formed UTF-8 or a well-formed escape.
#include "common/json_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ovx;

TEST(JsonScan, StringWalkDecodesOrRefusesEachForm)
{
    using namespace std::string_literals;
    struct Case {
        std::string in;  // a whole string, quotes included
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
        {R"("\u0000")", "\0"s},  // the cursor takes it; a reader's sink may refuse it
        {R"("\u00e9 \u20AC")", "é €"},
        {R"("\ud83d\ude00 \uD83D\uDE00")", "😀 😀"},
        {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        {R"("\ud800")", std::nullopt},
        {R"("\ud800x")", std::nullopt},
        {R"("\ud800\u0041")", std::nullopt},
        {R"("\ud800\ud800")", std::nullopt},
        {R"("\udc00")", std::nullopt},
        {R"("\u12G4")", std::nullopt},
        {R"("\u00")", std::nullopt},
        {R"("\x")", std::nullopt},
        {R"("\)", std::nullopt},
        {R"("open)", std::nullopt},
        {"\"tab\there\"", std::nullopt},
        {"\"del\x7F\"", "del\x7F"},
        // UTF-8 at the edges of each lead byte's range
        {"\"\xC2\x80 \xDF\xBF\"", "\xC2\x80 \xDF\xBF"},
        {"\"\xC0\x80\"", std::nullopt},  // overlong
        {"\"\xC1\xBF\"", std::nullopt},
        {"\"\xE0\xA0\x80 \xEF\xBF\xBF\"", "\xE0\xA0\x80 \xEF\xBF\xBF"},
        {"\"\xE0\x9F\xBF\"", std::nullopt},  // overlong
        {"\"\xED\x9F\xBF\"", "\xED\x9F\xBF"},
        {"\"\xED\xA0\x80\"", std::nullopt},  // a surrogate
        {"\"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
        {"\"\xF0\x8F\xBF\xBF\"", std::nullopt},  // overlong
        {"\"\xF4\x90\x80\x80\"", std::nullopt},  // past U+10FFFF
        {"\"\xF5\x80\x80\x80\"", std::nullopt},
        {"\"\x80\"", std::nullopt},
        {"\"\xE2\x82\"", std::nullopt},  // cut off by the quote
        {"\"\xE2\x28\xA1\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out = "kept ";
        JsonCursor cur{c.in.data(), c.in.data() + c.in.size()};
        JsonStringDecode decode{out};
        const bool ok = cur.string<true>(decode);
        ASSERT_EQ(ok, c.want.has_value());
        if (ok) {
            EXPECT_EQ(out, "kept " + *c.want);
            EXPECT_EQ(cur.p, cur.end);
        }
        JsonCursor check{c.in.data(), c.in.data() + c.in.size()};
        JsonStringCheck sink;
        EXPECT_EQ(check.string<true>(sink), ok);
        if (ok) {
            EXPECT_EQ(sink.escaped, c.in.find('\\') != std::string::npos);
        }
    }

    // A sequence is judged by the bytes it may read, never past them.
    const auto* euro = reinterpret_cast<const unsigned char*>("\xE2\x82\xAC");
    EXPECT_EQ(utf8_seq_len(euro, 3), 3);
    EXPECT_EQ(utf8_seq_len(euro, 2), 0);
}
