#include "modules/account/feedback.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/diag/diag.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "version/version.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSysInfo>

namespace ovx {

namespace {

constexpr auto RX = QRegularExpression::UseUnicodePropertiesOption;

// A drive path: a letter, ":\" and the longest run up to a stop character.
const QRegularExpression& drive_rx()
{
    static const QRegularExpression rx(QStringLiteral(R"([A-Za-z]:\\[^"'\s,);]+)"), RX);
    return rx;
}

// An absolute path of two or more components up to the same stop
// characters, at the start of the text or after white space, an opening
// bracket, a quote, "=", "," or ";", or glued to a word of another script
// ("保存到/mnt/…"); "//host/…" of an address and "<HOME>/…" never start one.
const QRegularExpression& posix_rx()
{
    static const QRegularExpression rx(
        QStringLiteral(R"((?:(?<![!-~])|(?<=[(\[="',;]))/[^/"'\s,);]+/[^/"'\s,);][^"'\s,);]*)"), RX);
    return rx;
}

const QRegularExpression& ip_rx()
{
    static const QRegularExpression rx(QStringLiteral(R"((?<!\w)\d{1,3}(?:\.\d{1,3}){3}(?!\w))"), RX);
    return rx;
}

// Every match of `rx` replaced by its path digest.
QString mask_paths(const QString& s, const QRegularExpression& rx)
{
    QString out;
    qsizetype last = 0;
    auto it = rx.globalMatch(s);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(s).mid(last, m.capturedStart() - last);
        out += _hash_path(m.captured());
        last = m.capturedEnd();
    }
    out += QStringView(s).mid(last);
    return out;
}

QString home_folder()
{
    QString h = qEnvironmentVariable("HOME");
    while (h.size() > 1 && h.endsWith(QLatin1Char('/')))
        h.chop(1);
    return h == QStringLiteral("/") ? QString() : h;  // a root home would mask every slash
}

}  // namespace

QString _hash_path(const QString& path)
{
    try {
        QString t = path;
        t.replace(QLatin1Char('/'), QLatin1Char('\\'));
        t = t.toLower();
        // Characters without a UTF-8 form (lone surrogates) are dropped.
        QString clean;
        clean.reserve(t.size());
        for (qsizetype i = 0; i < t.size(); ++i) {
            const QChar c = t[i];
            if (c.isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate()) {
                clean += c;
                clean += t[++i];
            } else if (!c.isSurrogate()) {
                clean += c;
            }
        }
        const QByteArray d = QCryptographicHash::hash(clean.toUtf8(), QCryptographicHash::Sha1).toHex();
        return QStringLiteral("<P:") + QString::fromLatin1(d.left(8)) + QLatin1Char('>');
    } catch (...) {
        return QStringLiteral("<PATH>");
    }
}

QString scrub_with_home(const QString& s, const QString& home)
{
    QString t = s;
    try {
        if (!home.isEmpty())
            t.replace(home, QStringLiteral("<HOME>"));
        t = mask_paths(t, drive_rx());
        t = mask_paths(t, posix_rx());
        t.replace(ip_rx(), QStringLiteral("<IP>"));
    } catch (...) {
        // what is masked so far is sent
    }
    return t;
}

QString _scrub(const QString& s)
{
    return scrub_with_home(s, home_folder());
}

bool report_feedback(const QString& kind, const QString& desc, const QString& diag, std::optional<ServiceError>* why)
{
    try {
        const auto rec = load_token();
        const QString token = rec ? str_or(*rec, "token") : QString();
        const Json body{{"kind", u8(textform::cp_left(kind, 20))},
                        {"desc", u8(textform::cp_left(diag::scrub_free_text(desc, [](const QString& t) { return _scrub(t); }), 600))},
                        {"diag", u8(textform::cp_left(diag, 200))}};
        const Json r = _call(QStringLiteral("/feedback"), body, QStringLiteral("POST"), token);
        return json_truthy(r) && json_truthy(member(r, "ok"));
    } catch (const ServiceError& e) {
        if (why)
            *why = e;
        return false;
    } catch (...) {
        return false;
    }
}

QString feedback_diag_text()
{
    QString ver = APP_VERSION;
    if (ver.isEmpty())
        ver = QStringLiteral("?");
    QString os = qEnvironmentVariable("OS");
    if (os.isEmpty())
        os = QSysInfo::prettyProductName();
    return QStringLiteral("ver=%1;os=%2").arg(ver, os);
}

}  // namespace ovx
