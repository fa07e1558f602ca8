/*
 * Answers the questions of card editors, list entries, card runs and run preparation by passing
 * them to one HalvaneApp. An editor names itself by its QObject, an entry by its CardListItem and
 * a run by its QueuedCard; the answer is then looked up in the window's state or left to one of
 * its methods. Being nested in HalvaneApp, the classes may reach its private members. They hold no
 * state but the reference to the window, so they share what it holds: the effect sets an editor
 * changes are those the next launch reads. The window must outlive them.
 */
#pragma once
// What the window answers a card editor (CardHost), a card's list entry
// (CardListHost) and the road of a card's run (RunHost): small faces over the
// window's own parts, so that an editor, an entry and the run road reach the
// window through nothing else (app_hosts.cpp).

#include "session/card_host.h"
#include "session/run/card_prep.h"
#include "session/run/run_host.h"
#include "ui/app/app.h"
#include "ui/cards/card_list_host.h"

namespace ovx {

// The editor stays the owner of its widgets and record; through this face it sends requests that
// concern the list, the preview, the scan slot or the normalisation page.
class HalvaneApp::EditorHost final : public CardHost {
public:
    explicit EditorHost(HalvaneApp& w) : w_(w) {}

    void save_cards() override;
    QString current_group() const override;
    QString out_root(const Json& record, const QString& group) const override;
    QString shown_output_root() override;
    // Returns the window's own object for changing in place; save_effect_sets has to follow for
    // the change to be kept.
    Json& effect_sets() override;
    bool save_effect_sets(const QString& what, QString* error) override;
    bool scan_slot_acquire(QObject* editor) override;
    void scan_slot_drop() override;
    void scan_slot_release(QObject* editor) override;
    bool check_src_dir(QObject* editor, bool dialog) override;
    std::optional<CardEstimate> estimate(QObject* editor) override;
    void refresh_estimate(QObject* editor) override;
    void preview(QObject* editor) override;
    void rows_rebuilt(QObject* editor) override;
    void preview_anew(QObject* editor) override;
    void entry_follow(QObject* editor) override;
    void mode_changed(QObject* editor, const QString& accent) override;
    void entry_locked(QObject* editor, bool locked) override;
    void entry_renamed(QObject* editor, const QString& product) override;
    void count_done(QObject* editor) override;
    void notice(const QString& text) override;
    WindowSettings* settings() override;
    void run_card(QObject* editor) override;
    bool normalize_available() override;
    void normalize_size(int w, int h) override;
    void normalize_add(const QString& folder, const QString& label, const QString& target) override;
    void show_normalize() override;
    void goto_normalize(const QString& folder, const QString& label, const QString& target) override;

private:
    // A reference, not an owning pointer: the host must not be called once the window is gone.
    HalvaneApp& w_;
};

// Serves pending entries too, which have no editor, so most calls name the entry and not a widget.
class HalvaneApp::EntryHost final : public CardListHost {
public:
    explicit EntryHost(HalvaneApp& w) : w_(w) {}

    // Gives -1 for an entry that is not in the list; count may be null.
    int entry_index(const CardListItem* item, int* count) const override;
    QString shown_block() const override;
    QString shown_group() const override;
    QStringList group_names() override;
    QAction* run_menu(QMenu& menu, const QPoint& at) override;
    void move_entry(CardListItem* item, long long to_index) override;
    void move_to_block(CardListItem* item, const QString& block) override;
    void copy_to_group(CardListItem* item, long long copies, const QString& group) override;
    void new_group() override;
    void copy_to_group_dialog(CardListItem* item) override;
    void entry_left_group(CardListItem* item) override;
    void remove_pending(CardListItem* item) override;
    bool confirm_remove(const Json& record) override;
    void remove_card(QWidget* editor, bool confirm) override;
    void notice(const QString& text) override;

private:
    HalvaneApp& w_;
};

// Serves the run itself, from its settings and worker to its history and closing boxes. A card of
// the run may have lost its editor meanwhile, so the calls that need a view look it up afresh.
class HalvaneApp::RunSide final : public RunHost {
public:
    explicit RunSide(HalvaneApp& w) : w_(w) {}

    double now() override;
    LaunchSettings launch_settings() override;
    Json used_counts() override;
    // The returned function owns a share of the scan state and may be called after this host and
    // the window are gone. Each call clears the flag it reports.
    std::function<bool()> new_materials() override;
    std::optional<quint64> disk_free(const QString& folder) override;
    QString disk_of(const QString& folder) override;
    std::optional<mix::RecordTrouble> retry_records(const QString& last_file) override;
    mix::MixWorker* make_worker(Json tracks, long long count, QString output_dir, mix::MixWorkerOptions opt) override;
    void set_global_locked(bool locked) override;
    void start_clock() override;
    void stop_clock() override;
    void busy_changed() override;
    void disk_full_box(const QString& text) override;
    bool disk_tight_go(const QString& text) override;
    void zero_output_box(const EndBox& box, const QueuedCard& card) override;
    void save_cards() override;
    // A returned text is a warning still to be shown; nullopt means there is none.
    std::optional<QString> add_history(const QString& key, const Json& entry) override;
    void card_stats_changed() override;
    void notice(const QString& text) override;
    void encoder_after_run() override;
    void preview_if_selected(const QueuedCard& card) override;
    void estimate_changed() override;
    QString zero_output_why(const QueuedCard& card) override;

private:
    HalvaneApp& w_;
};

// What the preparation of a card run alone asks of the window (card_prep.h).
class HalvaneApp::PrepSide final : public PrepHost {
public:
    // Split from RunSide because the preparation works through PrepHost, with the questions asked
    // before a worker exists.
    explicit PrepSide(HalvaneApp& w) : w_(w) {}

    bool output_usable(const QString& root) override;
    bool source_usable(QueuedCard& card) override;
    // done is called with nullopt when the scan failed or ran out of time, so it must manage
    // without new tracks.
    void scan(const QString& root, const QSet<QString>& excluded,
              std::function<void(std::optional<Json> tracks)> done) override;
    void later(int ms, std::function<void()> fn) override;
    bool editor_held(const QueuedCard& card) override;
    // Changes the editor when tracks are given: it adopts them before the estimate is counted.
    std::optional<CardEstimate> read_editor(QueuedCard& card, const std::optional<Json>& tracks) override;
    void refusal(const RunBlock& box) override;
    bool question(const RunQuestion& q) override;
    void start_pending() override;

private:
    HalvaneApp& w_;
};

}  // namespace ovx
