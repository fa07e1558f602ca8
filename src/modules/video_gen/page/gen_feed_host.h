#pragma once
// What the results feed asks of the generation page that hosts it: the
// page's theme colours, the kind it shows, its account card and status line,
// its watch, and the compose form that an edit or a regeneration fills.

#include <QString>
#include <QStringList>

namespace ovx {

class GenFeedHost {
public:
    virtual ~GenFeedHost() = default;

    // The theme colour under `key`, else `fallback`.
    virtual QString _c(const QString& key, const QString& fallback) const = 0;
    // "video" or "image": the kind of the selected model.
    virtual QString _queue_kind() const = 0;
    // The account card's figures of the day, from the task list.
    virtual void _refresh_acct_card() = 0;
    // The page's status line (lbl_status).
    virtual void set_status(const QString& text) = 0;
    // A watch pass now: the running watch ends its pause, else one starts.
    virtual void _watch_now() = 0;

    // The compose form, as an edit fills it.
    virtual void set_prompt(const QString& text) = 0;      // ed_prompt, plain text
    virtual void set_sel_model(const QString& model) = 0;  // _sel_model
    virtual void set_count(int n) = 0;                     // sp_count
    virtual void set_dur_index(int i) = 0;                 // cb_dur
    virtual void set_ratio_index(int i) = 0;               // cb_ratio
    virtual void set_imgs(const QStringList& paths) = 0;   // _imgs
    virtual void _render_slots() = 0;
    virtual void _apply_model_selection() = 0;
    virtual void _on_submit() = 0;

    // Nobody answers a box now (the program is ending): a notice of the feed
    // goes to the status line and the log instead.
    virtual bool nobody_answers_boxes() const { return false; }
};

}  // namespace ovx
