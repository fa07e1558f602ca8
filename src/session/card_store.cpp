#include "session/card_store.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/model/card.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <map>

namespace ovx {

namespace {

const JsonStyle kCompact = JsonStyle::compact();

bool dropped_key(const std::string& k)
{
    if (model::CardView::is_cache_key(k))
        return true;
    for (const char* d : DROP_CARD_FIELDS)
        if (k == d)
            return true;
    return false;
}

// A record's source folder as the cache entries carry it: "" when missing,
// null or empty.
std::string src_text(const Json& rec)
{
    const Json& v = model::CardView(rec).src_dir_value();
    return is_empty(v) ? std::string() : u8(str_of(v));
}

// Copies the target's content and times to "<target>.bak"; failures are
// ignored (the replacement goes on without a fresh copy).
void copy_to_bak(const QString& target)
{
    const QFileInfo fi(target);
    if (!fi.exists())
        return;
    quietly([&] {
        const std::optional<QByteArray> bytes = read_file(target);
        if (!bytes)
            return;
        const QString bak = target + QStringLiteral(".bak");
        if (!atomic_write(bak, *bytes))
            return;
        QFile f(bak);
        if (f.open(QIODevice::ReadWrite)) {
            f.setFileTime(fi.fileTime(QFileDevice::FileAccessTime), QFileDevice::FileAccessTime);
            f.setFileTime(fi.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
        }
    });
}

// A text as a card's source folder and a cache entry's "src" are compared.
std::string card_src(const Json& card)
{
    const Json& v = model::CardView(card).src_dir_value();
    return json_truthy(v) ? u8(str_of(v)) : std::string();
}
std::string entry_src(const Json& entry)
{
    const Json& v = member(entry, "src");
    return v.is_null() ? std::string() : u8(str_of(v));
}

// Why the caches cannot be merged into these cards ("" when they can): the
// caches are no map, or the entry of a card is no map.
std::string cache_problem(const Json& cards, const Json& caches)
{
    if (json_truthy(caches) && !caches.is_object())
        return "the parameter caches are not a map";
    if (!cards.is_array() || !caches.is_object())
        return {};
    for (std::size_t pos = 0; pos < cards.size(); ++pos) {
        if (!cards[pos].is_object())
            continue;
        const auto it = caches.find(std::to_string(pos));
        if (it != caches.end() && json_truthy(*it) && !it->is_object())
            return "a parameter cache entry is not a map";
    }
    return {};
}

// The cards with their caches merged back by the rules of
// mix::merge_param_cache, the caches moved rather than copied (the files of
// many scanned cards hold tens of megabytes). Every entry is checked before
// anything moves, so a failure leaves both values as they were.
Json merge_caches_moving(Json& cards, Json& caches)
{
    if (const std::string problem = cache_problem(cards, caches); !problem.empty())
        throw ValueError(problem);
    Json out = Json::array();
    if (!cards.is_array())
        return out;
    std::vector<Json*> entries(cards.size(), nullptr);
    if (caches.is_object()) {
        for (std::size_t pos = 0; pos < cards.size(); ++pos) {
            if (!cards[pos].is_object())
                continue;
            const auto it = caches.find(std::to_string(pos));
            if (it == caches.end() || !json_truthy(*it))
                continue;
            entries[pos] = &*it;
        }
    }
    for (std::size_t pos = 0; pos < cards.size(); ++pos) {
        Json& card = cards[pos];
        if (!card.is_object())
            continue;
        if (Json* e = entries[pos]; e && entry_src(*e) == card_src(card)) {
            const auto c = e->find("cache");
            model::CardEdit(card).set_param_cache(c == e->end() ? Json() : std::move(*c));
        }
        out.push_back(std::move(card));
    }
    return out;
}

QString kind_repr(const QString& kind, const QString& message)
{
    return kind + QLatin1Char('(') + textform::repr(message) + QLatin1Char(')');
}

}  // namespace

// ---------------------------------------------------------------------------

CardStorePaths CardStorePaths::program()
{
    return {CARDS_FILE(), PARAM_CACHE_FILE()};
}

CardStorePaths CardStorePaths::in_folder(const QString& dir)
{
    const QDir d(dir);
    return {d.filePath(QLatin1String(store_name::CARDS)), d.filePath(QLatin1String(store_name::PARAM_CACHE))};
}

CardStoreClock CardStoreClock::system()
{
    return {[] { return QDateTime::currentDateTime(); }};
}

// What the writer threads share with the store; each writer holds its own
// reference, so a store that goes first leaves them nothing dangling.
struct CardStore::Shared {
    Shared(const CardStorePaths& p, const CardStoreClock& clock)
        : paths(p), cards_sf(p.cards_file, QStringLiteral("加载卡片"), clock.now),
          cache_sf(p.cache_file, QStringLiteral("加载卡片"), clock.now)
    {
    }
    CardStorePaths paths;
    // The load rule of each file; a file that cannot be read is not replaced.
    StoredFile cards_sf;
    StoredFile cache_sf;
    std::mutex file_lock;  // one file operation of this store at a time
    // Numbers of the last write order per file: the UI thread raises them,
    // writers compare theirs against them.
    std::atomic<long long> seq[2] = {0, 0};
    // The order whose write failed last, per file (0: none).
    std::atomic<long long> failed[2] = {0, 0};
    std::atomic<long long> done{0};
    std::atomic<long long> skipped{0};
    std::mutex run_mu;
    std::condition_variable run_cv;
    int running = 0;  // under run_mu
    // The spell of failed writes per file, and who hears of its changes.
    mutable std::mutex trouble_mu;
    std::optional<UnsavedFile> unsaved[2];  // under trouble_mu
    std::mutex listener_mu;
    const void* listener_owner = nullptr;  // under listener_mu
    std::function<void()> listener;        // under listener_mu

    // A write of file `i` ended: it reached `target`, or not for `why`.
    // `say`: a failed write is logged here (a refusal is said by the rule).
    void write_ended(int i, const QString& target, bool written, int err, const QString& why,
                     const QDateTime& handed, bool say);
};

void CardStore::Shared::write_ended(int i, const QString& target, bool written, int err, const QString& why,
                                    const QDateTime& handed, bool say)
{
    enum class Change { none, began, cause, ended } change = Change::none;
    {
        std::lock_guard lk(trouble_mu);
        std::optional<UnsavedFile>& u = unsaved[i];
        if (written) {
            if (u)
                change = Change::ended;
            u.reset();
        } else if (!u) {
            u = UnsavedFile{target, err, why, handed};
            change = Change::began;
        } else if (u->err != err || u->reason != why) {
            u->err = err;
            u->reason = why;
            change = Change::cause;
        }
    }
    if (change == Change::none)
        return;
    // The store tries again while a spell lasts: its start, a new cause and
    // its end are what the log keeps.
    const QString name = QFileInfo(target).fileName();
    if (say && change != Change::ended)
        warn_log(QStringLiteral("保存卡片"), name + QStringLiteral(" 写入失败（下次保存重写）：") + why);
    if (change == Change::ended)
        ui_log(QStringLiteral("[保存卡片] ") + name + QStringLiteral(" 又写进去了：之前没写进去的改动已补上"));
    std::lock_guard lk(listener_mu);
    if (listener)
        quietly([&] { listener(); });
}

CardStore::CardStore(CardStorePaths paths, CardStoreClock clock)
    : paths_(std::move(paths)), clock_(std::move(clock)), sh_(std::make_shared<Shared>(paths_, clock_))
{
}

CardStore::~CardStore()
{
    wait_writers(std::chrono::seconds(5));
}

const CardStorePaths& CardStore::paths() const
{
    return paths_;
}

// ---- texts ----------------------------------------------------------------

std::string CardStore::cards_text(const std::vector<const Json*>& records)
{
    std::string out;
    out += '[';
    bool first_rec = true;
    for (const Json* rec : records) {
        if (!rec || !rec->is_object())
            continue;
        if (!first_rec)
            out += ',';
        first_rec = false;
        out += '{';
        bool first = true;
        for (auto it = rec->begin(); it != rec->end(); ++it) {
            if (dropped_key(it.key()))
                continue;
            if (!first)
                out += ',';
            first = false;
            json_dump_string_to(out, it.key(), kCompact);
            out += ':';
            json_dump_to(out, it.value(), kCompact);
        }
        out += '}';
    }
    out += ']';
    return out;
}

std::string CardStore::cache_text(const std::vector<const Json*>& records)
{
    std::string out;
    out += '{';
    bool first = true;
    std::size_t pos = 0;
    for (const Json* rec : records) {
        const std::size_t here = pos++;
        if (!rec || !rec->is_object())
            continue;
        const Json& cache = model::CardView(*rec).param_cache();
        if (cache.is_null())
            continue;
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += std::to_string(here);
        out += "\":{\"src\":";
        json_dump_string_to(out, src_text(*rec), kCompact);
        out += ",\"cache\":";
        json_dump_to(out, cache, kCompact);
        out += '}';
    }
    out += '}';
    return out;
}

CacheSig CardStore::cache_signature(const std::vector<const Json*>& records)
{
    CacheSig sig;
    for (const Json* rec : records) {
        if (!rec || !rec->is_object())
            continue;
        const Json& pc = model::CardView(*rec).param_cache();
        if (!pc.is_object())
            continue;
        const Json& items = member(pc, "items");
        if (items.is_object() || items.is_array())
            sig.entries += static_cast<long long>(items.size());
        const Json& extra = member(pc, "extra");
        if (!extra.is_object())
            continue;
        sig.entries += static_cast<long long>(extra.size());
        for (const Json& e : extra) {
            // [bit rate, first frame is key, mtime, size, avg fps, duration]
            if (e.is_array() && e.size() > 3)
                sig.bytes += int_of(e[3]).value_or(0);
        }
    }
    return sig;
}

// ---- saving ---------------------------------------------------------------

SavePass CardStore::save_pass(const CardSnapshot& snap, bool ready,
                              const std::function<void(const std::vector<const Json*>&)>& feed)
{
    SavePass out;
    if (snap.records.empty() && !ready)
        return out;
    out.ran = true;
    if (!snap.problem.isEmpty()) {
        // Writing the list without the card that could not be read would drop
        // it from the file; the file on disk keeps it until a pass succeeds.
        warn_log(QStringLiteral("保存卡片"), QStringLiteral("本次不写卡片文件：") + snap.problem);
    } else {
        for (CardFile f : {CardFile::cards, CardFile::cache}) {
            const int i = int(f);
            if (memo_[i] && sh_->failed[i].load() == memo_order_[i])
                memo_[i].reset();  // its write failed: hand the text over again
            auto text = std::make_shared<const std::string>(f == CardFile::cards ? cards_text(snap.records)
                                                                                 : cache_text(snap.records));
            if (memo_[i] ? *memo_[i] == *text : same_as_seed(i, *text))
                continue;
            write_bg(f, std::move(text));
            (f == CardFile::cards ? out.cards_handed : out.cache_handed) = true;
        }
    }
    bool hand_on = true;
    quietly([&] {
        const CacheSig sig = cache_signature(snap.records);
        hand_on = !fed_sig_ || *fed_sig_ != sig;
        fed_sig_ = sig;
    });
    if (hand_on && feed) {
        out.fed = true;
        quietly([&] { feed(snap.records); });
    }
    return out;
}

bool CardStore::write_bg(CardFile file, std::shared_ptr<const std::string> text)
{
    const int i = int(file);
    const long long n = sh_->seq[i].fetch_add(1) + 1;
    memo_[i] = text;
    memo_order_[i] = n;
    seed_[i] = Seed{};
    const QString target = file == CardFile::cards ? paths_.cards_file : paths_.cache_file;
    {
        std::lock_guard lk(sh_->run_mu);
        ++sh_->running;
    }
    std::shared_ptr<Shared> sh = sh_;
    const QDateTime handed = clock_.now ? clock_.now() : QDateTime::currentDateTime();
    auto work = [sh, i, n, text, target, handed] {
        struct Ended {
            Shared& s;
            ~Ended()
            {
                std::lock_guard lk(s.run_mu);
                --s.running;
                s.run_cv.notify_all();
            }
        } ended{*sh};
        QString error;
        int err = 0;
        bool written = false;
        bool refused = false;
        {
            std::lock_guard lk(sh->file_lock);
            if (n != sh->seq[i].load()) {
                sh->skipped.fetch_add(1);  // a newer text for this file is on its way
                return;
            }
            StoredFile& sf = i == int(CardFile::cards) ? sh->cards_sf : sh->cache_sf;
            if (!sf.may_replace(&error)) {
                refused = true;  // said by the rule; tried again by the next pass
            } else {
                copy_to_bak(target);
                written = atomic_write(target, QByteArray::fromRawData(text->data(), qsizetype(text->size())), &error,
                                       -1, &err);
            }
            if (written)
                sh->done.fetch_add(1);
            else
                sh->failed[i].store(n);
        }
        sh->write_ended(i, target, written, refused ? 0 : err, error, handed, !refused);
    };
    if (start_thread(QStringLiteral("ovx-save-cards"), true, std::move(work)))
        return true;
    {
        std::lock_guard lk(sh_->run_mu);
        --sh_->running;
        sh_->run_cv.notify_all();
    }
    memo_[i].reset();
    return false;
}

bool CardStore::wait_writers(std::chrono::milliseconds timeout)
{
    std::unique_lock lk(sh_->run_mu);
    return sh_->run_cv.wait_for(lk, timeout, [this] { return sh_->running == 0; });
}

int CardStore::writers_running() const
{
    std::lock_guard lk(sh_->run_mu);
    return sh_->running;
}

bool CardStore::write_failed() const
{
    for (int i = 0; i < 2; ++i)
        if (memo_[i] && memo_order_[i] != 0 && sh_->failed[i].load() == memo_order_[i])
            return true;
    return false;
}

SaveTrouble CardStore::save_trouble() const
{
    std::lock_guard lk(sh_->trouble_mu);
    return SaveTrouble{sh_->unsaved[int(CardFile::cards)], sh_->unsaved[int(CardFile::cache)]};
}

void CardStore::listen_trouble(const void* owner, std::function<void()> fn)
{
    std::lock_guard lk(sh_->listener_mu);
    sh_->listener_owner = owner;
    sh_->listener = std::move(fn);
}

void CardStore::drop_trouble_listener(const void* owner)
{
    std::lock_guard lk(sh_->listener_mu);
    if (sh_->listener_owner != owner)
        return;
    sh_->listener_owner = nullptr;
    sh_->listener = nullptr;
}

std::unique_lock<std::mutex> CardStore::hold_file_lock()
{
    return std::unique_lock<std::mutex>(sh_->file_lock);
}

long long CardStore::writes_done() const
{
    return sh_->done.load();
}

long long CardStore::writes_skipped() const
{
    return sh_->skipped.load();
}

// ---- reading --------------------------------------------------------------

namespace {

// A file's size and digest as the store compares a text with it; a
// byte-order mark is no content, so the same cards save as the same text.
CardsRead::Seed seed_of(const QByteArray& bytes)
{
    const qsizetype skip = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(QByteArrayView(bytes).sliced(skip));
    return CardsRead::Seed{bytes.size() - skip, h.result()};
}

CardsRead read_both(CardStore::Shared& sh, const CardStorePaths& paths);

}  // namespace

LoadedCards CardStore::read_cards()
{
    return take_read(read_both(*sh_, paths_));
}

std::function<CardsRead()> CardStore::read_job() const
{
    return [sh = sh_, paths = paths_] { return read_both(*sh, paths); };
}

LoadedCards CardStore::take_read(CardsRead read)
{
    load_trouble_ = read.trouble;
    for (CardFile f : {CardFile::cards, CardFile::cache})
        if (const auto& seed = read.seeds[int(f)])
            seed_memo(f, *seed);
    return std::move(read.loaded);
}

namespace {

CardsRead read_both(CardStore::Shared& sh, const CardStorePaths& paths)
{
    CardsRead out;
    LoadedCards& r = out.loaded;
    std::optional<Json> parsed;
    QByteArray cards_bytes;
    const StoredLoad got = sh.cards_sf.load([&](const QByteArray& b) {
        parsed = json_parse(b);
        if (!parsed || !parsed->is_array()) {
            parsed.reset();
            return Taken::none;
        }
        cards_bytes = b;
        for (const Json& c : *parsed)
            if (!c.is_object())
                return Taken::part;  // left out of the list, so of the next save
        return Taken::all;
    });
    out.trouble = got.trouble();
    r.set_aside = got.set_aside;
    if (got.kind == StoredLoad::Kind::missing)
        return out;
    if (!parsed) {
        r.status = LoadedCards::Status::unreadable;
        return out;
    }
    r.status = LoadedCards::Status::ok;
    Json cards = std::move(*parsed);
    // The file holds what these cards give: saving them unchanged writes nothing.
    if (got.kind == StoredLoad::Kind::ok)
        out.seeds[int(CardFile::cards)] = seed_of(cards_bytes);
    cards_bytes.clear();

    std::optional<Json> caches;
    QByteArray cache_bytes;
    const StoredLoad cg = sh.cache_sf.load([&](const QByteArray& b) {
        std::optional<Json> v = json_parse(b);
        if (!v) {
            r.cache_error = kind_repr(QStringLiteral("ParseError"),
                                      QFileInfo(paths.cache_file).fileName() + QStringLiteral(" 不是 JSON"));
            return Taken::none;
        }
        if (const std::string problem = cache_problem(cards, *v); !problem.empty()) {
            r.cache_error = kind_repr(QStringLiteral("ValueError"), QString::fromStdString(problem));
            return Taken::none;
        }
        caches = std::move(v);
        cache_bytes = b;
        return Taken::all;
    });
    if (cg.unreadable())
        r.cache_error =
            kind_repr(QStringLiteral("ReadError"), QFileInfo(paths.cache_file).fileName() + QStringLiteral(" 读不了"));
    try {
        Json none = Json::object();
        cards = merge_caches_moving(cards, caches ? *caches : none);
        if (caches && cg.kind == StoredLoad::Kind::ok)
            out.seeds[int(CardFile::cache)] = seed_of(cache_bytes);
    } catch (const ValueError& e) {
        r.cache_error = kind_repr(QStringLiteral("ValueError"), QString::fromUtf8(e.what()));
        Json none = Json::object();
        cards = merge_caches_moving(cards, none);
    }
    r.cards = std::move(cards);
    return out;
}

}  // namespace

bool CardStore::load_trouble() const
{
    return load_trouble_;
}

void CardStore::seed_memo(CardFile file, const CardsRead::Seed& seed)
{
    const int i = int(file);
    seed_[i] = seed;
    memo_[i].reset();
    memo_order_[i] = 0;
}

bool CardStore::same_as_seed(int i, const std::string& text) const
{
    const Seed& s = seed_[i];
    if (s.size < 0 || qsizetype(text.size()) != s.size)
        return false;
    return QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha1) ==
           s.digest;
}

// ---------------------------------------------------------------------------

CardStore& card_store()
{
    // Never destroyed, the map and its lock included: writer threads may still
    // run while static objects go, and a map destroyed at exit would leave its
    // stores reachable from nowhere.
    static std::mutex& mu = *new std::mutex;
    static std::map<QString, CardStore*>& stores = *new std::map<QString, CardStore*>;
    const CardStorePaths paths = CardStorePaths::program();
    std::lock_guard lk(mu);
    CardStore*& s = stores[paths.cards_file];
    if (!s)
        s = new CardStore(paths);
    return *s;
}

}  // namespace ovx
