// The diagnostics package's view of the window, copied on the UI thread before
// the package's thread starts: the built editors in card_widgets order (their
// enable box and their record after get_params()), the side list's records
// and the normalisation page's rows.
#include "ui/app/app_diag.h"

#include "modules/service/call.h"
#include "ui/app/app.h"
#include "ui/cards/card_editors.h"
#include "ui/cards/card_list_item.h"

#include <QJsonDocument>
#include <QMetaObject>
#include <QVariantList>
#include <QVariantMap>

#include <unordered_map>

namespace ovx {

namespace {

quintptr identity_of(const CardPtr& p)
{
    return reinterpret_cast<quintptr>(p.get());
}

// A value the normalisation page hands over as JSON: a map, or its JSON text.
std::optional<Json> json_of(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (v.typeId() == QMetaType::QString)
        return json_parse(v.toString().toUtf8());
    return json_parse(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
}

}  // namespace

diag::DiagSnapshot diag_snapshot(HalvaneApp& app)
{
    const AppState& st_ = app.st_;
    diag::DiagSnapshot snap;
    // One copy per live record, shared by the editor list and the side list.
    std::unordered_map<quintptr, diag::RecordCopy> copies;

    for (const QPointer<QWidget>& wp : st_.cards.card_widgets) {
        diag::EditorSnap e;
        QWidget* w = wp.data();
        if (!w) {
            e.gone = QStringLiteral("card editor was destroyed");
            e.params_error = e.gone;
            snap.editors.push_back(std::move(e));
            continue;
        }
        e.enabled = editors::switched_on(w);
        const CardPtr live = editors::record(w);
        e.identity = identity_of(live);
        try {
            const CardPtr rec = editors::get_params(w);
            if (!rec)
                throw std::runtime_error("card editor has no record");
            e.identity = identity_of(rec);
            e.record = std::make_shared<const Json>(*rec);
        } catch (const std::exception& x) {
            e.params_error = QString::fromUtf8(x.what());
            if (e.params_error.isEmpty())
                e.params_error = QStringLiteral(" ");
            if (live)
                e.record = std::make_shared<const Json>(*live);
        }
        if (e.record && e.identity)
            copies.emplace(e.identity, e.record);
        snap.editors.push_back(std::move(e));
    }

    for (CardListItem* it : st_.list.items) {
        diag::ListEntrySnap l;
        CardPtr cand;
        if (it) {
            if (it->editor())
                cand = editors::record(it->editor());
            if (!cand || !cand->is_object())
                cand = it->pending_data();
        }
        if (cand && cand->is_object()) {
            l.identity = identity_of(cand);
            auto found = copies.find(l.identity);
            if (found == copies.end())
                found = copies.emplace(l.identity, std::make_shared<const Json>(diag::trimmed_list_record(*cand))).first;
            l.record = found->second;
        }
        snap.list_entries.push_back(std::move(l));
    }

    // The normalisation page offers its rows as "diag_rows": a list of maps
    // {path, complete, target, status}; a page without it has no rows here.
    QWidget* page = app.norm_page();
    if (page && page->metaObject()->indexOfMethod("diag_rows()") >= 0) {
        QVariantList rows;
        if (QMetaObject::invokeMethod(page, "diag_rows", Qt::DirectConnection, Q_RETURN_ARG(QVariantList, rows))) {
            snap.has_norm_rows = true;
            for (const QVariant& rv : rows) {
                const QVariantMap m = rv.toMap();
                diag::NormRowSnap r;
                r.complete = m.value(QStringLiteral("complete"), true).toBool();
                r.path = m.value(QStringLiteral("path")).toString();
                r.target = json_of(m.value(QStringLiteral("target")));
                if (m.contains(QStringLiteral("status")) && !m.value(QStringLiteral("status")).isNull())
                    r.status = m.value(QStringLiteral("status")).toString();
                snap.norm_rows.push_back(std::move(r));
            }
        }
    }
    return snap;
}

void install_diag_hooks()
{
    diag::DiagHooks& h = diag::diag_hooks();
    h.api = [] { return API(); };
    // The generation client talks to the same service.
    h.srv = [] { return service_config().base; };
    h.version_manifest = [](int timeout_s) {
        return _call(QStringLiteral("/version"), std::nullopt, QStringLiteral("GET"), {}, timeout_s);
    };
}

}  // namespace ovx
