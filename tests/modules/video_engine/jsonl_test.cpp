#include "modules/video_engine/jsonl.h"

#include "support/temp_dirs.h"

#include <QFile>

#include <gmock/gmock.h>

using namespace ovx;
using namespace ovx::gen_detail;

// One judge of what a line is: a record (true) or a damaged line (false).
// The readers that build records and the quick scans of the credit balance
// and the watch pass both ask it, so they never disagree on a line.
TEST(GenJsonLines, OneJudgeOfARecordLine)
{
    const std::vector<std::pair<std::string, bool>> lines = {
        {R"({"amount": 1.5})", true},
        {R"(  {"a": [1, 2, {"b": null}], "amount": -0.25e+2}  )", true},
        {R"({"s": "esc \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u0000"})", true},
        {R"({})", true},
        {R"({"a": "中文"})", true},
        {R"({"a": 1e308, "b": -1e-400, "c": 123456789012345678901234567890})", true},
        {R"({"amount": 5)", false},
        {R"({"ts": "2025-03-07 1)", false},
        {R"({"a": 01})", false},
        {R"({"a": 1.})", false},
        {R"({"a": -})", false},
        {R"({"a": 1e})", false},
        {R"({"a": .5})", false},
        {R"({"a": NaN})", false},
        {R"({"a": Infinity})", false},
        {R"({"a": tru})", false},
        {R"({"a": "\ud800"})", false},
        {R"({"a": "\udc00"})", false},
        {R"({"a": "\ud800\u0041"})", false},
        {R"({"a": "\x"})", false},
        {R"({"a": "\u12G4"})", false},
        {"{\"a\": \"tab\there\"}", false},
        {R"({"a": 1,})", false},
        {R"({"a" 1})", false},
        {R"({a: 1})", false},
        {R"({"a": 1} {"b": 2})", false},
        {R"({"a": 1} x)", false},
        {R"([1, 2])", false},
        {R"("text")", false},
        {R"({"a": [1, 2,]})", false},
        {R"({"a": [}])", false},
        {R"({"a": {"b": {"c": []}}})", true},
        // Where a parser of its own would have read something else:
        {R"({"amount": 1e400})", false},                          // no double holds it
        {R"({"amount": -1e400})", false},
        {std::string(R"({"amount": 2})") + '\0' + "junk", false},  // a NUL ends no record
        {std::string(R"({"note": "a)") + '\0' + R"(b"})", false},
        {"\xEF\xBB\xBF" + std::string(R"({"amount": 3})"), false},  // a byte-order mark inside the file
        {"{\"note\": \"\xFF\"}", false},                             // not UTF-8
        {"{\"note\": \"\xED\xA0\x80\"}", false},                     // a surrogate in UTF-8
    };
    for (const auto& [line, record] : lines) {
        const char* b = line.data();
        const char* e = b + line.size();
        while (b < e && *b == ' ')
            ++b;
        while (e > b && e[-1] == ' ')
            --e;
        EXPECT_EQ(record_line(b, e), record) << line;
    }
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string line = "{\"a\": " + deep + "}";
    EXPECT_FALSE(record_line(line.data(), line.data() + line.size()));

    // Both readers of one file see the same records.
    test::ScopedBaseDir base;
    QByteArray file = "\xEF\xBB\xBF";  // at the very start it is no part of the first record
    size_t want = 0;
    for (const auto& [l, record] : lines) {
        file += QByteArray::fromStdString(l) + "\n";
        want += record ? 1 : 0;
    }
    const QString path = base.file(QStringLiteral("lines.jsonl"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    std::vector<std::string> parsed, scanned;
    for (const Json& v : read_jsonl_values(path))
        parsed.push_back(line_text(v));
    scan_jsonl(path, [&](const std::vector<MemberSpan>& m) {
        std::string keys;
        for (const MemberSpan& s : m)
            keys += std::string(s.key) + "=" + std::string(s.value) + ";";
        scanned.push_back(keys);
    });
    EXPECT_EQ(parsed.size(), scanned.size());
    EXPECT_EQ(parsed.size(), want);
}

TEST(GenJsonLines, ScanHandsOutTheObjectsOwnMembers)
{
    const std::string s = R"({"task_id": "t\"1", "in": {"status": "x"}, "status": "done", "n": [1, {"a": 2}]})";
    std::vector<std::pair<std::string, std::string>> seen;
    std::vector<MemberSpan> members;
    ASSERT_TRUE(record_line(s.data(), s.data() + s.size(), &members));
    for (const MemberSpan& m : members)
        seen.emplace_back(std::string(m.key), std::string(m.value));
    EXPECT_THAT(seen, ::testing::ElementsAre(::testing::Pair("task_id", R"("t\"1")"),
                                             ::testing::Pair("in", R"({"status": "x"})"),
                                             ::testing::Pair("status", R"("done")"),
                                             ::testing::Pair("n", R"([1, {"a": 2}])")));
    EXPECT_EQ(string_value(R"("t\"1")"), "t\"1");
    EXPECT_EQ(string_value(R"("done")"), "done");
}

// Plain text is passed over eight bytes at a time: a bad or a good sequence
// is seen wherever it stands in such a run, and one cut off at the end too.
TEST(GenJsonLines, Utf8IsJudgedAtEveryPlaceInAPlainRun)
{
    for (size_t at = 0; at < 20; ++at) {
        SCOPED_TRACE(at);
        std::string s(20, 'a');
        EXPECT_TRUE(valid_utf8(s.data(), qsizetype(s.size())));
        s[at] = '\x80';
        EXPECT_FALSE(valid_utf8(s.data(), qsizetype(s.size())));
        s.replace(at, 1, "\xE4\xB8\xAD");
        EXPECT_TRUE(valid_utf8(s.data(), qsizetype(s.size())));
        EXPECT_FALSE(valid_utf8(s.data(), qsizetype(at + 2)));  // cut off after two of its three bytes
    }
}
