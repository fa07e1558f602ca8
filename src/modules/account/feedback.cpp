#include "modules/account/feedback.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/diag/diag.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "version/version.h"

#include <QSysInfo>

namespace ovx {

QString _scrub(const QString& s, const std::optional<diag::DiagSnapshot>& snap)
{
    return diag::scrub_free_text(s, snap);
}

bool report_feedback(const QString& kind, const QString& desc, const QString& diag, std::optional<ServiceError>* why,
                     const std::optional<diag::DiagSnapshot>& snap)
{
    try {
        const auto rec = load_token();
        const QString token = rec ? str_or(*rec, "token") : QString();
        const Json body{{"kind", u8(textform::cp_left(kind, 20))},
                        {"desc", u8(textform::cp_left(_scrub(desc, snap), 600))},
                        {"diag", u8(textform::cp_left(diag, 200))}};
        const Json r = _call(QStringLiteral("/feedback"), body, QStringLiteral("POST"), token, 15, CallKind::change);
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
