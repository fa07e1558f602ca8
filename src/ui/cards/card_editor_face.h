#pragma once
// What the window asks of a built card editor: its record, its status line,
// whether it is busy, and the scans and refreshes it runs. The card editor
// implements it; the window reaches an editor through card_face().

#include "engine/model/card.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace ovx {

class CardEditorFace {
public:
    virtual ~CardEditorFace() = default;

    // The editor's record (its data), the same map the list entry holds.
    virtual model::CardRecordPtr face_record() const = 0;
    // Writes the editor's current widget values into its record and returns it.
    virtual model::CardRecordPtr face_params() = 0;
    // A fresh scan of the card's source folder goes into the editor's tracks
    // (merged as its own rescan merges them), before a run reads the record.
    virtual void face_adopt_scan(const Json& tracks) = 0;

    // The status line: its text and colour (none before the first status).
    virtual QString face_status_text() const = 0;
    virtual std::optional<QString> face_status_color() const = 0;
    // Shows a status line kept while the editor was not built.
    virtual void face_restore_status(const QString& text, const std::optional<QString>& color) = 0;

    // Busy marks: a parameter scan runs, an output count runs, the card's own
    // run's worker thread runs (may throw when it cannot be asked).
    virtual bool face_scanning() const = 0;
    virtual bool face_counting() const = 0;
    virtual bool face_worker_running() const = 0;
    // Seconds since the epoch when the last parameter scan delivered; 0 never.
    virtual double face_last_scan() const = 0;

    // The scroll page that wraps the editor in the window's detail stack.
    virtual QWidget* face_scroll() const = 0;
    virtual void face_set_scroll(QWidget* page) = 0;

    // Asks for a parameter scan (takes a scan slot or waits for one), and
    // starts one with a slot already counted for it.
    virtual void face_start_scan() = 0;
    virtual void face_start_scan_now() = 0;
    // Refreshes today's use counts, and the overlay rows' use counts (may throw).
    virtual void face_refresh_used() = 0;
    virtual void face_refresh_ov_labels() = 0;
};

// The face of a built card editor; none for anything else.
inline CardEditorFace* card_face(QWidget* w)
{
    return dynamic_cast<CardEditorFace*>(w);
}

}  // namespace ovx
