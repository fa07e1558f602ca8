#pragma once
// The picker dialog of one opening and the state its handlers share. Built by
// pick_track_clips (clip_picker.h); its parts live in their own files:
// layout and rows (picker_dialog.cpp), ticks, filter and OK
// (picker_selection.cpp), durations (picker_columns.cpp), thumbnails
// (picker_thumbs.cpp) and the zoom window (picker_zoom.cpp).
//
// Worker results are connected with the dialog as receiver, so results that
// arrive after the dialog is gone are dropped.

#include "common/json.h"
#include "ui/cards/picker/clip_picker.h"
#include "ui/cards/picker/pick_rules.h"
#include "ui/workers/media_keeper.h"

#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace ovx {
class _PickMediaWorker;
}

namespace ovx::picker {

class ClipPickerDialog : public QDialog {
    Q_OBJECT
public:
    // What the opening gathered before any window existed.
    struct Gathered {
        QString tname;
        QStringList clips;
        Json pk;  // the track's `picked` at opening
        StartTicks ticks;
        QString rel_pref;
        QHash<QString, long long> used;
        QHash<QString, bool> ok_clips;
    };

    ClipPickerDialog(const PickerHost& host, Gathered g);

    // The start right before the modal run: the duration worker and the first
    // thumbnail pass 120 ms later.
    void start();
    // After the modal run: cancels the two workers held, stops the scroll
    // timer and asks for a save of the cards when durations were stored.
    void close_steps();
    // Paths of the ticked rows in row order, hidden rows included.
    QStringList ticked_paths() const;

    // ---- state of this opening ----
    PickerHost host;
    QString tname;
    QStringList clips;
    Json pk;
    QSet<QString> cur;
    bool default_on = true;
    QString _rel_pref;
    QHash<QString, long long> _used;
    QHash<QString, bool> _ok_clips;

    QVBoxLayout* lay = nullptr;
    QLabel* tip = nullptr;
    QString _tip_txt;
    QHBoxLayout* bar = nullptr;
    QLineEdit* ed = nullptr;
    QPushButton* b_all = nullptr;
    QPushButton* b_inv = nullptr;
    QCheckBox* ck_thumb = nullptr;
    QLabel* cnt = nullptr;
    static constexpr int C_CHK = 1;
    QTableWidget* tbl = nullptr;
    QHash<QString, int> _row_of;
    QDialogButtonBox* bb = nullptr;

    bool _thumb_on = true;
    QSet<QString> _thumb_done;
    QPointer<_PickMediaWorker> _tw_ref;
    QPointer<_PickMediaWorker> _dw_ref;
    WorkerRefs* _pk_workers = nullptr;
    WorkerRefs _own_workers;  // when the editor keeps no list
    bool _dirty = false;
    QHash<QString, QPixmap> _thumb_pm;
    struct Zoom {
        QPointer<QDialog> dlg;
        QPointer<QLabel> lbl;
        QString key;
        WorkerRefs workers;
    } _zm;
    QTimer* _scroll_timer = nullptr;

    // ---- handlers ----
    // Parameters and durations.
    std::optional<QString> _key_of(const QString& p) const;
    QString _param_txt(const QString& p) const;
    void _start_dur();
    void _on_dur(const QString& path, double sec);
    // Ticks, filter, OK.
    void _refresh_cnt();
    void _set_all(std::optional<Qt::CheckState> state);
    void _filter(const QString& txt);
    void _on_ok();
    // Thumbnails.
    int _row_h() const;
    void _apply_thumb_mode();
    QStringList _visible_clips() const;
    void _pump();
    void _pump_later();
    void _on_thumb(const QString& path, const QString& jpg);
    // Zoom window.
    void _on_cell_clicked(int row, int col);
    void _zm_show(const QString& path);
    void _zm_place();
    void _zm_set(const QPixmap& pm);
    void _zm_big(const QString& out, const QString& path);

protected:
    // A mouse click anywhere on a row's file cell ticks or unticks it; a
    // double click counts as one click.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Json& param_cache() const;
    void build_layout();
    void fill_rows();
    void wire();
    bool _swallow_release = false;  // the release that ends a double click
};

}  // namespace ovx::picker
