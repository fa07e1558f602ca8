#pragma once
// What the diagnostics package reads of the main window, copied on the UI
// thread before the package's thread starts. Plain data: the package never
// touches a widget or a live card record, so the window may go on editing,
// adding and dropping cards while the package is built.
//
// No snapshot at all (an empty optional where one is taken) stands for "no
// window": the sections then write their no-window texts.

#include "common/json.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ovx::diag {

// A card record as copied on the UI thread; shared between the editor list and
// the side list when both reach the same live record.
using RecordCopy = std::shared_ptr<const Json>;

// One built card editor, in the order of the window's card_widgets.
struct EditorSnap {
    // The enable box: ticked or not; none when it could not be read (the
    // editor was gone), with the reason in `gone`.
    std::optional<bool> enabled;
    QString gone;
    // A deep copy of the editor's record after get_params() wrote the editor's
    // values into it; when get_params() failed, a copy of the record as it
    // stood (null when there was none) and the failure's message in
    // `params_error`.
    RecordCopy record;
    QString params_error;
    // The live record's identity (its address), for "the same record" tests.
    quintptr identity = 0;
};

// One entry of the side card list, top to bottom: the record the entry stands
// for (its editor's record when the editor has one that is a map, else the
// record it holds while no editor is built); null when it has neither.
struct ListEntrySnap {
    RecordCopy record;
    quintptr identity = 0;
};

// One folder row of the normalisation page.
struct NormRowSnap {
    bool complete = true;           // the row had its path, frame, status and name
    QString path;                   // the key into the targets and a name source; never written out
    std::optional<Json> target;     // the folder's own target ({w, h, fps}); none: the page's standard
    std::optional<QString> status;  // the status label's text; none when the label is gone
};

struct DiagSnapshot {
    // The window's card_widgets (false: the window had no such list).
    bool has_card_widgets = true;
    std::vector<EditorSnap> editors;
    // The side list's entries (false: no side list).
    bool has_list_items = true;
    std::vector<ListEntrySnap> list_entries;
    // The normalisation page's rows (false: no page, or a page without rows).
    bool has_norm_rows = false;
    std::vector<NormRowSnap> norm_rows;
};

// Keys of a card record that the sections read from a card that has no built
// editor: the copy of such a record keeps only these (and of each track only
// TRACK_KEYS), so a snapshot of hundreds of cards stays cheap.
const std::vector<const char*>& LIST_RECORD_KEYS();
const std::vector<const char*>& LIST_TRACK_KEYS();
// The trimmed copy of a side-list record.
Json trimmed_list_record(const Json& record);

}  // namespace ovx::diag
