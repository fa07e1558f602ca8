/*
 * Renders the normalisation rows of a snapshot as text, one numbered block per complete row;
 * without a snapshot or rows, a notice under the title takes their place.
 */
#include "modules/diag/norm_text.h"

#include "common/json.h"
#include "common/values.h"

#include <QStringList>

namespace ovx::diag {

namespace {

// A target member in its plain text form: whole numbers for the size, the
// shortest round-trip form (".0" kept) for the frame rate.
QString target_part(const Json& t, const char* key, bool real)
{
    const auto it = t.find(key);
    if (it == t.end() || it->is_null())
        return QStringLiteral("?");
    if (real) {
        if (it->is_number())
            return qs(float_repr(it->get<double>()));
        return str_of(*it);
    }
    // A size stored as a float goes through int_of, so it prints without a decimal point; one that
    // int_of cannot convert prints as 0.
    if (it->is_number_float())
        return QString::number(int_of(*it).value_or(0));
    return str_of(*it);
}

}  // namespace

QString _norm_text(const std::optional<DiagSnapshot>& snap)
{
    QStringList out;
    const QString rule(66, '=');
    out << rule << QStringLiteral("素材规整 · 当前列表") << rule << QString();
    if (!snap || !snap->has_norm_rows || snap->norm_rows.empty()) {
        out << QStringLiteral("（规整页现在没有任何文件夹）");
        return out.join('\n') + '\n';
    }
    out << QStringLiteral("（目标规格逐个文件夹写在下面；勾了「只转不达标的」时，达标的不重转）") << QString();
    int n = 0;
    for (const NormRowSnap& row : snap->norm_rows) {
        // Counted before the completeness check, so a skipped row keeps its number: with the
        // second of three incomplete, the text lists 1 and 3.
        ++n;
        if (!row.complete)
            continue;
        QString target = QStringLiteral("按界面档位");
        // An empty object counts as no target, while one lacking only "fps" still prints, as in
        // "1080x1920 / ?fps".
        if (row.target && row.target->is_object() && !row.target->empty())
            target = QStringLiteral("%1x%2 / %3fps")
                         .arg(target_part(*row.target, "w", false), target_part(*row.target, "h", false),
                              target_part(*row.target, "fps", true));
        out << QStringLiteral("· 第 %1 个文件夹").arg(n);
        out << QStringLiteral("    目标是  %1").arg(target);
        if (!row.status)
            continue;
        out << QStringLiteral("    状态    %1").arg(*row.status);
    }
    return out.join('\n') + '\n';
}

}  // namespace ovx::diag
