#include "modules/diag/sections/card_data.h"

#include <unordered_set>

namespace ovx::diag {

std::vector<RecordCopy> _diag_card_data(const std::optional<DiagSnapshot>& snap)
{
    std::vector<RecordCopy> out;
    if (!snap)
        return out;
    // Identity is the live record's, captured on the UI thread: one record
    // reached twice is listed once, two equal records twice.
    std::unordered_set<quintptr> seen;
    auto push = [&](const RecordCopy& d, quintptr id) {
        if (!d || !d->is_object())
            return;
        const quintptr key = id ? id : reinterpret_cast<quintptr>(d.get());
        if (seen.insert(key).second)
            out.push_back(d);
    };
    for (const ListEntrySnap& e : snap->list_entries)
        push(e.record, e.identity);
    if (!out.empty())
        return out;
    for (const EditorSnap& e : snap->editors)
        push(e.record, e.identity);
    return out;
}

}  // namespace ovx::diag
