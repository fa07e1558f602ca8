#pragma once
// A card's entry in the window's side list. It holds the card's built editor
// (by QPointer, so an editor destroyed elsewhere reads as none) or, while no
// editor is built, the card's record; the record is the same map in both
// states. For now the entry shows the product name only.

#include "engine/model/card.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace ovx {

class CardListItem : public QFrame {
    Q_OBJECT
public:
    using ClickFn = std::function<void(CardListItem*)>;
    explicit CardListItem(model::CardRecordPtr data, ClickFn on_click = {}, QWidget* parent = nullptr);

    // Shows the card greyed (false) or normal (true).
    void set_enabled(bool on);
    bool shown_enabled() const { return enabled_; }

    QPointer<QWidget> _card;                     // the built editor; none while pending
    model::CardRecordPtr _pending_data;          // the record while no editor is built (kept once built)
    model::CardRecordPtr _data;                  // the record the entry was made with
    QString _cached_status;                      // status line kept while the editor is not built
    std::optional<QString> _cached_status_color;
    bool _batch_locked = false;                  // the card is locked in a batch
    double _last_selected_at = 0.0;              // monotonic seconds; 0: never selected
    QPointer<QWidget> _app_ref;                  // the window

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    QLabel* name_ = nullptr;
    ClickFn on_click_;
    bool enabled_ = true;
};

}  // namespace ovx
