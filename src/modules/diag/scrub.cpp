#include "modules/diag/scrub.h"

#include "common/app_files.h"
#include "common/json.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/account/token_store.h"
#include "modules/video_engine/paths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSysInfo>

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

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

QString read_text_file(const QString& path, qint64 cap)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(cap));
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

QStringList secrets_with(const QString& token)
{
    QString dir = video_data_dir();
    if (dir.isEmpty())
        dir = QDir(base_dir()).filePath(QStringLiteral("video_data"));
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

ScrubEnv ScrubEnv::current()
{
    ScrubEnv e;
    const passwd* pw = ::getpwuid(::getuid());
    e.home = qEnvironmentVariable("HOME");
    if (e.home.isEmpty() && pw && pw->pw_dir)
        e.home = QString::fromLocal8Bit(pw->pw_dir);
    while (e.home.size() > 1 && e.home.endsWith('/'))
        e.home.chop(1);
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
    QString out;
    bool any = false;
    for (const QChar c : name) {
        if (c.unicode() < 0x80) {
            out += c;
            continue;
        }
        any = true;
        out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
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
        // Not glued to ASCII letters or digits, so a short name leaves the
        // words that hold it; glued to Chinese text it is still the name.
        for (const QString& form : {escapes ? escaped_form(n) : QString(), n}) {
            if (form.isEmpty())
                continue;
            const QRegularExpression re(QStringLiteral("(?<![A-Za-z0-9_])") + QRegularExpression::escape(form) +
                                            QStringLiteral("(?![A-Za-z0-9_])"),
                                        UNI | QRegularExpression::CaseInsensitiveOption);
            t.replace(re, QStringLiteral("<ACCOUNT>"));
        }
    }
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

}  // namespace

QString mask_drive_paths(const QString& s, const QString& token, const QString& stops)
{
    // The guard keeps "https://" to the absolute-path rule.
    QString t = s;
    t.replace(path_rx("drive", QStringLiteral(R"((?<![A-Za-z0-9])[A-Za-z]:[\\/])"), stops), token);
    return t;
}

QString mask_unc_paths(const QString& s, const QString& token, const QString& stops)
{
    // More than two backslashes: the path as a JSON text writes it.
    QString t = s;
    t.replace(path_rx("unc", QStringLiteral(R"(\\{2,}[^\\/\s"']{2,}[\\/]+[^\\/\s"']{2,})"), stops), token);
    return t;
}

QString mask_abs_paths(const QString& s, const QString& token, const QString& stops)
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
    QString t = s;
    t.replace(it.value(), token);
    return t;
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
    // The home folder and the rest of its path: the operator's media, card
    // folders and file names live below it.
    if (env.home.size() >= 2) {
        for (const QString& h : {env.home, QString(env.home).replace('\\', '/')}) {
            const QRegularExpression home(QRegularExpression::escape(h) + QStringLiteral("[^%1]*").arg(PATH_STOPS), UNI);
            t.replace(home, QStringLiteral("<HOME>"));
        }
    }
    // Drive and network paths first: cards brought over from another
    // machine carry them, and "E:/…" would otherwise keep its drive.
    t = mask_drive_paths(t, QStringLiteral("<PATH>"), PATH_STOPS);
    t = mask_unc_paths(t, QStringLiteral("<UNC>"), PATH_STOPS);
    t = mask_abs_paths(t, QStringLiteral("<PATH>"), PATH_STOPS);
    t = _re_ip6(_re_ip(t));
    // ASCII on both sides of the "@": Chinese words glued to an address stay.
    t.replace(rx(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+)"), QStringLiteral("<EMAIL>"));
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
