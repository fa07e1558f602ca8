#include "modules/discipline/discipline.h"

#include <gtest/gtest.h>

using namespace ovx::discipline;

namespace {

const QString G = QStringLiteral(u"无字幕，语速快。");
const QString W_LONG = QStringLiteral(u"已 401 字，超 400 字上限——后半段执行明显变差（结尾特写乱码/约束失效高发），强烈建议精简");
const QString BGM = QStringLiteral(u"出现背景音乐/BGM——定稿规则全片无 BGM，删掉或改写为环境音/动作音");

CheckItem warn(const QString& m) { return {QStringLiteral("warn"), m}; }
CheckItem info(const QString& m) { return {QStringLiteral("info"), m}; }
// Reads up to the terminating zero, so it takes u"" literals and no text with a zero inside.
QString S(const char16_t* s) { return QString::fromUtf16(s); }

// Expected from 301 to 400 characters; at 401 W_LONG takes its place and does not join it.
QString soft(int n)
{
    return QStringLiteral(u"已 %1 字，建议在 300 字以内生成效果更好（超 300 字后执行衰减）").arg(n);
}
QString missing(const QString& w) { return u"缺少全局约束「" + w + u"」——建议补上并放在提示词最前面"; }
QString late(const QString& w) { return u"「" + w + u"」不在前两行——放末尾=最低权重=必失效，建议前置"; }
QString ad(const QString& w) { return u"台词含推销话术「" + w + u"」——去广告化定稿：产品只靠画面露出，台词只写剧情人话"; }
// n counts what stands between the quotes. head18 is at most its first 18 characters, and the "…"
// follows even when nothing was cut, as for the 17-character line.
QString long_line(int n, const QString& head18)
{
    return QStringLiteral(u"台词单句 %1 字超 16 字上限（口型会崩/音频压缩）：「").arg(n) + head18 + u"…」";
}

// Both global words in line 1, padded with a character no rule looks at.
QString padded(int total) { return G + QString(total - G.size(), QChar(u'的')); }

QString quoted(const QString& s) { return u"“" + s + u"”"; }

struct Case {
    const char* name;
    QString prompt;
    std::vector<CheckItem> report;
    QString summary;
};

}  // namespace

TEST(Discipline, ReportsAndSummariesOfTheRuleTable)
{
    // d17 is one character over the limit of 16, and its left(16) is the longest line that passes.
    // q4 has 18 characters, so it is its own head.
    const QString d17 = QStringLiteral(u"一二三四五六七八九十一二三四五六七");
    const QString q4 = QStringLiteral(u"第一句台词写得很长很长很长超过十六字");
    // Four long lines give three entries: equal ones are not merged, but the list stops at three.
    // A quoted text gives one sales entry at most, and in "45 quoted" the length entry stands
    // alone although a sales phrase is there.
    const std::vector<Case> cases = {
        {"blank", QStringLiteral(u"  \n\r\n\t　　 \u3000"), {}, {}},
        {"clean two lines", G + u"\n女孩走进厨房。", {}, {}},
        {"no global words", QStringLiteral(u"女孩走进厨房，拿起杯子。"),
         {info(missing(S(u"无字幕"))), info(missing(S(u"语速快")))}, QStringLiteral(u"2 条可选优化")},
        {"global words in line three", QStringLiteral(u"女孩走进厨房。\n她拿起杯子。\n无字幕，语速快。"),
         {info(late(S(u"无字幕"))), info(late(S(u"语速快")))}, QStringLiteral(u"2 条可选优化")},
        {"300", padded(300), {}, {}},
        {"301", padded(301), {info(soft(301))}, QStringLiteral(u"1 条可选优化")},
        {"400", padded(400), {info(soft(400))}, QStringLiteral(u"1 条可选优化")},
        {"401", padded(401), {warn(W_LONG)}, QStringLiteral(u"⚠ 1 处建议处理")},
        {"17 quoted", G + u"\n" + quoted(d17), {warn(long_line(17, d17))}, QStringLiteral(u"⚠ 1 处建议处理")},
        {"16 quoted", G + u"\n" + quoted(d17.left(16)), {}, {}},
        {"22 quoted", G + u"\n她说：“这个杯子我用了三年了一直都没有坏过真的很耐用”。",
         {warn(long_line(22, QStringLiteral(u"这个杯子我用了三年了一直都没有坏过真")))}, QStringLiteral(u"⚠ 1 处建议处理")},
        {"straight quotes", G + u"\"short\" \"a long line of more than sixteen\"",
         {warn(long_line(32, QStringLiteral("a long line of mor")))}, QStringLiteral(u"⚠ 1 处建议处理")},
        {"four long lines", G + quoted(q4) + quoted(d17) + quoted(q4) + quoted(d17),
         {warn(long_line(18, q4)), warn(long_line(17, d17)), warn(long_line(18, q4))},
         QStringLiteral(u"⚠ 3 处建议处理")},
        {"speed word", QStringLiteral(u"无字幕，语速快。他快速跑过去。"),
         {warn(QStringLiteral(u"出现「快速」——实测必糊；要快用物理细节写（小碎步急促/轮胎尖啸）"))},
         QStringLiteral(u"⚠ 1 处建议处理")},
        {"negated music", QStringLiteral(u"无字幕，语速快。不要 BGM，无背景音乐。"), {}, {}},
        {"lower-case bgm", QStringLiteral(u"无字幕，语速快。配上轻快的bgm。"), {warn(BGM)}, QStringLiteral(u"⚠ 1 处建议处理")},
        {"two sales texts", G + u"\n他说：“厂家直发，下单立减”。她说：“来一盒吧”。",
         {warn(ad(S(u"厂家直发"))), warn(ad(S(u"来一盒")))}, QStringLiteral(u"⚠ 2 处建议处理")},
        {"list order wins", G + u"\n他说：“快去链接下方下单”。", {warn(ad(S(u"下单")))}, QStringLiteral(u"⚠ 1 处建议处理")},
        {"45 quoted", G + quoted(QStringLiteral(u"厂家直发") + QString(41, QChar(u'好'))),
         {warn(long_line(45, QStringLiteral(u"厂家直发") + QString(14, QChar(u'好'))))},
         QStringLiteral(u"⚠ 1 处建议处理")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = check(c.prompt);
        EXPECT_EQ(r, c.report);
        EXPECT_EQ(summary(r), c.summary);
    }
}

TEST(Discipline, SummaryCountsWarnsFirstWhateverTheOrder)
{
    EXPECT_EQ(summary({info(S(u"a")), warn(S(u"b")), warn(S(u"c"))}), QStringLiteral(u"⚠ 2 处建议处理 · 1 条可选优化"));
    EXPECT_EQ(summary({}), QString());
}

TEST(Discipline, LengthsAreCodePoints)
{
    // 🙂 is two UTF-16 units but one character.
    const QString smile = QStringLiteral(u"🙂");
    // 16 emoji are 32 UTF-16 units and still pass. With 19 the head holds 18 whole emoji, so the
    // cut splits no surrogate pair.
    EXPECT_TRUE(check(G + quoted(smile.repeated(16))).empty());
    const auto r = check(G + quoted(smile.repeated(19)));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].msg, long_line(19, smile.repeated(18)));
    // 292 padding + 8 emoji = 300 characters, 308 UTF-16 units: no length entry.
    EXPECT_TRUE(check(padded(292) + smile.repeated(8)).empty());
    EXPECT_EQ(check(padded(292) + smile.repeated(9)), std::vector<CheckItem>{info(soft(301))});
}

TEST(Discipline, HeadLinesAndWhiteSpaceFollowTheirOwnSets)
{
    // The flag tells whether the global words count as standing in the first two lines; if so the
    // report is empty.
    const std::vector<std::pair<QString, bool>> heads = {
        {QStringLiteral(u"女孩\r\n无字幕语速快\r\n后文"), true},   // CRLF is one break
        {QStringLiteral(u"女孩\r\r无字幕语速快"), false},          // two CRs: an empty line 2
        {QStringLiteral(u"女孩\u2028无字幕语速快"), true},
        {QStringLiteral(u"女孩\u001c\u001d无字幕语速快"), false},  // file/group separators break lines
        {QStringLiteral(u"女孩\u2029无字幕语速快\n"), true},
    };
    for (const auto& [p, in_head] : heads) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_EQ(check(p).empty(), in_head);
    }
    // U+001F is white space for the blank test and between a negation and BGM.
    EXPECT_TRUE(check(QStringLiteral(u"\u001f\u0085\u00a0")).empty());
    // Only white space stands between the negation and the music word, so it still negates; the
    // comma in the next check ends its reach.
    EXPECT_TRUE(check(G + u"禁\u001f\u3000Bgm").empty());
    EXPECT_EQ(check(G + u"禁，BGM"), std::vector<CheckItem>{warn(BGM)});
}
