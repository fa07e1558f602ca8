#include "modules/diag/scrub.h"

#include "common/app_files.h"
#include "common/json.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/paths.h"
#include "platform/disks.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSysInfo>

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace ovx::diag {

namespace {

// Stop characters of a path in the package's texts: white space, quotes,
// ",", ";", ")", "]" and the full-width sentence marks, so the operator's
// words after a path stay.
const QString PATH_STOPS = QStringLiteral(R"("'\s,;)\]，。；！？、)");

const QRegularExpression& rx(const char* pattern, QRegularExpression::PatternOptions extra = {})
{
    // One compiled copy per thread and pattern: the package's thread and a
    // test thread never share one.
    thread_local QHash<const char*, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end())
        it = cache.insert(pattern, QRegularExpression(QString::fromUtf8(pattern), UNI | extra));
    return it.value();
}

void sort_longest_first(QStringList& l)
{
    l.removeDuplicates();
    std::stable_sort(l.begin(), l.end(), [](const QString& a, const QString& b) { return textform::cp_len(a) > textform::cp_len(b); });
}

// A pipe or device in the file's place is passed over, never waited on.
QString read_text_file(const QString& path, qint64 cap)
{
    const platform::OutsideRead r = platform::read_outside_head(path, cap);
    if (!r.ok())
        return {};
    return QString::fromUtf8(r.bytes);
}

}  // namespace

namespace {

struct StoredLogin {
    QString token;
    QString account;
};

// The account client's login record, read through its own reader.
StoredLogin stored_login()
{
    StoredLogin l;
    quietly([&] {
        if (const auto rec = load_token()) {
            l.token = textform::strip(str_or(*rec, "token"));
            l.account = textform::strip(str_or(*rec, "username"));
        }
    });
    return l;
}

QString gen_data_dir()
{
    QString dir = video_data_dir();
    if (dir.isEmpty())
        dir = QDir(base_dir()).filePath(QStringLiteral("video_data"));
    return dir;
}

// The accounts the generation tasks were submitted by ("account" of each
// record of queue.jsonl): the watch names them in its lines.
QStringList queue_accounts()
{
    QStringList out;
    const QString text = read_text_file(QDir(gen_data_dir()).filePath(QStringLiteral("queue.jsonl")), qint64(64) << 20);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("\"account\"")))
            continue;
        const std::optional<Json> rec = json_parse(line.toUtf8());
        if (!rec || !rec->is_object())
            continue;
        const QString a = textform::strip(str_or(*rec, "account"));
        if (!a.isEmpty() && !out.contains(a))
            out << a;
    }
    return out;
}

QStringList secrets_with(const QString& token)
{
    const QString dir = gen_data_dir();
    QStringList out{token, textform::strip(read_text_file(QDir(dir).filePath(QStringLiteral("key.txt")), 1 << 20))};
    out.removeIf([](const QString& s) { return textform::cp_len(s) < 4; });
    return out;
}

}  // namespace

QStringList stored_secrets()
{
    return secrets_with(stored_login().token);
}

QString stored_account()
{
    return stored_login().account;
}

QString home_folder()
{
    QString h = qEnvironmentVariable("HOME");
    if (h.isEmpty()) {
        const passwd* pw = ::getpwuid(::getuid());
        if (pw && pw->pw_dir)
            h = QString::fromLocal8Bit(pw->pw_dir);
    }
    while (h.size() > 1 && h.endsWith('/'))
        h.chop(1);
    return h;
}

ScrubEnv ScrubEnv::current()
{
    ScrubEnv e;
    const passwd* pw = ::getpwuid(::getuid());
    e.home = home_folder();
    e.pc_names << QSysInfo::machineHostName() << qEnvironmentVariable("COMPUTERNAME");
    e.user_names << qEnvironmentVariable("USERNAME") << qEnvironmentVariable("USER") << qEnvironmentVariable("LOGNAME");
    if (pw) {
        if (pw->pw_name)
            e.user_names << QString::fromLocal8Bit(pw->pw_name);
        if (pw->pw_gecos)
            e.user_names << textform::strip(QString::fromLocal8Bit(pw->pw_gecos).section(',', 0, 0));
    }
    const StoredLogin login = stored_login();
    e.secrets = secrets_with(login.token);
    if (!login.account.isEmpty())
        e.accounts << login.account;
    quietly([&] {
        for (const QString& a : queue_accounts())
            if (!e.accounts.contains(a))
                e.accounts << a;
    });
    quietly([&] {
        for (const QString& m : platform::mount_points())
            if (std::any_of(m.begin(), m.end(), [](QChar c) { return c.isSpace(); }))
                e.mounts << m;
    });
    return e;
}

QString mask_secrets(const QString& s, const QStringList& secrets)
{
    QString t = s;
    QStringList vals = secrets;
    vals.removeIf([](const QString& v) { return textform::cp_len(v) < 4; });
    sort_longest_first(vals);
    for (const QString& v : vals)
        t.replace(v, QStringLiteral("<SECRET>"));
    t.replace(rx(R"(\b(Bearer)\s+[^\s"',;<]+)", QRegularExpression::CaseInsensitiveOption),
              QStringLiteral("\\1 <SECRET>"));
    t.replace(rx(R"((token|key|password|secret)(["']?\s*[=:]\s*["']?)[^\s"',;&}<]+)",
                 QRegularExpression::CaseInsensitiveOption),
              QStringLiteral("\\1\\2<SECRET>"));
    return t;
}

QString escaped_form(const QString& name)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    bool any = false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out += c;
            continue;
        }
        any = true;
        const QChar esc[] = {QLatin1Char('\\'), QLatin1Char('u'), QLatin1Char(hex[u >> 12]), QLatin1Char(hex[(u >> 8) & 15]),
                             QLatin1Char(hex[(u >> 4) & 15]), QLatin1Char(hex[u & 15])};
        out.append(esc, 6);
    }
    return any ? out : QString();
}

QString mask_login(const QString& s, const ScrubEnv& env)
{
    QString t = mask_secrets(s, env.secrets);
    QStringList names = env.accounts;
    names.removeIf([](const QString& n) { return textform::cp_len(n) < 2; });
    sort_longest_first(names);
    const bool escapes = t.contains(QLatin1String("\\u"));
    for (const QString& n : names) {
        // Wherever it stands: glued to Latin letters, digits or "_"
        // ("蓝心茶舍Lanxin_备份") it is still the account. One of digits
        // alone is not taken out of a longer number, so figures stay.
        const bool digits_only = std::none_of(n.begin(), n.end(), [](QChar c) { return c.isLetter(); });
        for (const QString& form : {escapes ? escaped_form(n) : QString(), n}) {
            if (form.isEmpty())
                continue;
            if (digits_only)
                t.replace(QRegularExpression(QStringLiteral("(?<!\\d)") + QRegularExpression::escape(form) +
                                                 QStringLiteral("(?!\\d)"),
                                             UNI),
                          QStringLiteral("<ACCOUNT>"));
            else
                t.replace(form, QStringLiteral("<ACCOUNT>"), Qt::CaseInsensitive);
        }
    }
    // Another account's tasks, as the watch says them.
    if (t.contains(QStringLiteral("提交的")))
        t.replace(rx(R"((?<=账号 )[^\s，。、；,;]+(?= 提交的))"), QStringLiteral("<ACCOUNT>"));
    return t;
}

namespace {

// One compiled pattern per thread, path kind and set of stop characters.
const QRegularExpression& path_rx(const char* kind, const QString& head, const QString& stops)
{
    thread_local QHash<QString, QRegularExpression> cache;
    const QString key = QString::fromLatin1(kind) + QLatin1Char('|') + stops;
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, QRegularExpression(head + QStringLiteral("[^%1]*").arg(stops), UNI));
    return it.value();
}

bool path_blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0x3000) || c == QChar(0x00A0);
}

// The characters that end a word after a path: PATH_STOPS less white space,
// and the closing brackets and quotes of Chinese text ("样片.mp4」").
bool ends_word(QChar c)
{
    static const QString stops = QStringLiteral(R"("',;)]，。；！？、」』”’】》〉）〕`)");
    return c.isSpace() || stops.contains(c);
}

bool media_word(QStringView w)
{
    static const char* const exts[] = {".mp4", ".mov", ".avi", ".mkv", ".flv", ".wmv", ".webm", ".m4v", ".ts",
                                       ".jpg", ".jpeg", ".png", ".bmp"};
    for (const char* e : exts) {
        const QLatin1String ext(e);
        if (w.size() > ext.size() && w.endsWith(ext, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A word that carries a folder on: a "/" or "\" inside it followed by a
// letter or a name placeholder ("Day 赵敏/赵敏", "1/<目录>"); "条/5" is none.
bool carries_folder(QStringView w)
{
    for (qsizetype i = 1; i + 1 < w.size(); ++i)
        if ((w[i] == QLatin1Char('/') || w[i] == QLatin1Char('\\')) && (w[i + 1].isLetter() || w[i + 1] == QLatin1Char('<')))
            return true;
    return false;
}

// A word the path cannot run into: a path, address or mask of its own, or a
// field of a "key=value | …" line.
bool ends_path(QStringView w)
{
    const QChar c = w[0];
    if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
        return true;
    if (c == QLatin1Char('<') && !w.startsWith(QStringLiteral("<产品")) && !w.startsWith(QStringLiteral("<目录>")))
        return true;
    for (const QChar x : w)
        if (x == QLatin1Char('=') || x == QLatin1Char('|'))
            return true;
    return false;
}

// The length of a word up to its first colon ("a b.mp4: No such file"), or -1.
qsizetype colon_at(QStringView w)
{
    for (qsizetype i = 0; i < w.size(); ++i)
        if (w[i] == QLatin1Char(':') || w[i] == QChar(0xFF1A))
            return i;
    return -1;
}

// Where a path that stopped at a blank ends: on over the next words while one
// of the next four carries a folder or ends in a media file's extension.
qsizetype path_tail(const QString& s, qsizetype end)
{
    const qsizetype n = s.size();
    qsizetype pos = end;
    while (pos < n && path_blank(s[pos])) {
        qsizetype p = pos;
        qsizetype best = -1;
        for (int k = 0; k < 4 && p < n && path_blank(s[p]); ++k) {
            qsizetype b = p;
            while (b < n && path_blank(s[b]))
                ++b;
            qsizetype e = b;
            while (e < n && !ends_word(s[e]))
                ++e;
            if (e == b)
                break;
            QStringView w = QStringView(s).mid(b, e - b);
            if (ends_path(w))
                break;
            // A colon ends the path: the words after it are a message.
            const qsizetype colon = colon_at(w);
            if (colon >= 0)
                w = w.left(colon);
            if (!w.isEmpty() && (carries_folder(w) || media_word(w)))
                best = b + w.size();
            if (colon >= 0)
                break;
            p = e;
        }
        if (best < 0)
            break;
        pos = best;
    }
    return pos;
}

// Every match of `re` by `token`, with the words a path goes on over.
QString replace_paths(const QString& s, const QRegularExpression& re, const QString& token, bool across_blanks)
{
    auto it = re.globalMatch(s);
    if (!it.hasNext())
        return s;
    QString out;
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart(0) < last || m.capturedLength(0) == 0)
            continue;
        out += QStringView(s).mid(last, m.capturedStart(0) - last);
        out += token;
        last = across_blanks ? path_tail(s, m.capturedEnd(0)) : m.capturedEnd(0);
    }
    out += QStringView(s).mid(last);
    return out;
}

bool starts_with_home(const QString& c, const QString& home)
{
    return home.size() >= 2 && c.startsWith(home) &&
           (c.size() == home.size() || c[home.size()] == QLatin1Char('/') || c[home.size()] == QLatin1Char('\\'));
}

// The quotes and brackets a path may stand in. ASCII quotes and the backtick
// close with themselves; the others close with their pair, inner pairs of the
// same kind counted ("【/mnt/【客户】样片/a.mp4】").
struct QuotePair {
    char16_t open;
    char16_t close;
};
constexpr QuotePair QUOTE_PAIRS[] = {
    {u'"', u'"'},       {u'\'', u'\''},     {u'`', u'`'},       {u'(', u')'},       {u'[', u']'},
    {u'\u300C', u'\u300D'}, {u'\u300E', u'\u300F'}, {u'\u201C', u'\u201D'}, {u'\u2018', u'\u2019'},
    {u'\u3010', u'\u3011'}, {u'\u300A', u'\u300B'}, {u'\u3008', u'\u3009'}, {u'\uFF08', u'\uFF09'},
    {u'\u3014', u'\u3015'},
};

const QuotePair* quote_opening(QChar c)
{
    const char16_t u = c.unicode();
    // Most characters of a log are none: one test for them.
    if (u != u'"' && u != u'\'' && u != u'`' && u != u'(' && u != u'[' && (u < 0x2018 || u > 0x201C) &&
        (u < 0x3008 || u > 0x3014) && u != 0xFF08)
        return nullptr;
    for (const QuotePair& q : QUOTE_PAIRS)
        if (u == q.open)
            return &q;
    return nullptr;
}

bool word_before(const QString& s, qsizetype i)
{
    if (i <= 0)
        return false;
    const QChar c = s[i - 1];
    return c == QLatin1Char('_') || c.isLetterOrNumber() || c.isSurrogate();
}

// A path begins at `i`: "/" and a name, "\\" and a server, or a drive.
bool path_starts_at(const QString& s, qsizetype i, QChar close)
{
    const qsizetype n = s.size();
    auto free = [&](qsizetype k) {
        return k < n && !s[k].isSpace() && s[k] != close && s[k] != QLatin1Char('"') && s[k] != QLatin1Char('\'');
    };
    if (i >= n)
        return false;
    if (s[i] == QLatin1Char('/'))
        return free(i + 1);
    if (s[i] == QLatin1Char('\\'))
        return i + 1 < n && s[i + 1] == QLatin1Char('\\') && free(i + 2) && s[i + 2] != QLatin1Char('\\');
    const QChar d = s[i];
    const bool letter = (d >= QLatin1Char('A') && d <= QLatin1Char('Z')) || (d >= QLatin1Char('a') && d <= QLatin1Char('z'));
    return letter && i + 2 < n && s[i + 1] == QLatin1Char(':') &&
           (s[i + 2] == QLatin1Char('\\') || s[i + 2] == QLatin1Char('/'));
}

// Where each bracket of one pair opened in [from, to) (the rest of a line)
// closes on that line, or -1: the counting of inner pairs, done once.
struct CloseMap {
    qsizetype from = 0;
    qsizetype to = 0;
    std::vector<qsizetype> close_at;

    bool covers(qsizetype i) const { return i >= from && i < to; }

    void build(const QString& s, qsizetype f, qsizetype t, const QuotePair& q)
    {
        from = f;
        to = t;
        close_at.assign(std::size_t(t - f), -1);
        std::vector<qsizetype> open;
        for (qsizetype k = f; k < t; ++k) {
            if (s[k] == QChar(q.open)) {
                open.push_back(k);
            } else if (s[k] == QChar(q.close) && !open.empty()) {
                close_at[std::size_t(open.back() - f)] = k;
                open.pop_back();
            }
        }
    }
};

// A path in quotes or brackets, up to the closing one on its line: blanks
// and all. A "file:" address keeps its scheme before the mask, as a bare one.
QString mask_quoted_paths(const QString& s, const QString& home)
{
    const qsizetype n = s.size();
    const QString home_slashes = QString(home).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Once a bracket stays open to its line's end, the later ones of its pair
    // on that line are looked up, not read to the end again: a long line of
    // unclosed "(/" would cost its length for each. (A quote that closes
    // with itself and stays open has no later one on its line.)
    CloseMap maps[std::size(QUOTE_PAIRS)];
    QString out;
    qsizetype last = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QuotePair* q = quote_opening(s[i]);
        if (!q)
            continue;
        // An apostrophe or a quote glued to a word opens nothing ("it's").
        if ((q->open == u'"' || q->open == u'\'') && word_before(s, i))
            continue;
        const QChar close(q->close);
        qsizetype b = i + 1;
        if (QStringView(s).mid(b, 6).startsWith(QLatin1String("file:/"), Qt::CaseInsensitive))
            b += 5;
        if (!path_starts_at(s, b, close))
            continue;
        CloseMap& map = maps[q - QUOTE_PAIRS];
        qsizetype e = -1;
        if (map.covers(i)) {
            e = map.close_at[std::size_t(i - map.from)];
        } else {
            int depth = 1;
            qsizetype k = b;
            for (; k < n && s[k] != QLatin1Char('\n'); ++k) {
                if (q->open != q->close && s[k] == QChar(q->open))
                    ++depth;
                else if (s[k] == close && --depth == 0)
                    break;
            }
            if (k < n && depth == 0)
                e = k;
            else if (q->open != q->close)
                map.build(s, i, k, *q);
        }
        if (e < 0)
            continue;  // not closed on its line: the bare masks take it
        QString c = s.mid(b, e - b);
        while (c.startsWith(QLatin1String("//")))
            c.remove(0, 1);
        QString token = QStringLiteral("<PATH>");
        if (starts_with_home(c, home) || starts_with_home(c, home_slashes))
            token = QStringLiteral("<HOME>");
        else if (c.startsWith(QLatin1String("\\\\")))
            token = QStringLiteral("<UNC>");
        out += QStringView(s).mid(last, b - last);
        out += token;
        last = e;
        i = e;
    }
    if (last == 0)
        return s;
    out += QStringView(s).mid(last);
    return out;
}

}  // namespace

QString mask_drive_paths(const QString& s, const QString& token, const QString& stops, bool across_blanks)
{
    // The guard keeps "https://" to the absolute-path rule.
    return replace_paths(s, path_rx("drive", QStringLiteral(R"((?<![A-Za-z0-9])[A-Za-z]:[\\/])"), stops), token,
                         across_blanks);
}

QString mask_unc_paths(const QString& s, const QString& token, const QString& stops, bool across_blanks)
{
    // More than two backslashes: the path as a JSON text writes it.
    return replace_paths(s, path_rx("unc", QStringLiteral(R"(\\{2,}[^\\/\s"']{2,}[\\/]+[^\\/\s"']{2,})"), stops),
                         token, across_blanks);
}

QString mask_abs_paths(const QString& s, const QString& token, const QString& stops, bool across_blanks)
{
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.find(stops);
    if (it == cache.end()) {
        // A "/" after a letter of another script (a Chinese word written
        // against a path) starts a path only when a second "/" follows, so
        // our own "目录/素材键" stays as it is.
        const QString p = QStringLiteral("(?<![A-Za-z0-9_./\\p{L}\\p{N}\\p{M}])/[^%1]+"
                                         "|(?<=[\\p{L}\\p{N}\\p{M}])(?<![A-Za-z0-9_])/[^%1/]+/[^%1]*")
                              .arg(stops);
        it = cache.insert(stops, QRegularExpression(p, UNI));
    }
    return replace_paths(s, it.value(), token, across_blanks);
}

namespace {

// The writing an e-mail's characters belong to: Chinese, Japanese and Korean
// script, any other letter, or a digit, which goes with either.
enum class Script { Digit, Cjk, Other };

Script script_of(char32_t c)
{
    if (QChar::isDigit(c))
        return Script::Digit;
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
        return Script::Cjk;
    default:
        return Script::Other;
    }
}

bool word_char(char32_t c)
{
    return c == U'_' || QChar::isLetterOrNumber(c) || QChar::category(c) == QChar::Mark_NonSpacing;
}

char32_t cp_at(const QString& s, qsizetype i, int& len)
{
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        len = 2;
        return QChar::surrogateToUcs4(s[i], s[i + 1]);
    }
    len = 1;
    return s[i].unicode();
}

char32_t cp_before(const QString& s, qsizetype i, int& len)
{
    if (s[i - 1].isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate()) {
        len = 2;
        return QChar::surrogateToUcs4(s[i - 2], s[i - 1]);
    }
    len = 1;
    return s[i - 1].unicode();
}

// One run of word characters in one writing (digits go with either).
bool same_script(Script& run, char32_t c)
{
    const Script k = script_of(c);
    if (k == Script::Digit)
        return true;
    if (run != Script::Digit && run != k)
        return false;
    run = k;
    return true;
}

// The length of a mask an earlier pass put in a name or domain ("<产品3>",
// "<目录>", "<ACCOUNT>") that starts at `i`, or 0.
qsizetype mask_at(const QString& s, qsizetype i)
{
    if (i >= s.size() || s[i] != QLatin1Char('<'))
        return 0;
    const qsizetype close = s.indexOf(QLatin1Char('>'), i);
    if (close < 0 || close - i > 12)
        return 0;
    const QStringView w = QStringView(s).mid(i + 1, close - i - 1);
    static const QString kinds[] = {QStringLiteral("ACCOUNT"), QStringLiteral("SECRET"), QStringLiteral("目录")};
    for (const QString& k : kinds)
        if (w == k)
            return close - i + 1;
    if (w.startsWith(QStringLiteral("产品")) && w.size() > 2 &&
        std::all_of(w.begin() + 2, w.end(), [](QChar c) { return c.isDigit(); }))
        return close - i + 1;
    return 0;
}

// The same for a mask that ends right before `i`.
qsizetype mask_before(const QString& s, qsizetype i)
{
    if (i <= 0 || s[i - 1] != QLatin1Char('>'))
        return 0;
    const qsizetype open = s.lastIndexOf(QLatin1Char('<'), i - 1);
    if (open < 0 || i - open > 13)
        return 0;
    return mask_at(s, open) == i - open ? i - open : 0;
}

}  // namespace

QString mask_emails(const QString& s)
{
    qsizetype at = s.indexOf(QLatin1Char('@'));
    if (at < 0)
        return s;
    QString out;
    qsizetype last = 0;
    const qsizetype n = s.size();
    for (; at >= 0; at = s.indexOf(QLatin1Char('@'), at + 1)) {
        if (at < last)
            continue;
        // The name: back from the "@" over words and signs, of every writing
        // at once ("小雨store@…" is one name).
        qsizetype b = at;
        bool word = false;
        while (b > last) {
            if (const qsizetype m = mask_before(s, b); m > 0 && b - m >= last) {
                b -= m;
                word = true;
                continue;
            }
            int len = 1;
            const char32_t c = cp_before(s, b, len);
            if (c != U'.' && c != U'+' && c != U'-' && c != U'%') {
                if (!word_char(c))
                    break;
                word = true;
            }
            b -= len;
        }
        while (b < at && (s[b] == QLatin1Char('.') || s[b] == QLatin1Char('+') || s[b] == QLatin1Char('-')))
            ++b;
        if (!word || b == at)
            continue;
        // The domain: labels of one writing each, joined by dots.
        qsizetype e = at + 1;
        int labels = 0;
        while (e < n) {
            const qsizetype start = e;
            Script run = Script::Digit;
            while (e < n) {
                if (const qsizetype m = mask_at(s, e); m > 0) {
                    e += m;
                    run = Script::Digit;
                    continue;
                }
                int len = 1;
                const char32_t c = cp_at(s, e, len);
                if (c != U'-' && (!word_char(c) || !same_script(run, c)))
                    break;
                e += len;
            }
            if (e == start)
                break;
            ++labels;
            int len = 1;
            if (e + 1 < n && s[e] == QLatin1Char('.') && (word_char(cp_at(s, e + 1, len)) || mask_at(s, e + 1) > 0))
                ++e;
            else
                break;
        }
        if (labels < 2)
            continue;
        out += QStringView(s).mid(last, b - last);
        out += QStringLiteral("<EMAIL>");
        last = e;
    }
    if (last == 0)
        return s;
    out += QStringView(s).mid(last);
    return out;
}

QString _re_ip(const QString& s)
{
    const QRegularExpression& re = rx(R"(\b\d{1,3}(?:\.\d{1,3}){3}\b)");
    QString out;
    qsizetype last = 0;
    auto m = re.globalMatch(s);
    if (!m.hasNext())
        return s;
    while (m.hasNext()) {
        const QRegularExpressionMatch hit = m.next();
        const QString text = hit.captured(0);
        bool ip = true;
        const QStringList parts = text.split('.');
        QList<int> nums;
        for (const QString& p : parts) {
            int v = 0;
            for (const QChar c : p) {
                const int d = c.digitValue();
                if (d < 0) {
                    ip = false;
                    break;
                }
                v = v * 10 + d;
            }
            nums << v;
        }
        ip = ip && nums.size() == 4 && nums[0] >= 1 &&
             std::all_of(nums.begin(), nums.end(), [](int v) { return v >= 0 && v <= 255; });
        out += QStringView(s).mid(last, hit.capturedStart(0) - last);
        out += ip ? QStringLiteral("<IP>") : text;
        last = hit.capturedEnd(0);
    }
    out += QStringView(s).mid(last);
    return out;
}

QString _re_ip6(const QString& s)
{
    if (!s.contains(QLatin1Char(':')))
        return s;
    // Eight groups, or up to seven around one "::"; not glued to ASCII words,
    // more colons or a following number, so times and C++ names stay.
    const QRegularExpression& re = rx(
        R"((?<![0-9A-Za-z_:.])(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){7}|(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?::(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?)(?![0-9A-Za-z_:]|\.\d))");
    QString out;
    qsizetype last = 0;
    auto m = re.globalMatch(s);
    while (m.hasNext()) {
        const QRegularExpressionMatch hit = m.next();
        const QString text = hit.captured(0);
        in6_addr addr{};
        const bool hex = std::any_of(text.begin(), text.end(), [](QChar c) { return c != QLatin1Char(':'); });
        if (!hex || ::inet_pton(AF_INET6, text.toLatin1().constData(), &addr) != 1)
            continue;
        out += QStringView(s).mid(last, hit.capturedStart(0) - last);
        out += QStringLiteral("<IP>");
        last = hit.capturedEnd(0);
    }
    if (last == 0)
        return s;
    out += QStringView(s).mid(last);
    return out;
}

QString scrub_with(const QString& s, const ScrubEnv& env)
{
    if (s.isEmpty())
        return {};
    QString t = mask_login(s, env);
    // A mount point whose name holds a blank (a disk's label) is whole: its
    // blanks stand in a mark no path stops at until the paths are masked.
    constexpr QChar kBlank(0xE000);
    bool marked = false;
    if (!env.mounts.isEmpty()) {
        QStringList mounts = env.mounts;
        sort_longest_first(mounts);
        for (const QString& m : mounts)
            if (textform::cp_len(m) >= 2 && t.contains(m)) {
                QString kept = m;
                std::replace_if(kept.begin(), kept.end(), [](QChar c) { return c.isSpace(); }, kBlank);
                t.replace(m, kept);
                marked = true;
            }
    }
    // A quoted path is whole up to its quote, blanks included.
    t = mask_quoted_paths(t, env.home);
    // The home folder and the rest of its path: the operator's media,
    // card folders and file names live below it.
    if (env.home.size() >= 2) {
        for (const QString& h : {env.home, QString(env.home).replace('\\', '/')}) {
            const QRegularExpression home(QRegularExpression::escape(h) + QStringLiteral("[^%1]*").arg(PATH_STOPS), UNI);
            t = replace_paths(t, home, QStringLiteral("<HOME>"), true);
        }
    }
    // Drive and network paths first: cards brought over from another
    // machine carry them, and "E:/…" would otherwise keep its drive.
    t = mask_drive_paths(t, QStringLiteral("<PATH>"), PATH_STOPS, true);
    t = mask_unc_paths(t, QStringLiteral("<UNC>"), PATH_STOPS, true);
    t = mask_abs_paths(t, QStringLiteral("<PATH>"), PATH_STOPS, true);
    if (marked)
        t.replace(kBlank, QLatin1Char(' '));
    t = _re_ip6(_re_ip(t));
    t = mask_emails(t);
    // Glued to Chinese text, or after a country code, is still a number;
    // glued to ASCII letters or digits (ids, hashes) it is none.
    t.replace(rx(R"((?<![0-9A-Za-z_]|\d)(?:\+?86[- ]?)?1[3-9]\d{9}(?![0-9A-Za-z_]|\d))"), QStringLiteral("<PHONE>"));
    for (const QString& pc : env.pc_names)
        if (textform::cp_len(pc) >= 2)
            t.replace(pc, QStringLiteral("<PC>"), Qt::CaseInsensitive);  // host names know no case
    QStringList users = env.user_names;
    users.removeIf([](const QString& u) { return textform::cp_len(u) < 2; });
    sort_longest_first(users);
    for (const QString& u : users)
        t.replace(u, QStringLiteral("<USER>"));
    return t;
}

QString _scrub(const QString& s)
{
    if (s.isEmpty())
        return {};
    return scrub_with(s, ScrubEnv::current());
}

}  // namespace ovx::diag
