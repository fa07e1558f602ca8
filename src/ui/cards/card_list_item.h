#pragma once
// A card's entry in the window's side list, as far as the run side needs it
// until the side list lands: the card's built editor or, while none is built,
// its record; the batch state a batch card leaves on it; its status line with
// the thin progress bar, its running look, its name and its delete button.

#include "ui/cards/card_module.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ovx {

class HalvaneApp;

class CardListItem : public QFrame {
    Q_OBJECT
public:
    using ClickFn = std::function<void(CardListItem*)>;
    explicit CardListItem(CardPtr data, ClickFn on_click = {}, QWidget* parent = nullptr);

    // ---- state (the window and the run side read and write these) ----
    QPointer<QWidget> _card;        // the built editor; none while pending
    CardPtr _pending_data;          // the record while no editor is built
    CardPtr _data;                  // the record the entry was made with
    QPointer<HalvaneApp> _app_ref;  // the window; none until the list sets it
    ClickFn _on_click;
    bool _running = false;
    bool _batch_locked = false;
    std::optional<std::pair<long long, long long>> _batch_progress;
    QString _cached_status;
    std::optional<QString> _cached_status_color;
    double _last_selected_at = 0.0;  // monotonic seconds; 0: never selected

    // ---- children ----
    QLabel* lbl_name = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* btn_del_item = nullptr;
    QLabel* lbl_status = nullptr;

    void set_running(bool running);
    // Shows the card greyed (false) or normal (true).
    void set_enabled(bool on);
    bool shown_enabled() const { return enabled_; }
    void refresh_display_name();
    // Shows a status; a text "done/total" draws the thin bar at done of total.
    void set_status(const QString& text, const std::optional<QString>& color = std::nullopt);

protected:
    void mousePressEvent(QMouseEvent* ev) override;

private:
    bool enabled_ = true;
};

// done/total of a status text (surrounding white space ignored); none for any
// other text.
std::optional<std::pair<long long, long long>> status_progress(const QString& text);

}  // namespace ovx
