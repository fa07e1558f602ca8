// The window's answers to its card editors, to its list entries and to the
// road of a card's run. Each is a call of the window part that owns the
// matter; an editor names itself by its QObject, which is always the editor
// widget.
#include "ui/app/app_hosts.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "config/encoder_fallback.h"
#include "engine/mix_engine/stores/used_store.h"
#include "history/history_store.h"
#include "engine/mix_engine/tracks/scan.h"
#include "platform/disks.h"
#include "ui/cards/card_editor_face.h"
#include "ui/widgets/soft_dialogs.h"
#include "ui/cards/card_list_item.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPoint>
#include <QTimer>

namespace ovx {

namespace {

// A null object, or one that is not a widget, comes out as nullptr, so the window's methods below
// have to take a null editor as a possible argument.
QWidget* widget_of(QObject* editor)
{
    return qobject_cast<QWidget*>(editor);
}

}  // namespace

// ---- a card editor's questions ------------------------------------------------

void HalvaneApp::EditorHost::save_cards()
{
    // The host is the editor's way to have the cards written; the save covers the window's cards,
    // so no editor is named here.
    w_.save_cards();
}

QString HalvaneApp::EditorHost::current_group() const
{
    return w_.st_.list.current_group;
}

QString HalvaneApp::EditorHost::out_root(const Json& record, const QString& group) const
{
    return w_.resolve_out_root(record, group);
}

QString HalvaneApp::EditorHost::shown_output_root()
{
    return w_._effective_output_root();
}

// Hands out a reference to the window's own Json, not a copy: an editor changes the sets in place,
// and RunSide::launch_settings reads the same object at the next launch. Writing them down is a
// separate step, save_effect_sets.
Json& HalvaneApp::EditorHost::effect_sets()
{
    return w_.st_.run.global_dedup_params;
}

bool HalvaneApp::EditorHost::save_effect_sets(const QString& what, QString* error)
{
    return w_._save_effect_sets(what, error);
}

bool HalvaneApp::EditorHost::scan_slot_acquire(QObject* editor)
{
    return w_._param_slot_acquire(widget_of(editor));
}

// Takes no editor, unlike the acquire and release calls around it, so the window cannot tell from
// this call which editor made it.
void HalvaneApp::EditorHost::scan_slot_drop()
{
    w_._param_slot_drop();
}

void HalvaneApp::EditorHost::scan_slot_release(QObject* editor)
{
    w_._param_slot_release(widget_of(editor));
}

bool HalvaneApp::EditorHost::check_src_dir(QObject* editor, bool dialog)
{
    return w_._check_src_dir_alive(widget_of(editor), dialog);
}

std::optional<CardEstimate> HalvaneApp::EditorHost::estimate(QObject* editor)
{
    return w_._calc_estimate(widget_of(editor));
}

void HalvaneApp::EditorHost::refresh_estimate(QObject* editor)
{
    w_._refresh_estimate(widget_of(editor));
}

void HalvaneApp::EditorHost::preview(QObject* editor)
{
    w_._preview_card(widget_of(editor));
}

// Rebuilt rows lead to the same call as preview_anew. The two questions stay apart in the
// interface, but a change to _preview_card_anew reaches both.
void HalvaneApp::EditorHost::rows_rebuilt(QObject* editor)
{
    w_._preview_card_anew(widget_of(editor));
}

void HalvaneApp::EditorHost::preview_anew(QObject* editor)
{
    w_._preview_card_anew(widget_of(editor));
}

void HalvaneApp::EditorHost::entry_follow(QObject* editor)
{
    w_._sync_list_item(widget_of(editor));
}

void HalvaneApp::EditorHost::mode_changed(QObject* editor, const QString& accent)
{
    w_._on_card_mode_changed(widget_of(editor), accent);
}

// Finds the entry by the identity of its editor. An editor whose entry is not bound yet matches
// nothing, and the lock is then not set anywhere.
void HalvaneApp::EditorHost::entry_locked(QObject* editor, bool locked)
{
    for (CardListItem* item : std::as_const(w_.st_.list.items))
        if (item && item->editor() == editor) {
            item->set_delete_locked(locked);
            break;
        }
}

void HalvaneApp::EditorHost::entry_renamed(QObject* editor, const QString& product)
{
    // std::as_const keeps the range loop from detaching the shared list, which would copy it
    // merely to read it.
    for (CardListItem* item : std::as_const(w_.st_.list.items))
        if (item && item->editor() == editor)
            item->rename(product);
}

void HalvaneApp::EditorHost::count_done(QObject* /*editor*/)
{
    // A count that ended may leave one more built editor to drop.
    HalvaneApp* w = &w_;
    // The trim may drop built editors, and the caller is an editor still inside its own call, so
    // the work waits for the event loop. The window is the timer's context: if it is destroyed
    // first, the slot does not run. The lambda holds the window's pointer and does not depend on
    // this host.
    QTimer::singleShot(0, w, guarded_slot("_trim_materialized_cards", [w] { w->_trim_materialized_cards(); }));
}

void HalvaneApp::EditorHost::notice(const QString& text)
{
    w_._notice(text);
}

// A pointer to the live values, so an editor's change is there for other readers at once;
// launch_settings takes record_use and jobs from the same place when a run starts.
WindowSettings* HalvaneApp::EditorHost::settings()
{
    return &w_.st_.settings.values;
}

void HalvaneApp::EditorHost::run_card(QObject* editor)
{
    w_.run_one(widget_of(editor));
}

bool HalvaneApp::EditorHost::normalize_available()
{
    return w_.hosted_.norm().available();
}

void HalvaneApp::EditorHost::normalize_size(int w, int h)
{
    w_.hosted_.norm().set_quality_size(w, h);
}

void HalvaneApp::EditorHost::normalize_add(const QString& folder, const QString& label, const QString& target)
{
    w_.hosted_.norm()._add_path(folder, label, target);
}

void HalvaneApp::EditorHost::show_normalize()
{
    w_._switch_block(QStringLiteral("norm"));
}

void HalvaneApp::EditorHost::goto_normalize(const QString& folder, const QString& label, const QString& target)
{
    w_.goto_normalize(folder, label, target);
}

// ---- a list entry's questions -----------------------------------------------

int HalvaneApp::EntryHost::entry_index(const CardListItem* item, int* count) const
{
    // The count is written even when the entry is not in the list, where the index is -1. Index
    // and count come from the same list, so for a listed entry 0 <= index < count. A caller that
    // needs no count passes null.
    const QList<CardListItem*>& items = w_.st_.list.items;
    if (count)
        *count = int(items.size());
    // The list holds non-const pointers, hence the cast; indexOf compares addresses and does not
    // touch the entry.
    return int(items.indexOf(const_cast<CardListItem*>(item)));
}

QString HalvaneApp::EntryHost::shown_block() const
{
    return w_.st_.layout.current_block;
}

QString HalvaneApp::EntryHost::shown_group() const
{
    return w_.st_.list.current_group;
}

QStringList HalvaneApp::EntryHost::group_names()
{
    return w_._card_groups();
}

// menu.exec blocks in its own event loop until the menu closes and gives null when nothing was
// picked, so the caller has to test the result. A set seam replaces the whole wait and is not told
// the position.
QAction* HalvaneApp::EntryHost::run_menu(QMenu& menu, const QPoint& at)
{
    return seams.menu_pick ? seams.menu_pick(menu) : menu.exec(at);
}

void HalvaneApp::EntryHost::move_entry(CardListItem* item, long long to_index)
{
    w_._move_list_item(item, to_index);
}

void HalvaneApp::EntryHost::move_to_block(CardListItem* item, const QString& block)
{
    w_._move_card_to_block(item, block);
}

void HalvaneApp::EntryHost::copy_to_group(CardListItem* item, long long copies, const QString& group)
{
    w_._dup_cards_to_group(item, copies, group);
}

void HalvaneApp::EntryHost::new_group()
{
    w_._new_group();
}

void HalvaneApp::EntryHost::copy_to_group_dialog(CardListItem* item)
{
    w_._dup_cards_dialog(item);
}

// The entry itself is not needed: the filter reads the groups of the listed records afresh, hides
// what has left the shown group and may select another card. The save comes first, so the changed
// membership is written before that selection starts.
void HalvaneApp::EntryHost::entry_left_group(CardListItem* /*item*/)
{
    w_.save_cards();
    w_._apply_mode_filter();
}

void HalvaneApp::EntryHost::remove_pending(CardListItem* item)
{
    w_.remove_pending(item);
}

// Asks and answers, without removing. The record is used for its product name alone, and a card
// without one is asked about under the fallback name of _card_display_name.
bool HalvaneApp::EntryHost::confirm_remove(const Json& record)
{
    return w_._confirm_remove_card(w_._card_display_name(record));
}

// With confirm false the question is skipped, and the removal ends with a notice saying that the
// card belonged to no other group. It therefore fits a card taken out of its last group.
void HalvaneApp::EntryHost::remove_card(QWidget* editor, bool confirm)
{
    w_.remove_card(editor, confirm);
}

// Writes the notice label directly through _set_notice, while the editor's and the run's notices
// go through _notice.
void HalvaneApp::EntryHost::notice(const QString& text)
{
    w_._set_notice(text);
}

// ---- the run road's questions ------------------------------------------------

double HalvaneApp::RunSide::now()
{
    return w_.run_now();
}

// Builds a copy of the values at the moment of the call. A later edit of the effect sets or of the
// job count does not alter settings already handed to a run.
LaunchSettings HalvaneApp::RunSide::launch_settings()
{
    // The run's silence is the queue's; the road adds it.
    LaunchSettings s;
    s.global_dedup_params = w_.st_.run.global_dedup_params;
    s.record_use = w_.st_.settings.values.record_use;
    s.fill_clips = w_.st_.settings.fill_clips;
    s.jobs = w_.st_.settings.values.jobs;
    return s;
}

Json HalvaneApp::RunSide::used_counts()
{
    return w_._used_store().load_used();
}

std::function<bool()> HalvaneApp::RunSide::new_materials()
{
    // The flag outlives the window: the worker's threads may still ask.
    std::shared_ptr<ScanShared> shared = w_.st_.scan.shared;
    // exchange reads and clears the flag in one step, so one raised flag gives true to a single
    // asker: the first call returns true, the next false, until the flag is raised again.
    return [shared] { return shared->new_materials.exchange(false); };
}

std::optional<quint64> HalvaneApp::RunSide::disk_free(const QString& folder)
{
    // The seam's answer is final, even an empty one: the platform is not asked after it. An empty
    // result means that the free space is unknown and must not be read as 0 bytes free.
    if (seams.disk_free)
        return seams.disk_free(folder);
    if (const auto f = platform::disk_free(folder))
        return quint64(*f);
    return std::nullopt;
}

QString HalvaneApp::RunSide::disk_of(const QString& folder)
{
    if (seams.disk_of)
        return seams.disk_of(folder);
    return platform::mount_point_of(folder);
}

std::optional<mix::RecordTrouble> HalvaneApp::RunSide::retry_records(const QString& last_file)
{
    return mix::retry_kept_records(last_file);
}

// The worker is created with new and not recorded here, so the caller takes over the pointer and
// its lifetime. The arguments come by value and are moved on, which spares a second copy of the
// tracks.
mix::MixWorker* HalvaneApp::RunSide::make_worker(Json tracks, long long count, QString output_dir,
                                                 mix::MixWorkerOptions opt)
{
    if (seams.make_worker)
        return seams.make_worker(std::move(tracks), count, std::move(output_dir), std::move(opt));
    return new mix::MixWorker(std::move(tracks), count, std::move(output_dir), std::move(opt));
}

void HalvaneApp::RunSide::set_global_locked(bool locked)
{
    w_._set_global_locked(locked);
}

void HalvaneApp::RunSide::start_clock()
{
    w_._start_run_clock();
}

void HalvaneApp::RunSide::stop_clock()
{
    w_._stop_run_clock();
}

void HalvaneApp::RunSide::busy_changed()
{
    w_._sync_run_busy();
}

void HalvaneApp::RunSide::disk_full_box(const QString& text)
{
    w_._disk_full_box(text);
}

bool HalvaneApp::RunSide::disk_tight_go(const QString& text)
{
    return w_._disk_tight_go(text);
}

void HalvaneApp::RunSide::zero_output_box(const EndBox& box, const QueuedCard& card)
{
    w_._zero_output_box(box, card);
}

void HalvaneApp::RunSide::save_cards()
{
    w_.save_cards();
}

// The result is a text for the user, not a success flag: nullopt means there is nothing to say.
// Only an entry that was kept for a later write brings a text back, and the seam's way stays
// silent.
std::optional<QString> HalvaneApp::RunSide::add_history(const QString& key, const Json& entry)
{
    if (seams.add_history) {
        seams.add_history(key, entry);
        return std::nullopt;
    }
    if (history::add_history(key, entry) != history::HistoryStore::Added::kept)
        return std::nullopt;
    // Kept for a later write: the UI log, on the same disk, may not take the
    // warning either, so the window says it.
    return history::history_store().kept_notice();
}

void HalvaneApp::RunSide::card_stats_changed()
{
    w_._refresh_card_stats();
}

void HalvaneApp::RunSide::notice(const QString& text)
{
    w_._notice(text);
}

void HalvaneApp::RunSide::encoder_after_run()
{
    // Run quietly, so that a failure while the chip is updated does not skip the emptying of the
    // event queue below.
    quietly([this] { w_._apply_enc_chip(); });
    (void)pop_enc_events();  // shown nowhere; the queue starts empty for the next run
}

void HalvaneApp::RunSide::preview_if_selected(const QueuedCard& card)
{
    // The test for null matters when no card is selected: a run card without an editor would
    // otherwise equal the null selection, and the preview would be asked for no widget.
    QWidget* view = view_of(card);
    if (view && w_.st_.list.selected_card == view)
        w_._preview_card(view);
}

void HalvaneApp::RunSide::estimate_changed()
{
    // Null instead of an editor, since the caller names no card here.
    w_._refresh_estimate(nullptr);
}

// Counts the estimate again rather than keeping one from the launch, so the reason fits the
// materials as they are now. The text stays empty when the editor is gone, when there is no
// estimate, when something is still available, or when the count fails.
QString HalvaneApp::RunSide::zero_output_why(const QueuedCard& card)
{
    QString why;
    quietly([&] {
        QWidget* view = view_of(card);
        const std::optional<CardEstimate> est = view ? w_._calc_estimate(view) : std::nullopt;
        if (est && est->avail.is_zero())
            why = textform::strip(est->why);
    });
    return why;
}

// ---- the preparation's questions -----------------------------------------------

bool HalvaneApp::PrepSide::output_usable(const QString& root)
{
    return w_._check_out_dir_alive(root);
}

bool HalvaneApp::PrepSide::source_usable(QueuedCard& card)
{
    return w_._check_src_dir_alive(view_of(card));
}

void HalvaneApp::PrepSide::scan(const QString& root, const QSet<QString>& excluded,
                                std::function<void(std::optional<Json> tracks)> done)
{
    // The seam is copied here, and root and excluded are captured by value, so the work handed to
    // _thread_back reads neither the shared seams nor the caller's strings while it runs.
    auto scan = seams.scan;
    // The result is an optional inside an optional. The outer one is empty when no answer came
    // back, the inner one when the scan failed. Both reach done as nullopt, and read_editor then
    // leaves the editor's tracks as they are.
    w_._thread_back<std::optional<Json>>(
        [root, excluded, scan] {
            // A failed scan goes on with the stored tracks, as a timed-out one.
            std::optional<Json> tracks;
            quietly([&] { tracks = scan ? scan(root, excluded) : mix::scan_product_tracks(root, excluded); });
            return tracks;
        },
        [done = std::move(done)](std::optional<std::optional<Json>> tracks) {
            done(tracks ? *tracks : std::nullopt);
        });
}

void HalvaneApp::PrepSide::later(int ms, std::function<void()> fn)
{
    w_._later(ms, std::move(fn));
}

// A live view is not enough; the window's own list must hold it too. remove_card takes an editor
// off that list before its deferred deletion, so a card just removed gives false here although its
// widget still exists.
bool HalvaneApp::PrepSide::editor_held(const QueuedCard& card)
{
    QWidget* view = view_of(card);
    if (!view)
        return false;
    for (const QPointer<QWidget>& e : std::as_const(w_.st_.cards.card_widgets))
        if (e && e.data() == view)
            return true;
    return false;
}

std::optional<CardEstimate> HalvaneApp::PrepSide::read_editor(QueuedCard& card, const std::optional<Json>& tracks)
{
    QWidget* view = view_of(card);
    // No editor face means no estimate, and nothing is changed in the card.
    CardEditorFace* face = card_face(view);
    if (!face)
        return std::nullopt;
    // The order counts: the editor takes the scanned tracks first, then gathers its parameters,
    // and the estimate comes last, so that it is counted on both. Without tracks the first step
    // falls away and the stored ones stay.
    if (tracks)
        face->face_adopt_scan(*tracks);
    face->face_params();
    return w_._calc_estimate(view);
}

void HalvaneApp::PrepSide::refusal(const RunBlock& box)
{
    w_._run_info(box.title, box.text, box.warning);
}

bool HalvaneApp::PrepSide::question(const RunQuestion& q)
{
    SoftMessageBox box(&w_);
    box.setWindowTitle(q.title);
    box.setIcon(QMessageBox::Question);
    if (q.rich)
        box.setTextFormat(Qt::RichText);
    box.setText(q.text);
    if (!q.informative.isEmpty())
        box.setInformativeText(q.informative);
    QPushButton* go = box.addButton(QStringLiteral("继续运行"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // go_default decides what the Enter key does: true puts it on the go button, false on cancel.
    box.setDefaultButton(q.go_default ? go : cancel);
    // Escape and the window's close button count as cancel, so leaving the box without a choice
    // gives false and the run does not go on.
    box.setEscapeButton(cancel);
    w_._run_box(box);
    return box.clickedButton() == go;
}

void HalvaneApp::PrepSide::start_pending()
{
    w_._start_pending_batch();
}

}  // namespace ovx
