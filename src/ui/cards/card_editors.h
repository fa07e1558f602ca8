#pragma once
// What the side card list asks of a built card editor (CardWidget), in one
// place: making one on a card's record, reading its record, mode selector,
// switch and status, and asking it for its page, scope, refreshes and scans.
// Every call takes the editor as a plain widget and does nothing (or answers
// "none") for anything that is not an editor, so a list entry whose editor is
// gone needs no test of its own. Another widget with the card editor face
// (CardEditorFace) answers its record, status line and page through it.

#include "common/json.h"
#include "ui/cards/card_module.h"

#include <QString>

#include <optional>

class QComboBox;
class QScrollArea;
class QWidget;

namespace ovx {

class CardHost;

namespace editors {

// A new editor on the card's record (the very map, not a copy), asking `host`
// (none: on its own), without parent.
QWidget* make(const CardPtr& data, CardHost* host);
// Whether `w` is a card editor.
bool is_editor(const QWidget* w);
// The editor's record; none for anything else.
CardPtr record(const QWidget* w);
// Writes the editor's current values into its record and returns it.
CardPtr get_params(QWidget* w);

// The mode selector (rows "direct", "final", "qing"); none without one.
QComboBox* mode_combo(QWidget* w);
// Whether the card is switched on in its editor.
bool switched_on(QWidget* w);
// The text and colour of the editor's status line.
QString status_text(QWidget* w);
std::optional<QString> status_color(QWidget* w);
void show_status(QWidget* w, const QString& text, const std::optional<QString>& color);
void set_locked(QWidget* w, bool locked);
void set_progress(QWidget* w, long long done, long long total);

// The scroll page that hosts the editor in the work area.
QScrollArea* scroll(QWidget* w);
void set_scroll(QWidget* w, QScrollArea* sc);
// Lets the editor's track list follow its page's height.
void bind_scroll_fit(QWidget* w);
// Builds (true) or removes (false) the editor's full effect-parameter area.
void set_param_scope(QWidget* w, bool full);
// Loads the shared effect parameters of the editor's mode.
void load_mode_params(QWidget* w);
// The quiet check of the card's source folder.
void check_src_alive_quiet(QWidget* w);
// The output-folder line and the count of existing outputs.
void refresh_out(QWidget* w);
void refresh_out_count(QWidget* w);
// Asks for the compatibility scan of the card's clips.
void start_param_scan(QWidget* w);

// What a timed-run check reads of an editor; none (null) for anything else.
// Whether the card runs on clips of the same parameters only.
std::optional<bool> only_same_params(QWidget* w);
// The last parameter scan's result (an empty map before the first scan).
Json same_result(const QWidget* w);
// The tracks as a run of the card uses them and "ok", or null and "noscan" /
// "partial" while its scan does not vouch for them (none: no card editor).
std::optional<std::pair<Json, QString>> effective_tracks(QWidget* w);

}  // namespace editors
}  // namespace ovx
