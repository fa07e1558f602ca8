#include "modules/video_engine/jsonl.h"

#include <gmock/gmock.h>

using namespace ovx;
using namespace ovx::gen_detail;

// The quick scan must accept exactly the lines the record readers accept:
// a line it took for a record that the parser refuses (or the other way)
// would count a cut credit line, or drop a good one.
TEST(GenJsonLines, ScanAgreesWithTheParser)
{
    const char* lines[] = {
        R"({"amount": 1.5})",
        R"(  {"a": [1, 2, {"b": null}], "amount": -0.25e+2}  )",
        R"({"s": "esc \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00"})",
        R"({})",
        R"({"a": "中文"})",
        R"({"amount": 5)",
        R"({"ts": "2025-03-07 1)",
        R"({"a": 01})",
        R"({"a": 1.})",
        R"({"a": -})",
        R"({"a": 1e})",
        R"({"a": .5})",
        R"({"a": NaN})",
        R"({"a": tru})",
        R"({"a": "\ud800"})",
        R"({"a": "\udc00"})",
        R"({"a": "\ud800\u0041"})",
        R"({"a": "\x"})",
        R"({"a": "\u12G4"})",
        "{\"a\": \"tab\there\"}",
        R"({"a": 1,})",
        R"({"a" 1})",
        R"({a: 1})",
        R"({"a": 1} {"b": 2})",
        R"({"a": 1} x)",
        R"([1, 2])",
        R"("text")",
        R"({"a": [1, 2,]})",
        R"({"a": [}])",
        R"({"a": {"b": {"c": []}}})",
    };
    for (const char* l : lines) {
        const std::string s(l);
        const Json parsed = Json::parse(s, nullptr, false);
        const bool parser = !parsed.is_discarded() && parsed.is_object();
        EXPECT_EQ(scan_object(s.data(), s.data() + s.size(), [](const MemberSpan&) {}), parser) << l;
    }
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string line = "{\"a\": " + deep + "}";
    EXPECT_FALSE(scan_object(line.data(), line.data() + line.size(), [](const MemberSpan&) {}));
}

TEST(GenJsonLines, ScanHandsOutTheObjectsOwnMembers)
{
    const std::string s = R"({"task_id": "t\"1", "in": {"status": "x"}, "status": "done", "n": [1, {"a": 2}]})";
    std::vector<std::pair<std::string, std::string>> seen;
    ASSERT_TRUE(scan_object(s.data(), s.data() + s.size(), [&](const MemberSpan& m) {
        seen.emplace_back(std::string(m.key), std::string(m.value));
    }));
    EXPECT_THAT(seen, ::testing::ElementsAre(::testing::Pair("task_id", R"("t\"1")"),
                                             ::testing::Pair("in", R"({"status": "x"})"),
                                             ::testing::Pair("status", R"("done")"),
                                             ::testing::Pair("n", R"([1, {"a": 2}])")));
    EXPECT_EQ(string_value(R"("t\"1")"), "t\"1");
    EXPECT_EQ(string_value(R"("done")"), "done");
}
