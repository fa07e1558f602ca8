#include "modules/diag/scrub.h"

#include "common/app_files.h"
#include "common/json.h"
#include "common/pytext.h"
#include "modules/video_engine/paths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace ovx::diag {

namespace {

constexpr auto UNI = QRegularExpression::UseUnicodePropertiesOption;

// Stop characters of a path in the package's texts: white space, quotes,
// ",", ";", ")" and "]".
const QString PATH_STOPS = QStringLiteral(R"("'\s,;)\])");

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
    std::stable_sort(l.begin(), l.end(), [](const QString& a, const QString& b) { return py::cp_len(a) > py::cp_len(b); });
}

QString read_text_file(const QString& path, qint64 cap)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(cap));
}

}  // namespace

QStringList stored_secrets()
{
    QString dir = video_data_dir();
    if (dir.isEmpty())
        dir = QDir(base_dir()).filePath(QStringLiteral("video_data"));
    QStringList out;
    if (const auto doc = json_parse(QByteArray(read_text_file(QDir(dir).filePath(QStringLiteral("token.json")), 1 << 20).toUtf8()))) {
        if (doc->is_object()) {
            const auto it = doc->find("token");
            if (it != doc->end() && it->is_string())
                out << py::strip(qs(it->get<std::string>()));
        }
    }
    out << py::strip(read_text_file(QDir(dir).filePath(QStringLiteral("key.txt")), 1 << 20));
    out.removeIf([](const QString& s) { return py::cp_len(s) < 4; });
    return out;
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
            e.user_names << py::strip(QString::fromLocal8Bit(pw->pw_gecos).section(',', 0, 0));
    }
    e.secrets = stored_secrets();
    return e;
}

QString mask_secrets(const QString& s, const QStringList& secrets)
{
    QString t = s;
    QStringList vals = secrets;
    vals.removeIf([](const QString& v) { return py::cp_len(v) < 4; });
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

QString scrub_with(const QString& s, const ScrubEnv& env)
{
    if (s.isEmpty())
        return {};
    QString t = mask_secrets(s, env.secrets);
    // The home folder and the rest of its path: the operator's media, card
    // folders and file names live below it.
    if (env.home.size() >= 2) {
        for (const QString& h : {env.home, QString(env.home).replace('\\', '/')}) {
            const QRegularExpression home(QRegularExpression::escape(h) + QStringLiteral("[^%1]*").arg(PATH_STOPS), UNI);
            t.replace(home, QStringLiteral("<HOME>"));
        }
    }
    t = mask_abs_paths(t, QStringLiteral("<PATH>"), PATH_STOPS);
    t.replace(rx(R"(\\\\[^\\/\s]{2,}[\\/][^\\/\s"']{2,})"), QStringLiteral("<UNC>"));
    t = _re_ip(t);
    t.replace(rx(R"([\w.+-]+@[\w-]+\.[\w.]+)"), QStringLiteral("<EMAIL>"));
    t.replace(rx(R"(\b1[3-9]\d{9}\b)"), QStringLiteral("<PHONE>"));
    for (const QString& pc : env.pc_names)
        if (py::cp_len(pc) >= 2)
            t.replace(pc, QStringLiteral("<PC>"));
    QStringList users = env.user_names;
    users.removeIf([](const QString& u) { return py::cp_len(u) < 2; });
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
