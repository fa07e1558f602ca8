#pragma once
// The clip picker: the modal dialog in which the operator chooses which clips
// of one track of a card take part in runs. It lists every clip with its
// preview picture, frame size and bit rate (coloured by the card's last
// compatibility scan), duration and today's uses; the ticked clips become the
// track's `picked` list, which every later run of the card honours.
//
// Entry point for the card editor: pick_track_clips(host, tname). The
// editor's picker button calls it with its track's name through a one-line
// member, after filling a PickerHost with what the picker reads and calls.

#include "common/json.h"
#include "session/window_settings.h"
#include "ui/workers/media_keeper.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace ovx::picker {

// What the picker needs of the card editor that opens it. Every function may
// be empty (that step is skipped); each failure of a callback is ignored.
struct PickerHost {
    // The card editor: parent of the dialog. Once it is gone nothing more is
    // read or written.
    QPointer<QWidget> editor;
    // The editor's card record (its `tracks`, `uid` and `param_cache`), looked
    // up at every use; null when there is none any more. The picker edits the
    // named track and the parameter cache in place.
    std::function<Json*()> card;
    // Today's uses of the card's clips: path -> {"n": count, "t": time}, as the
    // use-count store answers for the card's uid. May throw.
    std::function<Json()> used_today;
    // The editor's last compatibility scan result (null when there is none).
    std::function<Json()> same_result;
    // The editor's list of picker workers, kept across openings; null: the
    // dialog keeps its own.
    WorkerRefs* pick_workers = nullptr;
    // The main window's settings record, so that its next save keeps the
    // thumbnail switch; null when there is no window.
    std::function<WindowSettings*()> window_settings;
    // The main window's debounced save of all cards.
    std::function<void()> save_cards;
    // The editor's hooks after a confirmed pick, in the order they run.
    std::function<void()> rebuild_track_rows;
    std::function<void(const QString& tname, const QString& caption)> set_pick_btn_text;
    std::function<void()> on_params_changed;
    std::function<void()> refresh_used;
    std::function<void()> update_limit;
};

enum class PickOutcome {
    NoTrack,    // no track of that name (or no editor/card): nothing shown
    NoClips,    // the track has no clips: an information box, no dialog
    Cancelled,  // the dialog was closed without OK: the track is unchanged
    Accepted,   // the ticked clips were written to the track
};

// Opens the picker for the track named `tname` and returns once the dialog
// has closed and its result has been applied. UI thread only.
PickOutcome pick_track_clips(const PickerHost& host, const QString& tname);

class ClipPickerDialog;
namespace detail {
// Test seam: runs on the built dialog right before its modal run.
extern std::function<void(ClipPickerDialog&)> before_modal_hook;
}  // namespace detail

}  // namespace ovx::picker
