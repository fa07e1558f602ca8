// The card store of the window: saving and loading the cards, the use-record
// buttons, idle and delayed parameter scans with their two slots, and the
// built card editors (at most six kept).
#include "ui/app/app.h"
#include "ui/panels/result_grid_panel.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/normalize/card_cache.h"
#include "session/card_save_trouble.h"
#include "session/store_save_trouble.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_list_item.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/workers/thumb_gate.h"
#include "engine/model/card.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cxxabi.h>

#include <algorithm>
#include <set>
#include <typeinfo>

namespace ovx {

// One set of replaceable parts shared by the whole program, not held per window. The accessors
// below look here on every call and fall back to the system clock, timer or store when a part is
// not set, so a part put in later counts from the next call on.
HalvaneApp::CardSeams HalvaneApp::card_seams;

namespace {

// The class name of an error, without its namespace ("ValueError").
QString error_kind(const std::exception& e)
{
    // A status of 0 means the name was demangled; otherwise the raw name is used. For
    // std::runtime_error the readable name is "std::runtime_error", and the cut below leaves
    // "runtime_error".
    int status = 0;
    const char* mangled = typeid(e).name();
    // With no buffer passed in, the result is allocated with malloc, so it is this function's to
    // free, and with std::free rather than delete. Freeing null after a failure does nothing. The
    // text is copied into the QString before that.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    // A class outside any namespace gives -1 here and keeps its full name.
    const qsizetype cut = name.lastIndexOf(QStringLiteral("::"));
    return cut >= 0 ? name.mid(cut + 2) : name;
}

}  // namespace

// ---- seams -------------------------------------------------------------------

double HalvaneApp::_wall_now() const
{
    return card_seams.timing.wall ? card_seams.timing.wall() : CardTiming::system().wall();
}

QDateTime HalvaneApp::_wall_time() const
{
    // The clock counts seconds with a fraction and Qt wants whole milliseconds: 1.5 becomes 1500.
    return QDateTime::fromMSecsSinceEpoch(qint64(_wall_now() * 1000.0));
}

double HalvaneApp::_mono_now() const
{
    return card_seams.timing.mono ? card_seams.timing.mono() : CardTiming::system().mono();
}

WinTimer* HalvaneApp::_make_timer(bool single_shot, std::function<void()> fire)
{
    auto make = card_seams.timing.timer ? card_seams.timing.timer : CardTiming::system().timer;
    return make(this, single_shot, std::move(fire));
}

void HalvaneApp::_later(int ms, std::function<void()> fn)
{
    auto later = card_seams.timing.later ? card_seams.timing.later : CardTiming::system().later;
    later(this, ms, std::move(fn));
}

CardStore& HalvaneApp::_cards_store() const
{
    // The store lives outside the window, which is why a const method can hand out a reference
    // that allows changes.
    return card_seams.store ? *card_seams.store : card_store();
}

KeptStores& HalvaneApp::_kept_stores() const
{
    return card_seams.kept ? *card_seams.kept : kept_stores();
}

mix::UsedStore& HalvaneApp::_used_store() const
{
    return card_seams.used ? *card_seams.used : mix::used_store();
}

mix::OvUsedStore& HalvaneApp::_ov_used_store() const
{
    return card_seams.ov_used ? *card_seams.ov_used : mix::ov_used_store();
}

// ---- saving ------------------------------------------------------------------

void HalvaneApp::save_cards(bool now)
{
    // A request made while closing or loading is dropped, not put off. A load that changed records
    // therefore has to ask for its own save once it is over, as _end_card_load does.
    if (st_.tray.closing || st_.cards.loading)
        return;
    // Counts the requests let through, not the writes: several requests may end in one write.
    ++st_.cards.save_requests;
    if (now) {
        _save_cards_now();
        return;
    }
    try {
        if (!st_.cards.save_timer)
            st_.cards.save_timer = _make_timer(true, guarded_slot("_save_cards_now", [this] { _save_cards_now(); }));
        // All delayed requests share this one single-shot timer, so a burst of edits does not pile
        // up timers.
        st_.cards.save_timer->start(SAVE_DELAY_MS);
    } catch (...) {
        _save_cards_now();  // no timer: save at once rather than not at all
    }
}

// Gathers pointers to every record that belongs in the cards file. The snapshot owns nothing:
// records of listed cards are kept alive by the caller's hold, those of unloaded cards by the
// window's state. The snapshot must not be used after hold is gone or after the unloaded list has
// changed.
CardSnapshot HalvaneApp::_card_snapshot(std::vector<model::CardRecordPtr>& hold)
{
    CardSnapshot snap;
    // A copy of the list, so the loop stays valid even if asking an editor for its record changes
    // the real one.
    const QList<CardListItem*> items = st_.list.items;
    for (CardListItem* item : items) {
        if (!item)
            continue;
        model::CardRecordPtr rec;
        if (CardEditorFace* face = card_face(item->editor())) {
            try {
                // A built editor is asked for its current values; the record kept in the item
                // counts only where there is no editor.
                rec = face->face_params();
            } catch (const std::exception& e) {
                // The editor could not be read, so the product name for the message comes from the
                // item's stored data, or is "?" when there is none.
                const Json* known = item->pending_data() ? item->pending_data().get() : item->data().get();
                const QString product = known ? model::CardView(*known).product_or(QStringLiteral("?")) : QStringLiteral("?");
                // The failed card is left out of the records and named in the problem text, which
                // travels with the snapshot into the save pass. With several failures the last one
                // is the one named.
                snap.problem = QStringLiteral("「%1」读不出（%2: %3）").arg(product, error_kind(e), QString::fromUtf8(e.what()));
                continue;
            }
        } else {
            rec = item->pending_data();  // no editor, or one destroyed meanwhile
        }
        if (!rec)
            continue;
        // The raw pointer is taken before the shared one is moved away. Growing hold later moves
        // the shared pointers but not the records they point to, so earlier entries stay valid.
        snap.records.push_back(rec.get());
        hold.push_back(std::move(rec));
    }
    // These come after all listed cards, so the first hold.size() entries are exactly the listed
    // ones. cards_data relies on this order.
    for (const Json& rec : st_.cards.unloaded)
        snap.records.push_back(&rec);
    return snap;
}

void HalvaneApp::_save_cards_now()
{
    // Checked again here because flushing, the retry timer and the delay timer call this directly,
    // without the check in save_cards.
    if (st_.cards.loading)
        return;  // a list still filling in is never written
    run_guarded(QStringLiteral("_save_cards_now"), [this] {
        // Must live until save_pass returns, since the snapshot only points into these records.
        std::vector<model::CardRecordPtr> hold;
        const CardSnapshot snap = _card_snapshot(hold);
        // The pass is also told whether the cards file could be read at the start, and it gets a
        // callback through which records feed the parameter cache without a second snapshot being
        // built.
        _cards_store().save_pass(snap, st_.cards.cards_ready,
                                 [this](const std::vector<const Json*>& recs) { _feed_norm_cache(recs); });
    });
}

void HalvaneApp::_write_cards_bg(std::string text, CardFile file)
{
    // The text is moved into a shared constant string, so the background writer can hold on to it
    // after this call returns without another copy.
    _cards_store().write_bg(file, std::make_shared<const std::string>(std::move(text)));
}

void HalvaneApp::_flush_cards()
{
    ++st_.cards.flush_calls;
    quietly([this] {
        // A waiting save now; a write that failed is tried once more, as the
        // window may be about to go.
        if (st_.cards.save_timer && st_.cards.save_timer->active()) {
            // Stopped before saving, so the timer does not fire later and save the same state
            // again.
            st_.cards.save_timer->stop();
            _save_cards_now();
        } else if (_cards_store().write_failed()) {
            _save_cards_now();
        }
    });
    // The wait is limited to five seconds, so a stuck disk cannot hold the window forever. It
    // stands in its own guarded step: an error in the save above does not skip it.
    quietly([this] { _cards_store().wait_writers(std::chrono::seconds(5)); });
}

// Brings the warning line and the retry timer in step with the store. The timer's own tick ends by
// calling this again, so a retry that worked stops the timer and clears the line in the same turn.
void HalvaneApp::_show_cards_trouble()
{
    const SaveTrouble trouble = _cards_store().save_trouble();
    _show_unsaved_word();
    // What is behind its file is written again now and then, not only at the
    // next change: space made meanwhile takes it in.
    if (!trouble) {
        if (st_.cards.retry_timer)
            st_.cards.retry_timer->stop();
        return;
    }
    // A repeating timer, built at the first trouble and kept afterwards. A tick saves only if a
    // write really failed and the window is not closing, but it refreshes the wording in either
    // case.
    if (!st_.cards.retry_timer)
        st_.cards.retry_timer = _make_timer(false, guarded_slot("_retry_cards_save", [this] {
            if (!st_.tray.closing && _cards_store().write_failed())
                _save_cards_now();
            _show_cards_trouble();  // the free space as it is now
        }));
    // A running timer is left alone; otherwise frequent calls could keep pushing the next retry
    // away.
    if (!st_.cards.retry_timer->active())
        st_.cards.retry_timer->start(SAVE_RETRY_MS);
}

void HalvaneApp::_show_unsaved_word()
{
    if (!lbl_cards_unsaved)
        return;
    // The cards' own line first, then the settings', then what an earlier
    // end lost (said for this whole session: it is work to do again).
    const QDateTime now = _wall_time();
    // Empty parts are left out, so there are no blank lines: with no card trouble, a settings line
    // and a lost line give two lines joined by one break. With nothing to say the label is hidden.
    QStringList lines;
    for (const QString& l : {cards_unsaved_word(_cards_store().save_trouble(), now),
                             stores_unsaved_word(_kept_stores().behind(), now), st_.cards.lost_word})
        if (!l.isEmpty())
            lines << l;
    const QString word = lines.join(QLatin1Char('\n'));
    lbl_cards_unsaved->setText(word);
    lbl_cards_unsaved->setVisible(!word.isEmpty());
}

// The counterpart of _show_cards_trouble for the kept stores: show the line, then stop or start a
// timer whose tick retries and calls back here.
void HalvaneApp::_show_store_trouble()
{
    _show_unsaved_word();
    // Space made meanwhile takes in what is kept, as for the cards.
    if (_kept_stores().behind().empty()) {
        if (st_.cards.store_retry_timer)
            st_.cards.store_retry_timer->stop();
        return;
    }
    if (!st_.cards.store_retry_timer)
        st_.cards.store_retry_timer = _make_timer(false, guarded_slot("_retry_store_save", [this] {
            if (!st_.tray.closing)
                _kept_stores().retry();
            _show_store_trouble();  // the free space as it is now
        }));
    if (!st_.cards.store_retry_timer->active())
        st_.cards.store_retry_timer->start(SAVE_RETRY_MS);
}

// Gives cleaned copies of the listed cards only. Records that failed to load are saved with the
// file but are not part of this result.
Json HalvaneApp::cards_data()
{
    std::vector<model::CardRecordPtr> hold;
    const CardSnapshot snap = _card_snapshot(hold);
    Json out = Json::array();
    // Marks where the listed cards end. With three listed and two unloaded records the snapshot
    // holds five, and the loop takes indexes 0 to 2.
    const std::size_t listed = hold.size();
    for (std::size_t i = 0; i < listed && i < snap.records.size(); ++i) {
        // The snapshot points at live records, so the fields are erased from a copy; cleaning in
        // place would strip the cards themselves.
        Json copy = *snap.records[i];
        out.push_back(std::move(_clean_card_data(copy)));
    }
    return out;
}

// Erases in place and returns the same object for chaining. A field that is absent does no harm,
// and a value that is not an object passes through unchanged.
Json& HalvaneApp::_clean_card_data(Json& d)
{
    if (d.is_object())
        for (const char* k : DROP_CARD_FIELDS)
            d.erase(k);
    return d;
}

// ---- loading -----------------------------------------------------------------

void HalvaneApp::load_cards()
{
    // Set before anything is listed: a save in the middle of the load would write a partly filled
    // list over the full file.
    st_.cards.loading = true;
    try {
        _load_cards_impl();
    } catch (...) {
        // Without this an error would leave the flag set, and every later save would be refused.
        st_.cards.loading = false;
        throw;
    }
    _end_card_load();
}

void HalvaneApp::_end_card_load()
{
    // Has to be cleared before the save below, because save_cards returns at once while it is set.
    st_.cards.loading = false;
    if (st_.cards.ids_migrated) {
        // Set while listing, when a record was given new ids. Saving right away makes those ids
        // lasting instead of having them made anew at the next start.
        st_.cards.ids_migrated = false;
        guarded(QStringLiteral("save_cards"), [this] { save_cards(true); });
    }
}

void HalvaneApp::_load_cards_impl()
{
    // Declared outside the guarded step so that the finish below runs even if reading or listing
    // throws.
    LoadedCards loaded;
    quietly([&] {
        loaded = _cards_store().read_cards();
        _note_card_read(loaded);
        _list_loaded_cards(loaded, 0, loaded.cards.size());
    });
    _finish_card_list(loaded.status);
}

// A bad parameter cache is only logged, as a later scan rebuilds it. An unreadable cards file gets
// a warning, with the place of the copy if one was made.
void HalvaneApp::_note_card_read(const LoadedCards& loaded)
{
    if (!loaded.cache_error.isEmpty())
        ui_log(QStringLiteral("param_cache 读取失败（忽略，下次扫素材会重建）：") + loaded.cache_error);
    if (loaded.status == LoadedCards::Status::unreadable)
        warn_log(QStringLiteral("加载卡片"),
                 QStringLiteral("卡片文件读不了，不载入卡片") +
                     (loaded.set_aside.isEmpty() ? QString() : QStringLiteral("；原文件另存为 ") + loaded.set_aside));
}

// Lists the records from "from" up to but not including "to". Each record is moved out of the
// loaded array, so an index must be passed in only once; a second pass would find an emptied
// value.
void HalvaneApp::_list_loaded_cards(LoadedCards& loaded, std::size_t from, std::size_t to)
{
    if (!loaded.cards.is_array())
        return;
    to = std::min(to, loaded.cards.size());
    for (std::size_t here = from; here < to; ++here) {
        // Shared ownership, so that scans and snapshots can refer to the very record the list
        // holds.
        auto rec = std::make_shared<Json>(std::move(loaded.cards[here]));
        try {
            if (_ensure_card_ids(*rec))
                st_.cards.ids_migrated = true;
            // A retired mode name is stored as its heir.
            if (model::CardView(*rec).mode_is("double"))
                model::CardEdit(*rec).set_dedup_mode(QStringLiteral("final"));
            // Position 0 in the whole file, not in the slice: only the first card gets its editor
            // now, and later slices just add entries whose editors are built when needed.
            if (here == 0)
                _append_card(rec);
            else
                _pend_card(rec);
        } catch (const std::exception& e) {
            // Building the log text may itself throw on a damaged record. It is shut off here so
            // that the record is still kept below.
            quietly([&] {
                const Json& product = model::CardView(*rec).product_value();
                ui_log(QStringLiteral("加载卡片失败（已跳过）：%1 ⇒ %2: %3")
                           .arg(is_empty(product) ? QStringLiteral("?") : str_of(product), error_kind(e),
                                QString::fromUtf8(e.what())));
            });
            // Kept as read, so the next save does not drop it from the file.
            st_.cards.unloaded.push_back(std::move(*rec));
        }
    }
}

void HalvaneApp::_finish_card_list(LoadedCards::Status status)
{
    // An unreadable cards file is never replaced by an empty list; it was
    // copied aside before any save may replace it.
    st_.cards.cards_ready = status != LoadedCards::Status::unreadable;
    // Comes after listing, because without an argument it collects the caches from the cards now
    // in the list.
    _feed_norm_cache();
    quietly([this] { _apply_mode_filter(); });
}

namespace {

// Entries listed per turn of the event loop while a start lists its cards
// (500 held the UI thread for up to a tenth of a second on a busy machine).
constexpr std::size_t kListSlice = 200;

}  // namespace

void HalvaneApp::_load_cards_in_steps(std::function<void()> then)
{
    // The files are read and parsed on a thread (a program folder of many
    // cards holds megabytes); the list fills in over a few turns of the event
    // loop: the first card's editor in one, the other entries in slices, the
    // end of the load with the last slice. Saves wait for the end, as in any load.
    st_.cards.loading = true;
    // The details show the card the load ends on: an editor the filter
    // replaces at the end is not painted meanwhile.
    if (detail_stack)
        detail_stack->setUpdatesEnabled(false);
    // Carries the job to the thread and the result back. It needs no lock: the thread is done
    // writing before it posts the event after which the UI thread reads.
    struct Handover {
        std::function<CardsRead()> job;
        CardsRead read;
    };
    auto hand = std::make_shared<Handover>();
    // The job is fetched here on the UI thread; the thread then runs it without touching the
    // window or looking up the store.
    hand->job = _cards_store().read_job();
    QPointer<HalvaneApp> self(this);
    // Moves both the result and the follow-up out, so it may run only once. The guarded pointer
    // makes it do nothing if the window has gone meanwhile.
    auto arrived = [self, hand, then = std::move(then)]() mutable {
        if (!self)
            return;
        run_guarded(QStringLiteral("_load_cards_in_steps"), [&] { self->_cards_read(std::move(hand->read), std::move(then)); });
    };
    // The window is looked at on the UI thread only: the result goes through
    // the application object, which outlives it.
    const bool started = start_thread(QStringLiteral("ovx-read-cards"), true, [hand, arrived]() mutable {
        try {
            hand->read = hand->job();
        } catch (...) {
            // A failed read still hands over an empty result. Without an arrival the load would
            // never end, and saves would stay blocked.
            hand->read = CardsRead{};
        }
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(arrived), Qt::QueuedConnection);
    });
    if (started)
        return;
    // No thread could be started, so the files are read here. The window waits for it, but the
    // load goes through the same steps to its end.
    quietly([&] { hand->read = hand->job(); });
    arrived();
}

void HalvaneApp::_cards_read(CardsRead read, std::function<void()> then)
{
    // Shared, because the slices run in later turns of the event loop, long after this call has
    // returned. It is made before the guarded step, so the next step has something to work on even
    // after an error.
    auto loaded = std::make_shared<LoadedCards>();
    quietly([&] {
        *loaded = _cards_store().take_read(std::move(read));
        _note_card_read(*loaded);
        _list_loaded_cards(*loaded, 0, 1);
    });
    // Stands outside the guarded step: even if taking the read fails, this call leads to the end
    // of the load.
    _list_card_slice(loaded, 1, std::move(then));
}

// Lists one slice per turn of the event loop and then calls itself. With 450 cards the first is
// already listed; the slices are 1 to 200, 201 to 400 and 401 to 449, and the call with from at
// 450 finishes the load.
void HalvaneApp::_list_card_slice(std::shared_ptr<LoadedCards> loaded, std::size_t from, std::function<void()> then)
{
    // The loading flag stays set on this way out, which keeps refusing saves of the partly filled
    // list.
    if (st_.tray.closing)
        return;  // the window goes: nothing more is listed, nothing saved
    const std::size_t n = loaded->cards.is_array() ? loaded->cards.size() : 0;
    if (from < n) {
        QPointer<HalvaneApp> self(this);
        // A delay of zero queues the work behind the events already waiting, so input and painting
        // get their turn between slices.
        QTimer::singleShot(0, this, [self, loaded, from, n, then = std::move(then)]() mutable {
            if (!self)
                return;
            run_guarded(QStringLiteral("_list_card_slice"), [&] {
                const std::size_t to = std::min(n, from + kListSlice);
                // An error inside a slice is held back here so that the chain goes on and reaches
                // the finish.
                quietly([&] { self->_list_loaded_cards(*loaded, from, to); });
                self->_list_card_slice(loaded, to, std::move(then));
            });
        });
        return;
    }
    // The order matters: the filter settles which card is shown, then painting is allowed again,
    // then the loading flag falls and a due save runs, and the follow-up comes last and sees a
    // finished load.
    _finish_card_list(loaded->status);
    if (detail_stack)
        detail_stack->setUpdatesEnabled(true);
    _end_card_load();
    if (then)
        then();
}

// Passes on the parameter caches of the given records, or of all current cards when none are
// given. Null records, and records whose cache is missing or not an object, are skipped.
void HalvaneApp::_feed_norm_cache(const std::optional<std::vector<const Json*>>& datas)
{
    quietly([&] {
        // Kept outside the branch so that the records outlive the pointers into them until the
        // call at the end returns.
        std::vector<model::CardRecordPtr> hold;
        std::vector<const Json*> recs;
        if (datas) {
            recs = *datas;
        } else {
            CardSnapshot snap = _card_snapshot(hold);
            recs = std::move(snap.records);
        }
        std::vector<const Json*> caches;
        for (const Json* r : recs)
            if (r && r->is_object())
                if (const Json& pc = model::CardView(*r).param_cache(); pc.is_object())
                    caches.push_back(&pc);
        normalize::set_card_caches(std::span<const Json* const>(caches));
    });
}

// ---- use records -------------------------------------------------------------

bool HalvaneApp::_used_busy() const
{
    return st_.run.queue.busy();
}

namespace {

const QString kUsedBusy = QStringLiteral("⚠ 运行/排队中不能重置或恢复记录，等跑完再操作");

}  // namespace

void HalvaneApp::_reset_all_used()
{
    if (!_confirm_danger(this, QStringLiteral("重置全部已用记录"), QStringLiteral("确定重置【全部】已用记录？"),
                         QStringLiteral("只恢复所有卡片的素材「次」数，不动已出排列和目录防重记录。\n"
                                        "重置后素材能继续用，但已经出过的排列不会重出。")))
        return;
    // Asked after the dialog, not before: a run may have started while the question was open.
    if (_used_busy()) {
        lbl_notice->setText(kUsedBusy);
        return;
    }
    mix::UsedStore& store = _used_store();
    // Counted before the reset, as the message tells how many records were cleared.
    const qsizetype n = store.used_all_paths().size();
    store.reset_used();
    // Writes an empty record set. A failure here is handled on its own, so the message and the
    // editors are still brought up to date.
    guarded(QStringLiteral("ov_used save"), [this] { _ov_used_store().save(Json::object()); });
    lbl_notice->setText(QStringLiteral("已重置全部素材次数（%1 条）✅ 已出排列保留，可点撤销恢复").arg(n));
    // Works on a copy of the list. Its guarded pointers turn null when an editor is destroyed, and
    // such entries are passed over.
    for (const QPointer<QWidget>& w : QList<QPointer<QWidget>>(st_.cards.card_widgets)) {
        CardEditorFace* face = card_face(w.data());
        if (!face)
            continue;
        face->face_refresh_used();
        quietly([face] { face->face_refresh_ov_labels(); });
    }
    _refresh_estimate(nullptr);
    if (btn_undo_all)
        btn_undo_all->setEnabled(true);
}

void HalvaneApp::_undo_all_used()
{
    mix::UsedStore& store = _used_store();
    store.undo_reset_used();
    // Here the count is taken after the undo, so it tells how many clips have a record again.
    lbl_notice->setText(QStringLiteral("已恢复全部已用记录（%1 个素材有记录）").arg(store.used_all_paths().size()));
    for (const QPointer<QWidget>& w : QList<QPointer<QWidget>>(st_.cards.card_widgets))
        if (CardEditorFace* face = card_face(w.data()))
            face->face_refresh_used();
    _refresh_estimate(nullptr);
}

void HalvaneApp::_clean_stale_used()
{
    if (_used_busy()) {
        lbl_notice->setText(kUsedBusy);
        return;
    }
    // Without every card in the list, every record would look stale.
    if (!st_.cards.cards_ready || _cards_store().load_trouble()) {
        lbl_notice->setText(QStringLiteral("卡片没有全部载入，不能清理旧记录"));
        return;
    }
    mix::UsedStore& store = _used_store();
    const QSet<QString> recorded = store.used_all_paths();
    if (recorded.isEmpty()) {
        lbl_notice->setText(QStringLiteral("没有已用记录可清理"));
        return;
    }
    // Every clip any card lists, whatever its track's switches and picks say.
    QSet<QString> keep;
    // Adds a card's clips to the set by their text. Tracks or clips of an unexpected shape are
    // skipped rather than treated as an error.
    auto take = [&keep](const Json& data) {
        const Json& tracks = model::CardView(data).tracks_value();
        if (!tracks.is_array())
            return;
        for (const Json& t : tracks) {
            const Json& clips = member(t, "clips");
            if (!clips.is_array())
                continue;
            for (const Json& c : clips)
                if (!is_empty(c))
                    keep.insert(str_of(c));
        }
    };
    const QList<CardListItem*> items = st_.list.items;
    for (CardListItem* item : items) {
        if (!item)
            continue;
        model::CardRecordPtr data;
        // An open editor may hold changes not yet in the stored record, so it is asked first.
        if (CardEditorFace* face = card_face(item->editor()))
            data = face->face_record();
        else
            data = item->pending_data();
        if (data && data->is_object())
            take(*data);
    }
    // With no list entries at all, the built editors are the remaining source of what is in use.
    if (items.isEmpty())
        for (const QPointer<QWidget>& w : QList<QPointer<QWidget>>(st_.cards.card_widgets))
            if (CardEditorFace* face = card_face(w.data()))
                if (const model::CardRecordPtr d = face->face_record())
                    take(*d);
    for (const Json& rec : st_.cards.unloaded)  // still in the cards file
        take(rec);
    // Fill clips come from the settings and need not appear in any card, so their records would
    // otherwise count as stale.
    for (const QString& c : st_.settings.fill_clips)
        keep.insert(c);

    QStringList stale;
    // Compared by exact text. With records for A, B and C, and B and D in use, A and C are stale;
    // D has no record and plays no part.
    for (const QString& p : recorded)
        if (!keep.contains(p))
            stale << p;
    if (stale.isEmpty()) {
        lbl_notice->setText(QStringLiteral("没有陈旧记录（所有记录都在用）"));
        return;
    }
    store.drop_used_paths(stale, true);
    for (const QPointer<QWidget>& w : QList<QPointer<QWidget>>(st_.cards.card_widgets))
        if (CardEditorFace* face = card_face(w.data()))
            face->face_refresh_used();
    if (btn_undo_all)
        btn_undo_all->setEnabled(true);
    lbl_notice->setText(QStringLiteral("已清理 %1 条陈旧记录（可点撤销恢复这次清掉的部分）").arg(stale.size()));
}

// ---- cache coverage ----------------------------------------------------------

// ---- idle parameter scans ------------------------------------------------------

void HalvaneApp::_idle_scan_arm()
{
    // Arming again is harmless: one repeating timer serves the whole window.
    if (st_.cards.idle_timer)
        return;
    quietly([this] {
        st_.cards.idle_timer = _make_timer(false, guarded_slot("_idle_scan_tick", [this] { _idle_scan_tick(); }));
        st_.cards.idle_timer->start(IDLE_SCAN_TICK);
    });
}

void HalvaneApp::_idle_scan_tick()
{
    quietly([this] {
        // A finished scan's save comes first, whether the operator is idle or not.
        if (st_.cards.idle->need_save.exchange(false))
            guarded(QStringLiteral("save_cards"), [this] { save_cards(); });
        if (st_.cards.idle->busy.load())
            return;
        // From here on each check gives way to something more urgent: recent work by the operator,
        // a running card or batch, or a scan that holds a slot.
        if (_wall_now() - st_.cards.user_touch_at < IDLE_SCAN_GAP)
            return;
        if (bool(st_.run.queue.running_card()) || st_.run.queue.batch_mode())
            return;
        if (st_.cards.slots.running() != 0)
            return;
        // One card per tick at most; the others wait for later ticks.
        if (model::CardRecordPtr card = _next_idle_card())
            _idle_scan_one(std::move(card));
    });
}

// Finds the first card that has tracks but no usable parameter cache. Null means there is nothing
// left to scan.
model::CardRecordPtr HalvaneApp::_next_idle_card()
{
    for (const model::CardRecordPtr& rec : _each_card_data()) {
        bool pick = false;
        // A card whose check throws keeps pick at false and is passed over, so one damaged record
        // does not stop the search for the rest.
        quietly([&] { pick = !is_empty(model::CardView(*rec).tracks_value()) && !data_cache_ok(*rec); });
        if (pick)
            return rec;
    }
    return nullptr;
}

// Compares addresses, not contents: two cards with equal data are still two cards, and a result
// must reach the one it was made for.
bool HalvaneApp::_card_listed(const Json* record)
{
    for (const model::CardRecordPtr& rec : _each_card_data())
        if (rec.get() == record)
            return true;
    return false;
}

void HalvaneApp::_idle_scan_one(model::CardRecordPtr card)
{
    // Held through a shared pointer, so the thread can still read the stop flag and clear the busy
    // flag after the window has been destroyed.
    std::shared_ptr<IdleScanFlags> flags = st_.cards.idle;
    // Raised before the thread starts, so that no tick can begin a second scan in between.
    flags->busy = true;
    // The thread analyses copies; the card itself changes only here, on the
    // UI thread, once the result is back.
    Json tracks = idle_track_list(*card);
    const model::CardView view(*card);
    const Json& own = view.param_cache();
    // A missing or damaged cache starts as an empty object, which the analysis can fill from
    // nothing.
    Json cache = own.is_object() ? own : Json::object();
    const QString product = textform::cp_left(view.product(), 20);
    std::function<Json(const Json&, const Json&)> analyze = card_seams.analyze;
    if (!analyze)
        analyze = [flags](const Json& t, const Json& c) {
            dedup::AnalyzeOptions opt;
            // Lets the analysis ask during its work whether it should give up, so closing need not
            // wait for a long scan.
            opt.should_stop = [flags] { return flags->stop.load(); };
            return dedup::analyze_card_params(t, c, opt).cache;
        };
    QPointer<HalvaneApp> self(this);
    // A weak pointer, so a running scan does not keep a removed card alive.
    std::weak_ptr<Json> target = card;
    auto work = [flags, tracks = std::move(tracks), cache = std::move(cache), product, analyze, self, target] {
        // Clears the busy flag on every way out of the work, an exception included; otherwise idle
        // scans would never start again.
        struct Done {
            IdleScanFlags& f;
            ~Done() { f.busy = false; }
        } done{*flags};
        Json updated;
        try {
            updated = analyze(tracks, cache);
        } catch (const dedup::AnalysisStopped&) {
            return;  // the window went: nobody takes the result
        }
        // Sent through the application object, because the window may already be gone when the
        // thread finishes. The window pointer is looked at only inside the posted step, on the UI
        // thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, target, flags, updated = std::move(updated)]() mutable {
                // The record can outlive its place in the list while something else still holds
                // it, so being alive is not enough: it must still be listed.
                const model::CardRecordPtr rec = target.lock();
                if (!self || !rec || !self->_card_listed(rec.get()))
                    return;  // the card was removed meanwhile: its result goes nowhere
                model::CardEdit(*rec).set_param_cache(std::move(updated));
                // Only marks the need; the next idle tick makes the save request.
                flags->need_save = true;
            },
            Qt::QueuedConnection);
        quietly([&] { ui_log(QStringLiteral("空闲补扫：") + product); });
    };
    if (!start_thread(QStringLiteral("ovx-idle-scan"), true, std::move(work)))
        flags->busy = false;  // no thread: the next idle tick may try again
}

// ---- delayed scans and scan slots ----------------------------------------------

void HalvaneApp::_schedule_param_scan(QWidget* card)
{
    // Stays false when the question fails, so a card that cannot be asked is scheduled rather than
    // forgotten. A card scanned within the gap is dropped here, not put off.
    bool recent = false;
    quietly([&] {
        if (CardEditorFace* face = card_face(card))
            recent = _wall_now() - face->face_last_scan() < SCAN_GAP_SEC;
    });
    if (recent)
        return;
    quietly([&] {
        // There is room for one waiting card: a newer request takes the place of an older one.
        st_.cards.pending_scan_card = card;
        if (!st_.cards.scan_delay_timer)
            st_.cards.scan_delay_timer =
                _make_timer(true, guarded_slot("_fire_pending_scan", [this] { _fire_pending_scan(); }));
        st_.cards.scan_delay_timer->start(SCAN_DELAY_MS);
    });
}

void HalvaneApp::_fire_pending_scan()
{
    quietly([this] {
        const QPointer<QWidget> card = st_.cards.pending_scan_card;
        if (card && _wall_now() - st_.cards.user_touch_at < SCAN_QUIET_SEC) {
            // The pending card stays set and the same timer is started again, so the scan keeps
            // moving back until the operator has been quiet long enough.
            st_.cards.scan_delay_timer->start(SCAN_REARM_MS);  // the operator is still at it
            return;
        }
        // Cleared before the scan starts, so a request made by the scan itself is not wiped out
        // afterwards.
        st_.cards.pending_scan_card = nullptr;
        CardEditorFace* face = card_face(card.data());
        if (!face)
            return;
        // Asked a second time because the card may have been scanned in some other way during the
        // delay.
        bool recent = false;
        quietly([&] { recent = _wall_now() - face->face_last_scan() < SCAN_GAP_SEC; });
        if (recent)
            return;
        face->face_start_scan();
    });
}

bool HalvaneApp::_param_slot_acquire(QWidget* card)
{
    return st_.cards.slots.acquire(card, _wall_now());
}

void HalvaneApp::_param_slot_drop()
{
    st_.cards.slots.drop();
}

// Giving a slot back returns the waiting cards that may start now, and each of them is started
// from here.
void HalvaneApp::_param_slot_release(QWidget* /*card*/)
{
    const QList<QPointer<QObject>> start = st_.cards.slots.release(_wall_now());
    for (const QPointer<QObject>& next : start) {
        quietly([&] {
            // Started in a later turn, so the scan that is just ending can finish its own call
            // first. The guarded pointer covers a card destroyed in between.
            _later(0, [next] {
                if (CardEditorFace* face = card_face(qobject_cast<QWidget*>(next.data())))
                    run_guarded(QStringLiteral("_start_param_scan_now"), [face] { face->face_start_scan_now(); });
            });
        });
    }
}

// ---- built editors -----------------------------------------------------------

QWidget* HalvaneApp::_ensure_card(CardListItem* item)
{
    // Editors are built on first need from the stored record. The filter is applied again
    // afterwards, as it has not yet seen the new editor. An item with neither editor nor record
    // gives null.
    if (!item->editor() && item->pending_data()) {
        _materialize(item);
        _apply_mode_filter();
    }
    return item->editor();
}

QWidget* HalvaneApp::_opening_page()
{
    // Built once and then kept in the stack, so later openings only have to show it.
    if (!_opening_pg) {
        auto* page = new QWidget(detail_stack);
        auto* lay = new QVBoxLayout(page);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addStretch(1);
        page->setObjectName(QStringLiteral("_opening_pg"));
        _opening_lbl = new QLabel(QStringLiteral("正在打开…"), page);
        _opening_lbl->setObjectName(QStringLiteral("_opening_lbl"));
        _opening_lbl->setAlignment(Qt::AlignCenter);
        _opening_lbl->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(th("text_gray")));
        lay->addWidget(_opening_lbl);
        lay->addStretch(1);
        _opening_pg = page;
        detail_stack->addWidget(page);
    }
    return _opening_pg;
}

// Drops built editors beyond the limit, leaving alone the one on show and any with work under way.
// If too many are busy, more than the limit stay until a later call.
void HalvaneApp::_trim_materialized_cards(QWidget* keep)
{
    struct Built {
        CardListItem* item;
        QPointer<QWidget> editor;
    };
    std::vector<Built> built;
    for (CardListItem* item : QList<CardListItem*>(st_.list.items))
        if (item && item->editor())
            built.push_back({item, item->editor()});
    if (int(built.size()) <= MATERIALIZED_CARD_LIMIT)
        return;
    // Without an editor named by the caller, the selected card is the one that must stay.
    QWidget* spare = keep ? keep : st_.list.selected_card.data();
    std::vector<TrimCandidate> facts;
    for (const Built& b : built) {
        QWidget* w = b.editor.data();
        CardEditorFace* face = card_face(w);
        // Dropping an editor in any of these states would pull it from under a run, a queued scan
        // or a locked batch.
        bool busy = w == spare || st_.run.queue.running_on(w) || st_.cards.slots.queued(w) ||
                    b.item->batch_locked() || (face && (face->face_scanning() || face->face_counting()));
        if (!busy && face) {
            try {
                busy = face->face_worker_running() || st_.run.queue.runs_on(w);
            } catch (...) {
                busy = true;  // a worker that cannot be asked may be running
            }
        }
        // Entered in the same order as the built list, so the indexes in the plan fit both.
        facts.push_back({busy, b.item->last_selected_at()});
    }
    const TrimPlan plan = plan_trim(facts, MATERIALIZED_CARD_LIMIT);
    int excess = plan.excess;
    // The count falls only after a successful drop. With two to drop and a first try that throws,
    // the loop goes on to the next candidates until two are gone or none are left.
    for (int i : plan.order) {
        if (excess <= 0)
            break;
        const Built& b = built[std::size_t(i)];
        try {
            _drop_editor(b.item, b.editor.data());
            --excess;
        } catch (const std::exception& e) {
            quietly([&] { ui_log(QStringLiteral("卡片控件回收失败：") + error_kind(e)); });
        }
    }
}

// Turns a built card back into a plain list entry. What the list still shows, and what a rebuild
// needs, is copied into the item first; only then is the editor detached and taken down.
void HalvaneApp::_drop_editor(CardListItem* item, QWidget* editor)
{
    CardEditorFace* face = card_face(editor);
    if (!face)
        throw std::logic_error("not a card editor");
    // The step most likely to throw comes first: if the values cannot be read, the item still has
    // its editor and nothing is lost.
    item->set_pending_data(face->face_params());
    item->set_cached_status(face->face_status_text());
    item->set_cached_status_color(face->face_status_color());
    item->set_enabled(item->pending_data() ? model::CardView(*item->pending_data()).enabled() : true);
    // From here on snapshots read the stored record instead of the editor, so the record must
    // already be in place.
    item->set_editor(nullptr);
    // Nothing the editor started may call back into the window while it goes.
    for (QWidget* child : editor->findChildren<QWidget*>())
        child->blockSignals(true);
    editor->blockSignals(true);
    for (QTimer* t : editor->findChildren<QTimer*>())
        t->stop();
    quietly([editor] { editor->disconnect(); });
    // An editor inside a scroll page sits in the stack through that page, so it is the page that
    // must be removed. Taking a widget out of the stack does not delete it, hence the separate
    // deletion.
    if (QWidget* page = face->face_scroll()) {
        if (detail_stack)
            detail_stack->removeWidget(page);
        page->hide();
        page->deleteLater();
    } else if (detail_stack) {
        detail_stack->removeWidget(editor);
    }
    editor->hide();
    // Deleted only when control is back in the event loop, so calls still running on the editor
    // can return.
    editor->deleteLater();
    // Done while the editor still exists: once it is destroyed, its guarded pointer would be null
    // and no longer match.
    st_.cards.card_widgets.removeAll(QPointer<QWidget>(editor));
    _forget_watch(editor);
}

// ---- thumbnails beside a batch --------------------------------------------------

void HalvaneApp::_gate_thumbs_on_batches()
{
    // From a batch's first report to its first output (or its end) the
    // preview's thumbnails wait: the batch's first outputs come first.
    struct Gate : QObject {
        using QObject::QObject;
        bool output_seen = false;
        // Releases the hold when the gate goes, so thumbnails are not left waiting after the
        // window closes in the middle of a batch.
        ~Gate() override { hold_thumbs_for_batch(false); }
    };
    // A child of the window and the context of all three connections, so they end together with
    // it.
    auto* g = new Gate(this);
    connect(&st_.run.queue, &RunQueue::worker_status, g, [g](const QueuedCardPtr&, const QString&) {
        // Once an output has been seen, later status reports must not hold the thumbnails again: a
        // status, progress 0, progress 1 and another status give hold, still held, released, still
        // released.
        if (!g->output_seen && !thumbs_held())
            hold_thumbs_for_batch(true);
    });
    connect(&st_.run.queue, &RunQueue::worker_progress, g, [g](const QueuedCardPtr&, long long done, long long) {
        if (done < 1 || g->output_seen)
            return;
        g->output_seen = true;
        hold_thumbs_for_batch(false);
    });
    connect(&st_.run.queue, &RunQueue::worker_ended, g, [g](const WorkerRunPtr&) {
        // Ready for the next worker, whose first status report may hold the thumbnails again. The
        // release also covers a worker that ended without any output.
        g->output_seen = false;
        hold_thumbs_for_batch(false);
    });
}

// ---- what a card editor asks of the window -----------------------------------

void HalvaneApp::_preview_card_anew(QWidget* editor)
{
    ResultGridPanel* g = _grid();
    // Only the selected card is on show; a change in another card needs no rebuild.
    if (!editor || st_.list.selected_card != editor || !g)
        return;
    // New rows may bring other clips, a new ad-review picture another top
    // layer: the grid rebuilds the card it shows.
    if (auto* card = dynamic_cast<PreviewCard*>(editor))
        g->refresh(card, true);
}

void HalvaneApp::_preview_card(QWidget* editor)
{
    // An editor that is not a PreviewCard reaches the grid as null.
    if (ResultGridPanel* g = _grid())
        g->refresh(dynamic_cast<PreviewCard*>(editor));
}

ResultGridPanel* HalvaneApp::_grid() const
{
    // Null when the panel does not exist or is of another type, which is why callers test the
    // result.
    return qobject_cast<ResultGridPanel*>(result_panel);
}


}  // namespace ovx
