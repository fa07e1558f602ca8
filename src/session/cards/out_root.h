#pragma once
// Where a card's outputs go: its output root, by one rule for the run of all
// cards, the one-card run, the editor's output line and its count. The dated
// batch folder below the root is _batch_dir_of (common/formatting.h).

#include "common/json.h"

#include <QString>

#include <functional>

namespace ovx {

// What the rule reads of the main window.
struct OutRootWindow {
    QString final_out_root;  // the final block's root
    QString output_root;     // the general root
    // The folder of a card group of a block ("" when the group has none).
    std::function<QString(const QString& group, const QString& block)> group_dir;
};

// The output root of a card record for the group `grp` ("" for the
// all-cards view), trimmed; "" when there is none. In this order: a record
// that is no map has none; with a window, a "final" card takes the final
// block's root (even an empty one); the card's folder for the group; its own
// out_dir; with a window, the group's folder in the mix block (a named group)
// or the general root (no group). A failure in that last step counts as none.
QString resolve_out_root_from(const Json& data, const OutRootWindow* app, const QString& grp);

// The dated folder a run of the card makes today below `root`: the product's
// folder (unless the root is it already) and the day's name with the card's
// suffix.
QString run_batch_dir(const Json& data, const QString& root);

}  // namespace ovx
