// The diagnostics package's view of the window, copied on the UI thread before
// the package's thread starts: the built editors in card_widgets order (their
// enable box and their record after get_params()), the side list's records
// and the normalisation page's rows.
#include "ui/app/app_diag.h"

#include "modules/service/call.h"
#include "ui/app/app.h"
#include "ui/cards/card_editors.h"
#include "ui/cards/card_list_item.h"

#include <unordered_map>

namespace ovx {

namespace {

quintptr identity_of(const CardPtr& p)
{
    return reinterpret_cast<quintptr>(p.get());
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

    // The normalisation page's rows; a page that failed to load has none here.
    const asset_normalize::NormPageFace& page = app.hosted_.norm();
    if (page.available()) {
        snap.has_norm_rows = true;
        for (asset_normalize::NormRowFacts& row : page.diag_rows()) {
            diag::NormRowSnap r;
            r.complete = row.complete;
            r.path = std::move(row.path);
            r.target = std::move(row.target);
            r.status = std::move(row.status);
            snap.norm_rows.push_back(std::move(r));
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
