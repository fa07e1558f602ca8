#pragma once
// What the card module shares between the card's list entry and its editor:
// the mode names and accent colours, the display name, the tool-tip filters
// and the normalisation target with its fixed fallback. The output-folder
// counter is in out_count.h.

#include "common/json.h"
#include "session/cards/out_count.h"

#include <QEvent>
#include <QMap>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

class QPushButton;

namespace ovx {

class ModeDot;

// The card record (CardRecord) as the card's list entry, its editor and the
// card store hold it: one map shared by all three, never copied, so that what
// the editor writes is what the store saves.
using CardPtr = std::shared_ptr<Json>;

// Accent of a copied card (copy_index 2 or more), in place of its mode colour.
inline const QString GREY_COPY = QStringLiteral("#888780");
// Mode key -> accent colour, and -> the tag the list entry shows.
const QMap<QString, QString>& MODE_COLORS();
const QMap<QString, QString>& MODE_NAMES();
// Width the list entry elides the name to before its label is laid out.
inline constexpr int NAME_ELIDE_PX = 104;

// The card's accent colour: GREY_COPY for a copy (copy_index read as a whole
// number; one that is no number counts as 0), else the colour of its stored
// dedup_mode (default "direct"; not normalised), "#888" for an unknown mode.
QString _card_accent(const Json& data);

// Look of a list entry's mode dot and tag after a mode change: the dot in the
// accent colour, the tag text from MODE_NAMES (empty for an unknown mode) in
// the accent colour. Either widget may be null.
void apply_entry_mode_look(ModeDot* dot, QLabel* tag, const QString& accent, const QString& mode);

// The editor's few widgets that keep their tool tip through its tip walks:
// a button that shows only an icon, a label that shows its text elided.
inline constexpr const char* kKeepsTip = "_keeps_tip";
inline bool keeps_tip(const QObject* o)
{
    return o && o->property(kKeepsTip).toBool();
}
inline void keep_tip(QWidget* w, const QString& tip)
{
    w->setProperty(kKeepsTip, true);
    w->setToolTip(tip);
}

// A track row's clip picker button shows `caption` whole: at least 76 px
// wide, and never narrower than the caption.
void set_pick_caption(QPushButton* b, const QString& caption);

// Swallows tool-tip events and lets every other event pass, except on a
// widget that keeps its tip. One per editor, installed on all of the editor's
// widgets; a second one guards the parameter chip.
class EatToolTip : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* ev) override { return ev->type() == QEvent::ToolTip && !keeps_tip(obj); }
};


// The fallback normalisation target: the standard's values as the program
// starts (later changes of the standard do not reach it).
inline constexpr int STD_KBPS = 5000;
inline const QString STD_PROFILE = QStringLiteral("main");
inline constexpr double DEFAULT_FPS = 30.0;
Json fallback_target();

// The card's normalisation target from its tracks and signature cache; the
// fallback target when that computation fails.
Json _card_target(const Json& tracks, const Json& cache = nullptr);
// Label of a target: "按 %s 判" with "%d×%d" (or "原规格" when a side is 0 or
// missing, and for none or {}), and " · %dfps" before " 判" when the whole
// frame rate is neither 0 nor 30; "" for anything that is no such target.
QString _std_text(const Json& t = nullptr);

// The reference fingerprints the normalisation keeps for its standards; {}
// when none can be read (or the normalisation offers none).
Json _load_ref_fps();

// Style of the compatibility chip in a colour "#rrggbb": a pill tinted with
// it; plain coloured text for a colour of any other form.
QString _chip_qss(const QString& color);

// What the normalisation's clip inspection offers the card editor. Filled by
// the normalisation when it starts; an empty member leaves the editor's own
// fallback (no reasons, nothing merged, no fingerprints).
struct NormServices {
    std::function<Json(const QString& path)> probe;           // a clip's record; may throw
    std::function<void(const Json& cache)> merge_card_cache;  // a card's signature cache
    std::function<Json()> load_fps;                           // reference fingerprints
};
NormServices& norm_services();

}  // namespace ovx
