/*
 * Checks a prompt against a fixed series of rules and collects the findings as warn or info items.
 * check() works on the text as given: lengths count code points, quoted speech is found with
 * regular expressions, and the music rule searches a copy from which the negated mentions were
 * removed. summary() then counts the two levels of such a report. The word lists and patterns are
 * built once, on first use, and shared by later calls.
 */
#include "modules/discipline/discipline.h"

#include <QRegularExpression>

#include <algorithm>

namespace ovx::discipline {

namespace {

// The white-space set of the checker's rules, as a character class body. The
// engine's own \s differs (U+001C–U+001F, U+0085 …), so it is spelled out.
constexpr auto WS_CLASS =
    u"\\x{09}-\\x{0D}\\x{1C}-\\x{1F}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
    u"\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// Lists the same characters as WS_CLASS, so a change to one needs the same change in the other.
bool is_ws(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0
        || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Narrower than is_ws: U+001F, for one, is white space but ends no line.
bool is_line_break(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || (c >= 0x1C && c <= 0x1E)
        || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Skips a low surrogate that completes a pair, so a character beyond U+FFFF counts once; an
// unpaired surrogate also counts as one.
qsizetype code_points(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!(s.at(i).isLowSurrogate() && i > 0 && s.at(i - 1).isHighSurrogate()))
            ++n;
    }
    return n;
}

QString first_code_points(const QString& s, qsizetype n)
{
    const QList<uint> u = s.toUcs4();
    if (u.size() <= n)
        return s;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(u.constData()), n);
}

// The first two lines joined by one line feed; "\r\n" is one break, a break at
// the very end adds no empty line.
QString head_of(const QString& prompt)
{
    QStringList lines;
    QString cur;
    const QList<uint> u = prompt.toUcs4();
    for (qsizetype i = 0; i < u.size() && lines.size() < 2; ++i) {
        const char32_t c = u[i];
        if (is_line_break(c)) {
            lines << cur;
            cur.clear();
            // The LF of a CR LF pair is skipped here: "a\r\nb\nc" gives "a" and "b", where
            // counting two breaks would have made the second line empty.
            if (c == 0x0D && i + 1 < u.size() && u[i + 1] == 0x0A)
                ++i;
            continue;
        }
        cur += QString::fromUcs4(&c, 1);
    }
    if (lines.size() < 2 && !cur.isEmpty())
        lines << cur;
    return lines.mid(0, 2).join(u'\n');
}

const QRegularExpression& long_line_re()
{
    // Speech of 16 code points passes and 17 is reported. Patterns match whole code points, so a
    // character beyond U+FFFF counts as one.
    static const QRegularExpression re(QStringLiteral(u"[“\"]([^“\"]{17,})[”\"]"));
    return re;
}

const QRegularExpression& quoted_re()
{
    static const QRegularExpression re(QStringLiteral(u"[“\"]([^“\"]{2,40})[”\"]"));
    return re;
}

const QRegularExpression& bgm_cn_re()
{
    // Matches a negation directly before the term or with white space between them; WS_CLASS
    // supplies the inside of the brackets.
    static const QRegularExpression re(
        QStringLiteral(u"(无|没有|不加|不要|禁|别用|零|关闭)[") + QString::fromUtf16(WS_CLASS)
        + QStringLiteral(u"]*背景音乐"));
    return re;
}

const QRegularExpression& bgm_en_re()
{
    static const QRegularExpression re(
        QStringLiteral(u"(无|没有|不加|不要|禁|别用|零|关闭)[") + QString::fromUtf16(WS_CLASS)
            + QStringLiteral(u"]*BGM"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

}  // namespace

const QStringList& _GLOBAL_WORDS()
{
    static const QStringList w{QStringLiteral(u"无字幕"), QStringLiteral(u"语速快")};
    return w;
}

const QStringList& _AD_WORDS()
{
    static const QStringList w{QStringLiteral(u"厂家直发"), QStringLiteral(u"来一盒"),
                               QStringLiteral(u"一盒二十九"), QStringLiteral(u"29.9"),
                               QStringLiteral(u"九块九"), QStringLiteral(u"下单"),
                               QStringLiteral(u"链接下方")};
    return w;
}

std::vector<CheckItem> check(const QString& prompt)
{
    std::vector<CheckItem> out;
    const QList<uint> cps = prompt.toUcs4();
    if (std::all_of(cps.begin(), cps.end(), [](uint c) { return is_ws(c); }))
        return out;
    const auto warn = [&out](QString m) { out.push_back({QStringLiteral("warn"), std::move(m)}); };
    const auto info = [&out](QString m) { out.push_back({QStringLiteral("info"), std::move(m)}); };

    const qsizetype n = cps.size();
    // Exactly 400 gives the info text and 401 the warning; 300 gives nothing.
    if (n > LIMIT_HARD) {
        warn(QStringLiteral(u"已 %1 字，超 %2 字上限——后半段执行明显变差（结尾特写乱码/约束失效高发），强烈建议精简")
                 .arg(n)
                 .arg(LIMIT_HARD));
    } else if (n > LIMIT_SOFT) {
        info(QStringLiteral(u"已 %1 字，建议在 %2 字以内生成效果更好（超 %2 字后执行衰减）").arg(n).arg(LIMIT_SOFT));
    }

    int long_lines = 0;
    for (auto it = long_line_re().globalMatch(prompt); it.hasNext() && long_lines < 3; ++long_lines) {
        const QString quoted = it.next().captured(1);
        // The quoted text goes in with the last arg, so a "%1" typed in the prompt is not
        // replaced. At most three such lines are reported.
        warn(QStringLiteral(u"台词单句 %1 字超 16 字上限（口型会崩/音频压缩）：「%2…」")
                 .arg(code_points(quoted))
                 .arg(first_code_points(quoted, 18)));
    }

    if (prompt.contains(QStringLiteral(u"快速")))
        warn(QStringLiteral(u"出现「快速」——实测必糊；要快用物理细节写（小碎步急促/轮胎尖啸）"));

    // The negated forms are removed before the search: "无BGM，背景音乐轻快" leaves "，背景音乐轻快" and is
    // reported, while "不要背景音乐" alone leaves nothing to find.
    QString rest = prompt;
    rest.remove(bgm_cn_re());
    rest.remove(bgm_en_re());
    if (rest.contains(QStringLiteral(u"背景音乐")) || rest.toUpper().contains(QStringLiteral("BGM")))
        warn(QStringLiteral(u"出现背景音乐/BGM——定稿规则全片无 BGM，删掉或改写为环境音/动作音"));

    const QString head = head_of(prompt);
    for (const QString& w : _GLOBAL_WORDS()) {
        if (!prompt.contains(w))
            info(QStringLiteral(u"缺少全局约束「") + w + QStringLiteral(u"」——建议补上并放在提示词最前面"));
        else if (!head.contains(w))
            info(QStringLiteral(u"「") + w + QStringLiteral(u"」不在前两行——放末尾=最低权重=必失效，建议前置"));
    }

    for (auto it = quoted_re().globalMatch(prompt); it.hasNext();) {
        const QString quoted = it.next().captured(1);
        for (const QString& w : _AD_WORDS()) {
            if (quoted.contains(w)) {
                warn(QStringLiteral(u"台词含推销话术「") + w
                     + QStringLiteral(u"」——去广告化定稿：产品只靠画面露出，台词只写剧情人话"));
                // One finding per quoted piece, for the first word in list order: "来一盒二十九" is
                // reported for "来一盒", not for "一盒二十九".
                break;
            }
        }
    }
    return out;
}

QString summary(const std::vector<CheckItem>& report)
{
    int w = 0;
    int i = 0;
    for (const CheckItem& c : report) {
        // Items of another level are counted in neither part.
        if (c.level == QLatin1String("warn"))
            ++w;
        else if (c.level == QLatin1String("info"))
            ++i;
    }
    QStringList parts;
    if (w > 0)
        parts << QStringLiteral(u"⚠ %1 处建议处理").arg(w);
    if (i > 0)
        parts << QStringLiteral(u"%1 条可选优化").arg(i);
    return parts.join(QStringLiteral(u" · "));
}

}  // namespace ovx::discipline
