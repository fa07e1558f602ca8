/*
 * Checks the number, strip, split and repr helpers of ovx::textform against literal inputs and
 * expected results, then the removal of directional controls by ovx::inert_bidi. The conversion
 * tests stand alone. The locale test changes LC_NUMERIC for the whole process, so it puts the old
 * setting back however it ends.
 */
#include "common/formatting.h"
#include "common/shown_text.h"
#include "common/text_forms.h"
#include "config/run_tool.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

namespace textform = ovx::textform;

TEST(TextForms, IntFromText)
{
    struct Case {
        const char* in;
        // Empty means the text must be refused, which keeps a refusal apart from a parsed 0.
        std::optional<long long> out;
    };
    // A single underscore between digits is accepted, a leading or doubled one is not. The
    // full-width ９ reads as 9, and a twenty-digit number beyond long long gives no value instead
    // of a wrapped one.
    const Case cases[] = {
        {"42", 42},     {" 42 ", 42},   {"-7", -7},         {"+3", 3},   {"1_000", 1000},
        {"2.5", {}},    {"", {}},       {"1e3", {}},        {"- 1", {}}, {"_1", {}},
        {"1__0", {}},   {"abc", {}},    {"\t\n12\r\n", 12}, {"９", 9},    {"99999999999999999999", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textform::int_from_text(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(TextForms, NumbersAsOurFilesSpellThem)
{
    // Truncation goes toward zero: -2.9 gives -2, where a floor would give -3. NaN has no integer,
    // so the result is empty.
    EXPECT_EQ(textform::int_from_float(-2.9), -2);
    EXPECT_EQ(textform::int_from_float(2.9), 2);
    EXPECT_FALSE(textform::int_from_float(NAN));
    // 9.995 and 2.675 are stored slightly below the half, so they round down. 12.25 and 0.125 are
    // exact in binary, real ties, and go to the even digit: 12.2 and 0.12.
    EXPECT_EQ(textform::fixed(9.995, 2), "9.99");
    EXPECT_EQ(textform::fixed(12.25, 1), "12.2");
    EXPECT_EQ(textform::fixed(0.125, 2), "0.12");
    EXPECT_EQ(textform::fixed(2.675, 2), "2.67");
    EXPECT_EQ(textform::round_half_even(2.5), 2.0);
    EXPECT_EQ(textform::round_half_even(7.5), 8.0);
    EXPECT_EQ(textform::round_half_even(-0.5), -0.0);
    EXPECT_DOUBLE_EQ(textform::round_to(29.97002997002997, 4), 29.97);
    EXPECT_DOUBLE_EQ(textform::round_to(0.03215, 4), 0.0321);  // stored just below the half
    EXPECT_EQ(textform::float_str(25.0), "25.0");
    EXPECT_EQ(textform::float_from_text(" 1e3 "), 1000.0);
    EXPECT_TRUE(std::isinf(*textform::float_from_text("-inf")));
    EXPECT_FALSE(textform::float_from_text("1.2.3"));
    // strtod would read this as hexadecimal 16; here it is refused.
    EXPECT_FALSE(textform::float_from_text("0x10"));
}

TEST(TextForms, CodePointsNotUtf16Units)
{
    const QString s = QStringLiteral("a😀b中");
    // The emoji is a surrogate pair, so four code points take five UTF-16 units. Offsets and
    // lengths below count code points, and cutting by units could split the pair.
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(textform::cp_len(s), 4);
    EXPECT_EQ(textform::cp_left(s, 2), QStringLiteral("a😀"));
    EXPECT_EQ(textform::cp_mid(s, 1, 2), QStringLiteral("😀b"));
    EXPECT_EQ(textform::cp_mid(s, 3), QStringLiteral("中"));
    EXPECT_EQ(textform::cp_mid(s, 9), QString());
    EXPECT_EQ(textform::cp_left(s, 0), QString());
}

TEST(TextForms, StripSplitAndRepr)
{
    EXPECT_EQ(textform::strip(QStringLiteral("\u3000 x\u00a0\x1c")), "x");
    // CRLF is one break, and a final break adds no empty last entry. The literal is in two pieces
    // because \x0b followed directly by e would be read as \x0be.
    EXPECT_EQ(textform::splitlines("a\r\nb\rc\n\nd\x0b" "e\u2028f\n"), (QStringList{"a", "b", "c", "", "d", "e", "f"}));
    EXPECT_EQ(textform::splitlines(""), QStringList{});
    EXPECT_EQ(textform::split_ws("  a \t b\n"), (QStringList{"a", "b"}));
    EXPECT_EQ(textform::repr("abc"), "'abc'");
    EXPECT_EQ(textform::repr("it's"), "\"it's\"");
    EXPECT_EQ(textform::repr("a'b\"c"), "'a\\'b\"c'");
    // Control characters and the no-break space are escaped, while 中 is printed as it is.
    EXPECT_EQ(textform::repr(QStringLiteral("x\n\t\\\x01中\u00a0")), QStringLiteral("'x\\n\\t\\\\\\x01中\\xa0'"));
}

TEST(TextForms, NumberTextsIgnoreADecimalCommaLocale)
{
    // The application object adopts the session's LC_NUMERIC; a session with a
    // decimal comma must not change our number texts. Such a locale is built on
    // the spot, as the machine may have none installed.
    ovx::test::TempDir dir;
    const QString src = dir.write(QStringLiteral("comma.def"),
                                  "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                  "grouping 3;3\nEND LC_NUMERIC\n");
    ovx::RunSpec spec;
    spec.timeout_ms = ovx::test::test_limit_ms(30000);
    // The tool's result is not looked at: -c makes localedef write output despite warnings, and
    // the file check below decides.
    ovx::run_tool(QStringLiteral("localedef"),
                  {"-c", "-i", src, "-f", "ANSI_X3.4-1968", dir.file(QStringLiteral("xx_XX"))}, spec);
    if (!QFileInfo::exists(dir.file(QStringLiteral("xx_XX/LC_NUMERIC"))))
        GTEST_SKIP() << "localedef could not build a test locale here";

    // The name is copied because a later setlocale may overwrite the returned buffer. The
    // destructor also runs when a skip or a failed ASSERT returns early.
    struct Restore {
        std::string saved = std::setlocale(LC_NUMERIC, nullptr);
        ~Restore() { std::setlocale(LC_NUMERIC, saved.c_str()); }
    } restore;
    ::setenv("LOCPATH", QFile::encodeName(dir.path()).constData(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "xx_XX") != nullptr;
    ::unsetenv("LOCPATH");
    if (!switched)
        GTEST_SKIP() << "the test locale could not be selected";
    // Without a comma really in force, the checks below would pass without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    EXPECT_EQ(textform::fixed(1.5, 2), "1.50");
    EXPECT_EQ(textform::fixed(-0.125, 2), "-0.12");
    EXPECT_EQ(textform::float_from_text(QStringLiteral("2.5")), 2.5);
    EXPECT_FALSE(textform::float_from_text(QStringLiteral("2,5")));
    EXPECT_EQ(textform::round_to(2.675, 2), 2.67);
    // 12345 / 10000 = 1.2345, shown as 1.23; a whole 1 gets no decimals.
    EXPECT_EQ(ovx::fmt_count(12345LL), QStringLiteral("1.23万"));
    EXPECT_EQ(ovx::fmt_count(10000LL), QStringLiteral("1万"));
}

// Text from outside loses the directional controls that would make it read
// otherwise than it is, and nothing else.
TEST(ShownText, DirectionalControlsAreTakenOut)
{
    // In the first row U+202E would make the name display as if it ended in exe.jpg. The closing
    // controls U+202C and U+2069 go as well as the opening ones.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"通知\u202egpj.exe", "通知gpj.exe"},
        {"\u202a\u202b\u202c\u202d\u202e", ""},
        {"a\u2066b\u2067c\u2068d\u2069e", "abcde"},
        {"مرحبا hello", "مرحبا hello"},       // right-to-left letters stay
        {"x\u200fy\u200ez", "x\u200fy\u200ez"},  // marks are no override
        {"😀 plain", "😀 plain"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ovx::inert_bidi(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;
}
