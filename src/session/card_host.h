#pragma once
// What a card editor may ask of the window that holds it: save the cards,
// where its outputs go, the effect-parameter sets its mode shares, a scan
// slot, the capacity estimate, the notice line, the card's list entry, its
// run, and the hand-over of its folders to the normalisation. The editor gets
// its host at construction (none: an editor on its own, as tests and the
// shots build it, which asks nothing) and reaches the window through nothing
// else. The window implements it.
//
// An editor names itself by its QObject, so this face needs no widget.

#include "common/json.h"
#include "session/card_estimate.h"
#include "session/window_settings.h"

#include <QString>

#include <optional>

class QObject;

namespace ovx {

class CardHost {
public:
    virtual ~CardHost() = default;

    // ---- the cards file ----
    // A save of every card, debounced.
    virtual void save_cards() = 0;

    // ---- where the outputs go ----
    // The card group the side list shows ("" for all cards).
    virtual QString current_group() const = 0;
    // The output root of a card record for a group, by the one rule of
    // session/cards/out_root.h read against the window's roots.
    virtual QString out_root(const Json& record, const QString& group) const = 0;
    // The output root of the block and group on show ("" when none is set).
    virtual QString shown_output_root() = 0;

    // ---- the effect-parameter sets of the modes ----
    // {"final": …, "qing": …}: one set per mode, shared by every card of the
    // mode; the editor changes it in place and saves it.
    virtual Json& effect_sets() = 0;
    // Writes the sets; a save that fails is kept, said in the window and
    // written again. `what`: the change in the operator's words ("叠加轨设置").
    virtual bool save_effect_sets(const QString& what, QString* error) = 0;

    // ---- scans and folders ----
    // A scan slot for the editor's compatibility scan: true when taken; false
    // when the editor waits, and is started through its face once a slot is
    // free.
    virtual bool scan_slot_acquire(QObject* editor) = 0;
    // A slot taken for a scan that will not run.
    virtual void scan_slot_drop() = 0;
    // A slot given back when a scan's result is taken or its editor goes.
    virtual void scan_slot_release(QObject* editor) = 0;
    // True when the editor's source folder is empty or exists; otherwise the
    // operator is told and, with `dialog`, may choose it anew.
    virtual bool check_src_dir(QObject* editor, bool dialog) = 0;

    // ---- what the window shows of the editor ----
    // The capacity estimate of the editor's card (none: no estimate).
    virtual std::optional<CardEstimate> estimate(QObject* editor) = 0;
    // The capacity panel shows the editor's card anew.
    virtual void refresh_estimate(QObject* editor) = 0;
    // The effect preview follows an edit, and new track rows.
    virtual void preview(QObject* editor) = 0;
    virtual void rows_rebuilt(QObject* editor) = 0;
    // The effect preview of the editor's card is built anew even when it
    // already shows that card (its ad-review picture was replaced).
    virtual void preview_anew(QObject* editor) = 0;
    // The card's list entry takes over the editor's name, switch and status;
    // after a mode change its accent and tag (and the list is filtered again);
    // its delete button follows the editor's lock; a new product name.
    virtual void entry_follow(QObject* editor) = 0;
    virtual void mode_changed(QObject* editor, const QString& accent) = 0;
    virtual void entry_locked(QObject* editor, bool locked) = 0;
    virtual void entry_renamed(QObject* editor, const QString& product) = 0;
    // An output count has ended: the editor is no longer busy counting.
    virtual void count_done(QObject* editor) = 0;
    // One line of outcome under the work area.
    virtual void notice(const QString& text) = 0;
    // The window's settings record, which the clip picker keeps its choices
    // in (none: nowhere to keep them).
    virtual WindowSettings* settings() = 0;

    // ---- the card's run and the normalisation ----
    // Runs the editor's card (folder checks, scan, checks, launch).
    virtual void run_card(QObject* editor) = 0;
    // Whether the normalisation page is there (false: it failed to load, and
    // the two below do nothing).
    virtual bool normalize_available() = 0;
    // The page's frame-size choice moves to a card's frame size.
    virtual void normalize_size(int w, int h) = 0;
    // A folder row handed to the page with its label and target (a NormTarget
    // as JSON text), without showing it.
    virtual void normalize_add(const QString& folder, const QString& label, const QString& target) = 0;
    // Shows the normalisation block.
    virtual void show_normalize() = 0;
    // Shows the normalisation block and hands it a folder.
    virtual void goto_normalize(const QString& folder, const QString& label, const QString& target) = 0;
};

}  // namespace ovx
