// The use-count store: its state, mix_used.json, and the background saver.
#include "engine/mix_engine/stores/used_store.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/store_clock.h"
#include "engine/mix_engine/stores/used_store_impl.h"
#include "platform/instance_lock.h"
#include "platform/outside_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace ovx::mix {

using namespace used;

namespace {

// Keeps the store alive for the thread that runs inside it.
class LiveScope {
public:
    explicit LiveScope(UsedStore::Impl& d) : d_(d) {}
    ~LiveScope()
    {
        std::lock_guard lk(d_.life_mu);
        --d_.live;
        d_.life_cv.notify_all();
    }

private:
    UsedStore::Impl& d_;
};

// A state copy for a writer: it shares the record maps, so it is made, and
// let go, under the lock.
std::vector<FlatPtr> pointers_of(State&& s)
{
    std::vector<FlatPtr> out;
    collect(out, std::move(s.scopes));
    out.push_back(std::move(s.legacy));
    return out;
}

// The file's own "_date" names its archive: only letters, digits, "-" and "_"
// pass, so that an edited date cannot point the copy at another folder.
QString name_part(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')))
            c = QLatin1Char('_');
    return out;
}

// An older-form file is kept once, byte for byte (from what the load read)
// with its times, before the next write turns it into the current form.
void archive_older_form(const QString& archive, const QByteArray& bytes, const QDateTime& modified,
                        const QDateTime& accessed)
{
    QFile out(archive);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;  // made already (never overwritten), or no room or access: the load goes on
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        out.remove();
        return;
    }
    out.setFileTime(modified, QFileDevice::FileModificationTime);
    out.setFileTime(accessed, QFileDevice::FileAccessTime);
}

// The counts of a day the clock has not reached yet (a clock set back further
// than LATER_DAY_GRACE days) wait beside mix_used.json for their day, so that
// the saves of the clock's day do not take them away.
const QString kKeptPrefix = QString::fromLatin1(store_name::USED_KEPT_PREFIX);

QString kept_path(const QString& used_file, const QString& day)
{
    return QFileInfo(used_file).absolutePath() + QLatin1Char('/') + kKeptPrefix + day + QStringLiteral(".json");
}

// The canonical ISO text of a day, or "" when `text` is none.
QString iso_day(const std::string& text)
{
    const QDate d = QDate::fromString(qs(text), Qt::ISODate);
    return d.isValid() && d.toString(Qt::ISODate) == qs(text) ? qs(text) : QString();
}

// Keeps the file's bytes for their day (replacing an older copy of that day).
void keep_for_its_day(const QString& kept, const QByteArray& bytes)
{
    if (const std::optional<QByteArray> have = read_file(kept); have && *have == bytes)
        return;
    QString why;
    if (!atomic_write(kept, bytes, &why))
        warn_log(kWhere, QStringLiteral("使用次数另存失败（%1，保持原样；时间调回后这一天的次数会少算）：%2").arg(why, kept));
}

// Kept counts of the days before `day`: no clock that reads `day` counts them again.
void drop_past_kept(const QString& used_file, const QString& day)
{
    const QDir dir(QFileInfo(used_file).absolutePath());
    for (const QString& name : dir.entryList({kKeptPrefix + QStringLiteral("*.json")}, QDir::Files | QDir::Hidden)) {
        const QString middle = name.mid(kKeptPrefix.size(), name.size() - kKeptPrefix.size() - 5);
        if (!iso_day(middle.toStdString()).isEmpty() && middle < day)
            QFile::remove(dir.filePath(name));
    }
}

}  // namespace

bool later_day_counts(const std::string& stored, const std::string& today)
{
    const QDate s = QDate::fromString(qs(stored), Qt::ISODate);
    const QDate t = QDate::fromString(qs(today), Qt::ISODate);
    return s.isValid() && t.isValid() && s > t && t.daysTo(s) <= LATER_DAY_GRACE;
}

// ---------------------------------------------------------------------------
// Event and lock

void UsedEvent::set()
{
    std::lock_guard lk(mu_);
    set_ = true;
    cv_.notify_all();
}
void UsedEvent::clear()
{
    std::lock_guard lk(mu_);
    set_ = false;
}
bool UsedEvent::is_set()
{
    std::lock_guard lk(mu_);
    return set_;
}
bool UsedEvent::wait_for(double seconds)
{
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return set_; });
}

UsedLock::UsedLock(UsedStore::Impl& d) : d_(d)
{
    d_.mu.lock();
    if (d_.depth++ == 0)
        d_.held_since = std::chrono::steady_clock::now();
}
UsedLock::~UsedLock()
{
    unlock();
}
void UsedLock::unlock()
{
    if (!held_)
        return;
    held_ = false;
    std::vector<std::function<void()>> after;
    if (--d_.depth == 0) {
        after.swap(d_.after_unlock);
        const long long ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - d_.held_since)
                .count();
        if (ns > d_.longest_hold_ns.load(std::memory_order_relaxed))
            d_.longest_hold_ns.store(ns, std::memory_order_relaxed);
    }
    d_.mu.unlock();
    for (const auto& f : after)
        f();
}

// ---------------------------------------------------------------------------
// State

std::string UsedStore::Impl::today() const
{
    return clock.today().toString(Qt::ISODate).toStdString();
}

void UsedStore::Impl::warn_locked(const QString& text)
{
    after_unlock.push_back([text] { warn_log(kWhere, text); });
}

std::optional<UsedFileSig> UsedStore::Impl::_used_sig() const
{
    struct stat st {};
    if (::stat(QFile::encodeName(paths.used_file).constData(), &st) != 0)
        return std::nullopt;
    return UsedFileSig{qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, qint64(st.st_size),
                       qint64(st.st_ino)};
}

State UsedStore::Impl::_used_load_disk(const std::string& day, long long* dropped)
{
    State st;
    st.date = day;
    const QFileInfo info(paths.used_file);
    long long bad = 0;
    bool took = false;  // the file holds today's counts (or a day's just after today)
    used_sf.load([&](const QByteArray& bytes) {
        const auto parsed = json_parse(bytes);
        if (!parsed || !parsed->is_object())
            return Taken::none;
        const Json& obj = *parsed;
        const Json& d = member(obj, "_date");
        const std::string date_text = json_truthy(d) ? (d.is_string() ? d.get<std::string>() : u8(str_of(d))) : "";
        // Counts of a day just after today are today's as well: a clock set
        // back must not forget them, nor the next save write them away.
        const bool current = date_text == day || later_day_counts(date_text, day);
        took = current;
        if (current && date_text != day) {
            st.date = date_text;
            after_unlock.push_back([today = qs(day), later = qs(date_text), file = paths.used_file] {
                note_clock_behind(kWhere, QDate::fromString(today, Qt::ISODate), QDate::fromString(later, Qt::ISODate),
                                  file);
            });
        } else if (!current && date_text > day && !iso_day(date_text).isEmpty()) {
            warn_locked(QStringLiteral("电脑日期 %1 比使用次数的日期 %2 早了好几天：按新的一天重新计数（%3）")
                            .arg(qs(day), qs(date_text), paths.used_file));
            // That day's counts wait for it: the clock's day is saved over the file.
            after_unlock.push_back([kept = kept_path(paths.used_file, qs(date_text)), data = bytes] {
                keep_for_its_day(kept, data);
            });
        }
        if (obj.contains("scopes") || obj.contains("legacy")) {
            if (current) {
                for (const char* part : {"scopes", "legacy"})
                    if (obj.contains(part) && !obj[part].is_object())
                        ++bad;  // a part of the wrong kind holds records the next save would not keep
                st.scopes = scopes_from_json(member(obj, "scopes"), &bad);
                st.legacy = std::make_shared<Flat>(flat_from_json(member(obj, "legacy"), true, &bad));
            }
        } else {
            const QString archive = info.absolutePath() + QStringLiteral("/mix_used_legacy_") +
                                    (date_text.empty() ? QStringLiteral("nodate") : name_part(qs(date_text))) +
                                    QStringLiteral(".json");
            if (!QFileInfo::exists(archive))
                after_unlock.push_back([archive, data = bytes, m = info.lastModified(), a = info.lastRead()] {
                    archive_older_form(archive, data, m, a);
                });
            if (current)
                st.legacy = std::make_shared<Flat>(flat_from_json(obj, true, &bad));
        }
        return bad > 0 ? Taken::part : Taken::all;
    });
    if (!took) {
        // Today's counts kept aside while the clock read an earlier day.
        const platform::OutsideRead kept = platform::read_outside(kept_path(paths.used_file, qs(day)), 1LL << 30);
        const std::optional<Json> obj = kept.ok() ? json_parse(kept.bytes) : std::nullopt;
        if (obj && obj->is_object() && text_or_empty(member(*obj, "_date")) == qs(day)) {
            if (obj->contains("scopes") || obj->contains("legacy")) {
                st.scopes = scopes_from_json(member(*obj, "scopes"), &bad);
                st.legacy = std::make_shared<Flat>(flat_from_json(member(*obj, "legacy"), true, &bad));
            } else {
                st.legacy = std::make_shared<Flat>(flat_from_json(*obj, true, &bad));
            }
        }
    }
    if (dropped)
        *dropped += bad;
    return st;
}

State& UsedStore::Impl::_used_state_locked()
{
    const std::string day = today();
    long long dropped = 0;
    if (!val || date != day) {
        after_unlock.push_back([file = paths.used_file, d = qs(day)] { quietly([&] { drop_past_kept(file, d); }); });
        key = _used_sig();
        val = _used_load_disk(day, &dropped);
        date = day;
        dirty = false;
        base = *val;
    } else if (!dirty && !running) {
        // (While a saver is at work its write lays the state over any outside
        // change; taking the file now would lose what it is writing.)
        const auto now_sig = _used_sig();
        if (now_sig != key) {  // changed by someone else since we loaded or wrote it
            val = _used_load_disk(day, &dropped);
            key = now_sig;
            dirty = false;
            base = *val;
        }
    }
    if (dropped > 0)
        warn_locked(QStringLiteral("忽略无法读取的使用记录 %1 条: %2").arg(dropped).arg(paths.used_file));
    return *val;
}

void UsedStore::Impl::_used_touch_locked()
{
    dirty = true;
    saved.clear();
}

// ---------------------------------------------------------------------------
// Writing mix_used.json

bool UsedStore::Impl::write_state(State& s, QString* error, bool merge, std::optional<UsedFileSig>* sig, int* err_no)
{
    // Saves of this folder by other processes wait here, so the look at the
    // file and its replacement are one step.
    std::optional<platform::FlockGuard> folder;
    if (merge) {
        folder.emplace(QFileInfo(paths.used_file).absolutePath());
        const auto now_sig = _used_sig();
        // File times move in coarse steps: a replacement of the same size
        // within one may keep the stamp, so a recent file is compared by its
        // bytes with what this store wrote.
        bool changed = false;
        if (now_sig) {
            std::optional<UsedFileSig> known;
            {
                UsedLock lk(*this);
                known = key;
            }
            const qint64 age_ns = QDateTime::currentMSecsSinceEpoch() * 1000000LL - now_sig->mtime_ns;
            changed = now_sig != known || (age_ns < 2000000000LL && !used_sf.holds_on_disk());
        }
        std::vector<FlatPtr> grave;
        UsedLock lk(*this);
        if (changed) {
            long long dropped = 0;
            State disk = _used_load_disk(s.date.empty() ? today() : s.date, &dropped);
            rebase_locked(s, std::move(disk));
            key = now_sig;
        }
    }
    Json out(Json::value_t::object);
    append_member(out, "scopes", scopes_json(s.scopes, true));
    append_member(out, "legacy", s.legacy ? flat_json(*s.legacy) : Json::object());
    append_member(out, "_date", s.date.empty() ? today() : s.date);
    const StoredFile::Saved saved = used_sf.save(json_dump_bytes(out, JsonStyle::pretty(1)), error, -1, err_no);
    const bool ok = saved == StoredFile::Saved::written || saved == StoredFile::Saved::unchanged;
    if (saved == StoredFile::Saved::written)
        writes.fetch_add(1, std::memory_order_relaxed);
    if (ok)  // the day's counts kept aside are in the file now
        if (const QString kept = kept_path(paths.used_file, qs(s.date.empty() ? today() : s.date));
            !platform::no_file_at(kept))
            ::unlink(QFile::encodeName(kept).constData());
    if (ok && sig)
        *sig = _used_sig();
    return ok;
}

void UsedStore::Impl::rebase_locked(State& payload, State disk)
{
    // Another process's records as the file now holds them, with this store's
    // own changes since it last read or wrote the file laid over them.
    State p = disk;
    apply_changes(p, base, payload);
    State v = disk;
    if (val)
        apply_changes(v, base, *val);
    std::vector<FlatPtr> grave;
    release_into(grave, pointers_of(std::move(payload)));
    payload = std::move(p);
    if (val) {
        release_into(grave, pointers_of(std::move(*val)));
        *val = std::move(v);
    }
    release_into(grave, pointers_of(std::move(base)));
    base = std::move(disk);
}

bool UsedStore::Impl::start_writer(const QString& name, std::function<void()> body)
{
    {
        std::lock_guard lk(life_mu);
        ++live;
    }
    if (start_thread(name, true, [this, body = std::move(body)] {
            LiveScope scope(*this);
            body();
        }))
        return true;
    std::lock_guard lk(life_mu);
    --live;
    life_cv.notify_all();
    return false;
}

void UsedStore::Impl::hurry_saver()
{
    {
        std::lock_guard lk(delay_mu);
        hurry = true;
    }
    delay_cv.notify_all();
}

void UsedStore::Impl::_used_schedule_locked()
{
    if (running) {
        hurry_saver();  // a saver still waiting to start goes now
        return;
    }
    running = true;
    if (!start_writer(QStringLiteral("used-saver"), [this] { _used_save_loop(); }))
        running = false;  // changes stay pending: the next schedule or flush tries again
}

void UsedStore::Impl::_used_schedule_within_locked(double seconds)
{
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::max(seconds, 0.0)));
    if (running) {
        // The saver at work takes the change on its next pass; one still
        // waiting goes no later than this ask wants (the end of a batch asks
        // for at once and waits for the write).
        bool sooner = false;
        {
            std::lock_guard lk(delay_mu);
            if (until < save_by) {
                save_by = until;
                sooner = true;
            }
        }
        if (sooner)
            delay_cv.notify_all();
        return;
    }
    running = true;
    {
        std::lock_guard lk(delay_mu);
        hurry = false;
        save_by = until;
    }
    if (!start_writer(QStringLiteral("used-saver"), [this] {
            {
                std::unique_lock lk(delay_mu);
                while (!hurry && std::chrono::steady_clock::now() < save_by)
                    delay_cv.wait_until(lk, save_by);
            }
            _used_save_loop();
        }))
        running = false;
}

void UsedStore::Impl::_used_save_loop()
{
    State payload;  // the copy being written; it shares record maps with the live state
    try {
        for (;;) {
            {
                std::vector<FlatPtr> grave;
                UsedLock lk(*this);
                release_into(grave, pointers_of(std::move(payload)));
                if (!dirty) {
                    running = false;
                    saved.set();
                    break;
                }
                if (val) {
                    payload = *val;
                } else {
                    payload = State();
                    payload.date = today();
                }
                dirty = false;
            }
            QString error;
            std::optional<UsedFileSig> sig;
            int err_no = 0;
            const bool ok = write_state(payload, &error, true, &sig, &err_no);
            std::vector<FlatPtr> grave;
            UsedLock lk(*this);
            if (ok) {
                key = sig;  // our own write is no outside change
                release_into(grave, pointers_of(std::move(base)));
                base = payload;  // what the file holds now
                save_failing = false;
                save_error = {0, QString()};
                continue;
            }
            // The changes stay pending; a later schedule or flush tries again.
            release_into(grave, pointers_of(std::move(payload)));
            dirty = true;
            running = false;
            saved.set();
            if (!save_failing)
                warn_locked(QStringLiteral("保存失败 %1: %2").arg(paths.used_file, error));
            save_failing = true;
            save_error = {err_no, error};
            break;
        }
    } catch (...) {
        // Whatever went wrong, the next schedule must be able to start a saver.
        std::vector<FlatPtr> grave;
        UsedLock lk(*this);
        release_into(grave, pointers_of(std::move(payload)));
        dirty = true;
        running = false;
        saved.set();
        lk.unlock();
        throw;  // reported by the thread's guard
    }
}

// ---------------------------------------------------------------------------
// The store's face

UsedStorePaths UsedStorePaths::in_folder(const QString& folder)
{
    const QDir d(folder);
    return {d.filePath(QLatin1String(store_name::USED)), d.filePath(QLatin1String(store_name::USED_CARD_BACKUP)),
            d.filePath(QLatin1String(store_name::USED_UNDO))};
}

UsedClock UsedClock::system()
{
    // Every access of the store asks for the day, under its lock: the local
    // date is worked out once and then only compared with the next midnight.
    struct Day {
        std::mutex mu;
        QDate date;
        qint64 until_ms = 0;  // the next local midnight, ms since the epoch
    };
    auto day = std::make_shared<Day>();
    return {[day] {
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                std::lock_guard lk(day->mu);
                if (now >= day->until_ms || now < day->until_ms - 90000000) {  // a new day, or the clock went back
                    const QDateTime local = QDateTime::currentDateTime();
                    day->date = local.date();
                    day->until_ms = QDateTime(day->date.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
                }
                return day->date;
            },
            [] { return used_wall_now(); }};
}

UsedStore::Impl::Impl(UsedStorePaths p, UsedClock c)
    : paths(std::move(p)), clock(std::move(c)),
      used_sf(paths.used_file, kWhere, [now = clock.now] { return QDateTime::fromMSecsSinceEpoch(qint64(now() * 1000.0)); }),
      card_bak_sf(paths.card_bak, kWhere, [now = clock.now] { return QDateTime::fromMSecsSinceEpoch(qint64(now() * 1000.0)); }),
      undo_sf(paths.undo, kWhere, [now = clock.now] { return QDateTime::fromMSecsSinceEpoch(qint64(now() * 1000.0)); })
{
}

UsedStore::UsedStore(UsedStorePaths paths, UsedClock clock) : d_(std::make_unique<Impl>(std::move(paths), std::move(clock)))
{
}

UsedStore::~UsedStore()
{
    // The writers run on daemon threads that use this object: let them finish,
    // a saver still waiting to start included.
    d_->hurry_saver();
    std::unique_lock lk(d_->life_mu);
    d_->life_cv.wait_for(lk, std::chrono::seconds(30), [&] { return d_->live == 0; });
}

const UsedStorePaths& UsedStore::paths() const
{
    return d_->paths;
}

QString UsedStore::_used_today() const
{
    return qs(d_->today());
}

std::optional<UsedFileSig> UsedStore::_used_sig() const
{
    return d_->_used_sig();
}

Json UsedStore::_read_used_raw()
{
    State s;  // shares the record maps: taken and let go under the lock
    {
        UsedLock lk(*d_);
        s = d_->_used_state_locked();
    }
    Json out(Json::value_t::object);
    append_member(out, "_date", s.date);
    append_member(out, "scopes", scopes_json(s.scopes, false));
    append_member(out, "legacy", s.legacy ? flat_json(*s.legacy) : Json::object());
    std::vector<FlatPtr> grave;
    UsedLock lk(*d_);
    release_into(grave, pointers_of(std::move(s)));
    return out;
}

bool UsedStore::_used_write_file(const Json& payload)
{
    State s;
    try {
        const Json p = json_truthy(payload) && payload.is_object() ? payload : Json::object();
        s.scopes = scopes_from_json(member(p, "scopes"), nullptr);
        s.legacy = std::make_shared<Flat>(flat_from_json(member(p, "legacy"), true, nullptr));
        const Json& d = member(p, "_date");
        s.date = json_truthy(d) && d.is_string() ? d.get<std::string>() : std::string();
    } catch (const ValueError&) {
        return false;
    }
    return d_->write_state(s, nullptr);
}

std::optional<std::pair<int, QString>> UsedStore::save_trouble() const
{
    UsedLock lk(*d_);
    if (!d_->save_failing)
        return std::nullopt;
    return d_->save_error;
}

long long UsedStore::write_count() const
{
    return d_->writes.load(std::memory_order_relaxed);
}

double UsedStore::longest_lock_hold_ms(bool reset)
{
    const long long ns = reset ? d_->longest_hold_ns.exchange(0) : d_->longest_hold_ns.load();
    return double(ns) / 1e6;
}

void UsedStore::save_within(double seconds)
{
    UsedLock lk(*d_);
    if (d_->dirty)
        d_->_used_schedule_within_locked(seconds);
}

void UsedStore::_used_flush()
{
    UsedLock lk(*d_);
    d_->pending_n = 0;
    if (d_->dirty)
        d_->_used_schedule_locked();
    else if (!d_->running)
        d_->saved.set();
}

bool UsedStore::wait_used_flushed(double timeout)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(timeout > 0 ? timeout : 0.0));
    // One deadline covers the main file and then the backups.
    for (int store = 0; store < 2; ++store) {
        for (;;) {
            UsedEvent* ev = nullptr;
            {
                UsedLock lk(*d_);
                const bool dirty = store == 0 ? d_->dirty : d_->bak.dirty;
                const bool running = store == 0 ? d_->running : d_->bak.running;
                if (!dirty && !running)
                    break;
                if (!running)
                    return false;  // changes wait and nobody writes them
                ev = store == 0 ? &d_->saved : &d_->bak_saved;
                ev->clear();
            }
            const double left = std::chrono::duration<double>(deadline - clock::now()).count();
            if (left <= 0)
                return false;
            ev->wait_for(left);
        }
    }
    return true;
}

UsedStore& used_store()
{
    // Never destroyed: its daemon writers may still be at work when the process ends.
    static UsedStore* store = new UsedStore(UsedStorePaths::in_folder(base_dir()));
    return *store;
}

}  // namespace ovx::mix
