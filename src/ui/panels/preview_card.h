#pragma once
// What the effect preview grid reads of a card editor, and nothing more: the
// card record, the mode the editor shows and the mode's parameter set as the
// editor would store it. The card editor implements it (or owns a
// PreviewCardFns made of three callables); the grid holds it by identity and
// treats a destroyed editor as none.

#include "common/json.h"

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

namespace ovx {

class PreviewCard {
public:
    virtual ~PreviewCard() = default;
    // The card record (product, tracks with enabled / clips, qing_border_file).
    virtual Json preview_record() const = 0;
    // The mode the editor's mode combo shows: "direct", "qing" or "final".
    virtual QString preview_mode() const = 0;
    // The stored set of that mode with the editor's collect() and overlay rows
    // laid over it; may throw (the grid then previews without parameters).
    virtual Json preview_params() = 0;
};

// A PreviewCard made of three callables, for an editor that prefers not to
// derive from the interface. Give it the editor as parent so that it dies
// with the editor, and pass this same object to every refresh of that editor.
class PreviewCardFns : public QObject, public PreviewCard {
    Q_OBJECT
public:
    struct Fns {
        std::function<Json()> record;
        std::function<QString()> mode;
        std::function<Json()> params;
    };
    PreviewCardFns(Fns fns, QObject* parent) : QObject(parent), fns_(std::move(fns)) {}

    Json preview_record() const override { return fns_.record ? fns_.record() : Json::object(); }
    QString preview_mode() const override { return fns_.mode ? fns_.mode() : QString(); }
    Json preview_params() override { return fns_.params ? fns_.params() : Json(nullptr); }

private:
    Fns fns_;
};

}  // namespace ovx
