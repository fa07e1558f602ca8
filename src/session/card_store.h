#pragma once
// The cards file and the parameter-cache file of the program folder: how a save
// pass turns the cards into the two texts, which texts reach a writer, the
// writers themselves and the reading back at start.
//
// halvane_cards.json holds the card records in list order, compact, without
// their signature cache (and without the editor's old layout keys, which
// nothing writes any more: DROP_CARD_FIELDS); param_cache.json holds
// {"<position>": {"src", "cache"}} for every card with a cache, so that a
// change of a card's settings does not rewrite the caches, which grow with the
// clips, and a scan result does not rewrite the cards.
//
// A save pass runs on the UI thread and produces finished texts; a file is
// written only when its text differs from the one last handed to a writer (or,
// before any, from what the file held when it was read), so ".bak" is the state
// before the last real change. Each write is one short daemon thread
// "ovx-save-cards" that takes the store's one file lock, skips itself when a
// newer order for the same file exists, copies the previous file to ".bak" and
// replaces the file atomically. A write that fails forgets its text, so the
// next pass writes again; until one reaches the file, the store says which
// file is behind the window, why and since when (save_trouble), for the
// window to say and for a close to ask about.
//
// Both files are read by the stores' one rule (common/stores.h): a damaged file
// is copied aside before anything may replace it, and one that cannot be read
// is never replaced (its writes are refused until it can be).
//
// The store outlives the window (process-wide instance, never destroyed), so a
// writer still running when the window goes has its store.

#include "common/json.h"
#include "common/stores.h"
#include "engine/model/card.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovx {

struct CardStorePaths {
    QString cards_file;  // halvane_cards.json
    QString cache_file;  // param_cache.json
    // The two files of the program folder.
    static CardStorePaths program();
    static CardStorePaths in_folder(const QString& dir);
};

// The wall clock of the store (names the copy of an unreadable cards file).
struct CardStoreClock {
    std::function<QDateTime()> now;
    static CardStoreClock system();
};

enum class CardFile { cards = 0, cache = 1 };

// Number of clip entries (items and extras) over all caches, and the summed
// file sizes the extras record: a change of either hands the caches to the
// normalisation's clip inspection.
struct CacheSig {
    long long entries = 0;
    long long bytes = 0;
    bool operator==(const CacheSig&) const = default;
};

// The records of one save pass in list order, and why a listed card could not
// be read (empty when every one could): a pass over an incomplete list writes
// no file.
struct CardSnapshot {
    std::vector<const Json*> records;
    QString problem;
};

// What a save pass did.
struct SavePass {
    bool ran = false;           // false: an empty list before loading ended
    bool cards_handed = false;  // a cards text went to a writer
    bool cache_handed = false;  // a parameter-cache text went to a writer
    bool fed = false;           // the caches were handed on (their signature changed)
};

// A file of the store whose last text did not reach it, and no later text
// has yet: what it holds on disk is older than what the window holds.
struct UnsavedFile {
    QString path;
    int err = 0;      // the failed write's errno; 0: refused or not known (see reason)
    QString reason;   // the failure in words ("[Errno 28] No space left on device", a refusal)
    QDateTime since;  // when the first text that did not reach it was handed over
};

// The store's files that are behind the window; both empty while every text
// handed over reached its file.
struct SaveTrouble {
    std::optional<UnsavedFile> cards;  // halvane_cards.json: the operator's cards
    std::optional<UnsavedFile> cache;  // param_cache.json: rebuilt by the next scans
    explicit operator bool() const { return cards || cache; }
};

// What reading the two files gave.
struct LoadedCards {
    // unreadable: the file exists but gave no list of cards (it cannot be read,
    // is no JSON, or holds another kind of value).
    enum class Status { missing, unreadable, ok };
    Status status = Status::missing;
    Json cards = Json::array();  // the records, caches merged back where they match
    // Why param_cache.json was ignored ("Kind('message')"); empty when it was
    // not (absent, or merged).
    QString cache_error;
    // Where a damaged cards file (unreadable, or with entries that are no
    // card) was copied aside; empty when not.
    QString set_aside;
};

// A read of both files not yet taken in by its store (see CardStore::read_job).
struct CardsRead {
    struct Seed {
        qsizetype size = -1;  // -1: none
        QByteArray digest;
    };
    LoadedCards loaded;
    bool trouble = false;
    // What each file held when read, when it is the form a save would write.
    std::optional<Seed> seeds[2];
};

class CardStore {
public:
    explicit CardStore(CardStorePaths paths, CardStoreClock clock = CardStoreClock::system());
    // Waits up to 5 s for this store's writers.
    ~CardStore();
    CardStore(const CardStore&) = delete;
    CardStore& operator=(const CardStore&) = delete;

    const CardStorePaths& paths() const;

    // ---- saving (UI thread) ----

    // One save pass over `snap`. `ready`: loading has ended, so an empty list
    // may be written. `feed` receives the records when their cache signature
    // changed (or could not be worked out); what it throws is dropped.
    SavePass save_pass(const CardSnapshot& snap, bool ready,
                       const std::function<void(const std::vector<const Json*>&)>& feed);

    // Starts a writer for one file's text; false when no thread could start
    // (the text is then forgotten, so the next pass hands it over again).
    bool write_bg(CardFile file, std::shared_ptr<const std::string> text);

    // Waits until every writer started so far has ended, at most `timeout` in
    // all; true when none is left.
    bool wait_writers(std::chrono::milliseconds timeout);
    // Writers started and not yet ended.
    int writers_running() const;
    // A text handed over did not reach its file and no newer text has been
    // handed over for that file since: a pass would write again.
    bool write_failed() const;
    // The files whose texts stopped reaching them: set by the first write
    // that fails, cleared by the next one that succeeds (a newer text still
    // on its way leaves it set). A spell is logged at its start, when its
    // cause changes and at its end, not at every try.
    SaveTrouble save_trouble() const;
    // `fn` runs on a writer thread each time save_trouble() changes (a spell
    // begins or ends, or its cause changes); one listener at a time, dropped
    // only by its owner. A listener is never called after drop returned.
    void listen_trouble(const void* owner, std::function<void()> fn);
    void drop_trouble_listener(const void* owner);

    // ---- reading (UI thread, at start) ----

    // Reads halvane_cards.json and merges param_cache.json into it. A cards file
    // that exists but cannot be parsed, is no list or holds entries that are no
    // card is copied aside first ("<cards file>.unreadable-<time>"), since a
    // later save may replace it; one that cannot be read at all is left alone
    // and no write replaces it until it can be read.
    LoadedCards read_cards();
    // The same read in two steps, so that the files can be read and parsed
    // off the UI thread: the job may run on any thread, also after the store
    // is gone (it holds what it needs of it); take_read then takes its
    // result in on the UI thread. No save pass may run in between.
    std::function<CardsRead()> read_job() const;
    LoadedCards take_read(CardsRead read);
    // The last read found a cards file that did not load whole (damaged or
    // unreadable): clean-ups that judge records by the cards must not run.
    bool load_trouble() const;

    // ---- the texts (no state) ----

    // The cards text: the records without their signature cache and the
    // dropped fields, compact, in order ("[]" for none).
    static std::string cards_text(const std::vector<const Json*>& records);
    // The parameter-cache text: a member per record with a non-null
    // signature cache, keyed by its position ("{}" for none).
    static std::string cache_text(const std::vector<const Json*>& records);
    // The signature of the records' caches (never throws: a value that does not
    // read adds nothing).
    static CacheSig cache_signature(const std::vector<const Json*>& records);

    // ---- for tests and the benchmark ----

    // Holds the file lock while the returned lock lives: writers queue on it.
    std::unique_lock<std::mutex> hold_file_lock();
    // Writes that reached their file, and orders skipped for a newer one.
    long long writes_done() const;
    long long writes_skipped() const;

    struct Shared;

private:
    // What a file held when read, as the text last handed over.
    void seed_memo(CardFile file, const CardsRead::Seed& seed);

    CardStorePaths paths_;
    CardStoreClock clock_;
    std::shared_ptr<Shared> sh_;
    // UI thread only: the texts last handed over and their order numbers, and
    // the cache signature last fed.
    std::shared_ptr<const std::string> memo_[2];
    long long memo_order_[2] = {0, 0};
    // What the file held when read, until a text is handed over: its size
    // and digest, not the bytes (a file of many cards is megabytes).
    using Seed = CardsRead::Seed;
    Seed seed_[2];
    bool same_as_seed(int i, const std::string& text) const;
    std::optional<CacheSig> fed_sig_;
    bool load_trouble_ = false;
};

// The store of the program folder, made at first use and never destroyed (a
// test that moves the program folder gets a store of its own for it).
CardStore& card_store();

// The keys a saved card record never carries besides its cache.
inline constexpr const char* DROP_CARD_FIELDS[] = {model::card_key::COLLAPSED, model::card_key::ARRANGE};

}  // namespace ovx
