// Output file names: the three forms byte for byte, lengths in code points, the
// file-name byte cap and card texts that must not leave the output folder.
#include "engine/naming/output_name.h"

#include "common/text_forms.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::naming;

namespace {

// Feeds operator, product, clip paths, date, length limit and prefix to build_output_name and
// compares the finished names as text. The tables pin when the full form gives way to shortened
// stems with a tag, and then to the tag alone; later tests cover the product cut, the source of
// the tag, limits in code points and in bytes, and characters replaced by an underscore. Most
// expected names rest on the fixed date and the two clip lists below, so a changed stem in kLong
// changes expected tags and lengths too.
const QDate kDay(2025, 3, 7);
const QStringList kShort{QStringLiteral("D:/素材/片头/a1.mp4"), QStringLiteral("D:/素材/主体/b2.mov")};
// Stems of 29 and 32 code points: with the plus sign they take 62, and with the 16 before them and
// ".mp4" the full name is exactly 82.
const QStringList kLong{QStringLiteral("D:/m/opening_shot_number_one_take3.mp4"),
                        QStringLiteral("D:/m/product_closeup_long_version_two.mp4")};

// The file system's limit is in bytes, not characters: 王 is one code point but three bytes here.
int utf8_len(const QString& s)
{
    return int(s.toUtf8().size());
}

}  // namespace

TEST(OutputName, FormsByteExact)
{
    struct Case {
        const char* label;
        QString op, product;
        QStringList clips;
        QDate date;
        int max_len;
        QString prefix;
        QString want;
    };
    // The limit picks the form. For kLong at 60 the full 82 is too long and width 12 gives 52; at
    // 50 that no longer fits and width 8 gives 44; at 30 the stems go and 26 remain. The last
    // resort is returned even when it exceeds the limit, as with 5. In the "ab" row the long stem
    // gets width 18, for a total of 48.
    const Case cases[] = {
        {"plain", "小王", "产品A", kShort, kDay, 160, {}, "25年3月7日-拼小王-产品A-a1+b2.mp4"},
        {"operator already starts with 拼", "拼小王", "产品A", kShort, kDay, 160, {},
         "25年3月7日-拼小王-产品A-a1+b2.mp4"},
        {"empty operator", "", "产品A", {"D:/x/a1.mp4"}, kDay, 160, {}, "25年3月7日-拼-产品A-a1.mp4"},
        {"two-digit month and day", "小王", "产品A", kShort, QDate(2030, 12, 10), 160, {},
         "30年12月10日-拼小王-产品A-a1+b2.mp4"},
        {"prefix trimmed of blanks and dashes", "小王", "产品A", kShort, kDay, 160, " 早班- ",
         "早班-25年3月7日-拼小王-产品A-a1+b2.mp4"},
        {"prefix of dashes", "小王", "产品A", kShort, kDay, 160, "---", "25年3月7日-拼小王-产品A-a1+b2.mp4"},
        {"prefix of blanks", "小王", "产品A", kShort, kDay, 160, "   ", "25年3月7日-拼小王-产品A-a1+b2.mp4"},
        {"stems keep inner dots; a leading or trailing dot is no extension", "小王", "P",
         {"/a/a.b.mp4", "/a/.mp4", "/a/clip."}, kDay, 160, {}, "25年3月7日-拼小王-P-a.b+.mp4+clip..mp4"},
        {"no clips", "小王", "P", {}, kDay, 160, {}, "25年3月7日-拼小王-P-.mp4"},
        {"full form of exactly max_len", "小王", "产品A", kLong, kDay, 82, {},
         "25年3月7日-拼小王-产品A-opening_shot_number_one_take3+product_closeup_long_version_two.mp4"},
        {"width 12", "小王", "产品A", kLong, kDay, 60, {}, "25年3月7日-拼小王-产品A-openi~_take3+produ~on_two-cdbd02.mp4"},
        {"width 8", "小王", "产品A", kLong, kDay, 50, {}, "25年3月7日-拼小王-产品A-ope~ake3+pro~_two-cdbd02.mp4"},
        {"last resort", "小王", "产品A", kLong, kDay, 30, {}, "25年3月7日-拼小王-产品A-cdbd02.mp4"},
        {"last resort even when too long", "小王", "产品A", kLong, kDay, 5, {}, "25年3月7日-拼小王-产品A-cdbd02.mp4"},
        {"short stems stay whole in a shortened form", "小王", "产品A",
         {"/m/ab.mp4", "/m/product_closeup_long_version_two.mp4"}, kDay, 50, {},
         "25年3月7日-拼小王-产品A-ab+product_~rsion_two-a96244.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString got = build_output_name(c.op, c.product, c.clips, c.date, c.max_len, c.prefix);
        EXPECT_EQ(got, c.want);
        // The limit alone cannot be the bound: with max_len 5 the last resort still has 26 code
        // points, so the expected length takes over there.
        EXPECT_LE(textform::cp_len(got), std::max(c.max_len, int(textform::cp_len(c.want))));
    }
    // 16 for date, operator and product with their dashes, 12 + 1 + 12 for the stems, 11 for the
    // dash, the tag and ".mp4".
    EXPECT_EQ(textform::cp_len(build_output_name("小王", "产品A", kLong, kDay, 60)), 52);
    EXPECT_EQ(textform::cp_len(build_output_name("小王", "产品A", kLong, kDay, 50)), 44);
    EXPECT_EQ(textform::cp_len(build_output_name("小王", "产品A", kLong, kDay, 30)), 26);
}

TEST(OutputName, ProductCutTo20OnlyOutsideTheFullForm)
{
    const QString product = QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰");  // 25
    ASSERT_EQ(textform::cp_len(product), 25);
    const QString r20 = textform::cp_left(product, 20);
    EXPECT_EQ(build_output_name("小王", product, kShort, kDay), "25年3月7日-拼小王-" + product + "-a1+b2.mp4");
    // With the product cut to 20 the part before the stems takes 33, so even two stems of width 8
    // would make 61, over both limits. The checks therefore look at the start and the tag and
    // leave the middle open.
    for (const int max_len : {60, 30}) {
        SCOPED_TRACE(max_len);
        const QString got = build_output_name("小王", product, kLong, kDay, max_len);
        EXPECT_TRUE(got.startsWith("25年3月7日-拼小王-" + r20 + "-")) << got.toStdString();
        EXPECT_FALSE(got.contains(product));
        EXPECT_TRUE(got.endsWith("-cdbd02.mp4"));
    }
}

TEST(OutputName, TagIsTakenFromTheUncutStems)
{
    // Cut to width 8 both combinations read "abc~wxyz"; only the tag tells them apart.
    const QStringList a{"/m/abcdefghijklmnopqrstuvwxyz.mp4"};
    const QStringList b{"/n/abcDEFGHIJKLMNOPQRSTUVwxyz.mp4"};
    // 33 is exactly the length at width 8: 14 before the stem, 8 for it and 11 after it. The full
    // form would need 44.
    const QString na = build_output_name("小王", "P", a, kDay, 33);
    const QString nb = build_output_name("小王", "P", b, kDay, 33);
    EXPECT_NE(na, nb);
    // The tag is the first six hex digits of the MD5 of the stem, without folder or extension.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray("abcdefghijklmnopqrstuvwxyz"), QCryptographicHash::Md5).toHex().left(6));
    EXPECT_EQ(na, "25年3月7日-拼小王-P-abc~wxyz-" + tag + ".mp4");
    // Folders never matter: the same file names give the same name.
    EXPECT_EQ(build_output_name("小王", "P", {"/x/abcdefghijklmnopqrstuvwxyz.mp4"}, kDay, 33), na);
}

TEST(OutputName, LengthsCountCodePoints)
{
    const QString emoji = QStringLiteral("😀");  // two UTF-16 units, one code point
    QString stem;
    for (int i = 0; i < 20; ++i)
        stem += emoji;
    EXPECT_EQ(textform::cp_len(_shrink(stem, 12)), 12);
    EXPECT_EQ(_shrink(stem, 12), emoji.repeated(5) + "~" + emoji.repeated(6));
    // Width 12 splits into 5 and 6 around the tilde, but at width 5 the head keeps three
    // characters and the tail gets the one left over.
    EXPECT_EQ(_shrink(QStringLiteral("片头片头片头片头片头"), 5), QStringLiteral("片头片~头"));

    // A name of exactly max_len code points (but more UTF-16 units) stays whole.
    const QStringList clips{"/m/" + stem + ".mp4", QStringLiteral("/m/中文镜头.mp4")};
    const QString full = build_output_name("小王", "产品", clips, kDay, 1000);
    const int cps = int(textform::cp_len(full));
    // Guards the next check: the name has 44 code points but 64 UTF-16 units, so a limit measured
    // with size() would shorten it.
    ASSERT_GT(full.size(), cps);
    EXPECT_EQ(build_output_name("小王", "产品", clips, kDay, cps), full);
    EXPECT_NE(build_output_name("小王", "产品", clips, kDay, cps - 1), full);
}

TEST(OutputName, NeverLongerThanAFileNameHolds)
{
    // 3 clips of 40 Chinese characters: 140-odd code points fit 160, but the
    // bytes (over 360) do not fit a Linux file name.
    QStringList clips;
    for (const QString& c : {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")})
        clips << "/m/" + c.repeated(40) + ".mp4";
    const QString name = build_output_name("小王", "产品A", clips, kDay);
    EXPECT_LE(utf8_len(name), NAME_MAX_BYTES);
    EXPECT_LE(textform::cp_len(name), _OUTPUT_NAME_LIMIT);
    // The expected text borrows its last ten characters, tag and extension, from the result, so
    // this pins everything but the tag. The name has 83 code points and 201 bytes.
    EXPECT_EQ(name, "25年3月7日-拼小王-产品A-" + QStringLiteral("甲").repeated(8) + "~" +
                        QStringLiteral("甲").repeated(9) + "+" + QStringLiteral("乙").repeated(8) + "~" +
                        QStringLiteral("乙").repeated(9) + "+" + QStringLiteral("丙").repeated(8) + "~" +
                        QStringLiteral("丙").repeated(9) + "-" + name.right(10));

    // An operator of 120 Chinese characters: even the last resort is too long
    // in bytes, so it is cut before its tag.
    const QString op = QStringLiteral("王").repeated(120);
    // A limit of 1000 code points never bites here, which leaves the byte cap as the sole reason
    // to cut.
    const QString cut = build_output_name(op, "产品A", clips, kDay, 1000);
    EXPECT_LE(utf8_len(cut), NAME_MAX_BYTES);
    // The cut falls between whole characters of three bytes, so up to two bytes may stay unused;
    // three free bytes would have held one more 王.
    EXPECT_GT(utf8_len(cut), NAME_MAX_BYTES - 3);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("25年3月7日-拼王王")));
    EXPECT_TRUE(cut.endsWith(name.right(11)));  // "-" + tag + ".mp4"
    EXPECT_EQ(QFileInfo(cut).fileName(), cut);
}

TEST(OutputName, CardTextsCannotLeaveTheOutputFolder)
{
    struct Case {
        const char* label;
        QString op, product, prefix;
        QString want;
    };
    const Case cases[] = {
        {"slash in the operator", "a/b", "P", {}, "25年3月7日-拼a_b-P-a1+b2.mp4"},
        {"parent folder in the product", "小王", "../../etc", {}, "25年3月7日-拼小王-.._.._etc-a1+b2.mp4"},
        {"slash in the prefix", "小王", "P", "早/班", "早_班-25年3月7日-拼小王-P-a1+b2.mp4"},
        {"line break inside the product", "小王", "产\n品", {}, "25年3月7日-拼小王-产_品-a1+b2.mp4"},
        {"tab and DEL in the operator", "小\t王\x7f", "P", {}, "25年3月7日-拼小_王_-P-a1+b2.mp4"},
        {"NUL in the product", "小王", QString(QChar(0)) + "P", {}, "25年3月7日-拼小王-_P-a1+b2.mp4"},
        {"blanks around the prefix still trimmed first", "小王", "P", "\t早班-\n", "早班-25年3月7日-拼小王-P-a1+b2.mp4"},
        {"backslash is an ordinary character", "小王", "a\\b", {}, "25年3月7日-拼小王-a\\b-a1+b2.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString got = build_output_name(c.op, c.product, kShort, kDay, 160, c.prefix);
        EXPECT_EQ(got, c.want);
        // fileName() returns what follows the last slash, so equality shows that the name has no
        // folder part.
        EXPECT_EQ(QFileInfo(got).fileName(), got);
    }
}

TEST(OutputName, DefaultDateIsToday)
{
    const QDate today = QDate::currentDate();
    const QString got = build_output_name("小王", "P", kShort);
    EXPECT_TRUE(got.startsWith(QStringLiteral("%1年%2月%3日-").arg(today.year() - 2000).arg(today.month()).arg(today.day())))
        << got.toStdString();
}
