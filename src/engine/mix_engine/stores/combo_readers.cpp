// Readers of the combination history and the fold of the legacy file.
#include "common/atomic_file.h"
#include "common/stores.h"
#include "common/ui_log.h"
#include "common/threads.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/combo_index.h"

#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ovx::mix {

namespace {

// Records of one combination, folder and round are one record to the readers.
struct DupKey {
    Combo c;
    QString d;
    // Optional, so that a record without a round stays apart from one whose round is 0. The hash
    // below takes in has_value for the same reason.
    std::optional<long long> r;
    bool operator==(const DupKey&) const = default;
};

size_t qHash(const DupKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.c, k.d, k.r.has_value(), k.r.value_or(0));
}

}  // namespace

// Checks the form only, not whether the clips exist or the sizes and times are numbers:
// [["a.mp4","x"]] passes. take_json returns this result, so it decides which lines count as bad,
// and clear_combos leaves lines that fail it in place.
bool _combo_record_form(const Json& v)
{
    const Json& c = v.is_object() ? member(v, "c") : v;
    if (!c.is_array() || c.empty())
        return false;
    for (const Json& e : c)
        if (!e.is_array() || e.empty() || !(e[0].is_string() || e[0].is_number()))
            return false;
    return true;
}

void ComboHistory::note_day_file(const QString& path, long long bad_lines, bool unreadable) const
{
    if (bad_lines == 0 && !unreadable)
        return;
    const std::optional<DiskStamp> st = disk_stamp(path);
    {
        std::lock_guard lk(noted_mu_);
        auto& seen = noted_[path];
        // One warning for each state of a file: the readers come here at every refresh, and only a
        // changed stamp speaks again. Without a stamp there is nothing to compare, so the warning
        // is given each time.
        if (st && seen == st)
            return;  // told already
        seen = st;
    }
    warn_log(QStringLiteral("combo_history"),
             unreadable ? QStringLiteral("组合记录文件读不了，保持原样：%1").arg(path)
                        : QStringLiteral("组合记录文件有 %1 行读不了（已跳过，保留原样）：%2").arg(bad_lines).arg(path));
}

// Gives the record only if it still fits the clips on disk, and nothing if one clip is gone or
// differs. record_holds applies the same rule to indexed records, so a change to one belongs in
// the other too.
std::optional<ComboRecord> _norm_combo_record(const Json& obj, StatCache& cache)
{
    const Json* entries = nullptr;
    const Json* meta = nullptr;
    if (obj.is_object()) {
        entries = &member(obj, "c");
        meta = &obj;
    } else if (obj.is_array()) {
        entries = &obj;
    } else {
        return std::nullopt;
    }
    if (!entries->is_array() || entries->empty())
        return std::nullopt;

    ComboRecord rec;
    rec.c.reserve(qsizetype(entries->size()));
    for (const Json& e : *entries) {
        if (!e.is_array() || e.empty())
            return std::nullopt;
        const QString path = str_of(e[0]);
        const std::optional<StatPair> st = _st_of(path, cache);
        if (!st)
            return std::nullopt;
        // An absent size or time becomes 0, and 0 matches whatever the clip has now. A stored size
        // of 500 against a clip of 600 bytes drops the record; a stored 0 does not.
        const long long size = e.size() > 1 ? require_int(e[1], "stored size") : 0;
        const long long mtime = e.size() > 2 ? require_int(e[2], "stored time") : 0;
        if (size != 0 && size != st->size)
            return std::nullopt;
        if (mtime != 0 && mtime != st->mtime_s)
            return std::nullopt;
        rec.c << path;
    }
    if (meta) {
        if (const Json& r = member(*meta, "r"); !r.is_null())
            rec.r = int_of(r);
        rec.d = text_or_empty(member(*meta, "d"));
        rec.f = text_or_empty(member(*meta, "f"));
        rec.k = text_or_empty(member(*meta, "k"));
    }
    return rec;
}

// The caller must hold index_mu_ and keep it while using the result: the pointers lead into the
// index, where another refresh changes the files in place. Files that are gone are left out, while
// unreadable ones stay in with their flag set.
std::vector<const ComboDayFile*> ComboHistory::refresh_index_locked(const DayList& list, bool all) const
{
    std::vector<const ComboDayFile*> out;
    out.reserve(std::size_t(list.files.size()));
    for (const QString& path : list.files) {
        // Takes the ten characters after the prefix, as in 2024-05-01. A name without a date there
        // gives an invalid QDate, which the clock check below tests for.
        const std::optional<QDate> day = QDate::fromString(
            QFileInfo(path).fileName().mid(COMBO_PREFIX.size(), 10), Qt::ISODate);
        const ComboDayFile* f = index_->refresh(path, day ? *day : QDate());
        if (!f)
            continue;
        note_day_file(path, f->bad, f->unreadable);
        if (f->day.isValid() && f->day > list.today)
            note_clock_behind(QStringLiteral("combo_history"), list.today, f->day, path);
        out.push_back(f);
    }
    // Only a full list may do this. After a list of one day, as the preload uses, retain would
    // throw away the other days already parsed. The pointers in `out` survive, since their paths
    // are all in the list.
    if (all)
        index_->retain(list.files);
    return out;
}

namespace {

// The clips of one read, examined once each (as _st_of with the read's cache).
class ClipsNow {
public:
    explicit ClipsNow(const ComboIndex& ix) : ix_(ix), known_(ix.path_count(), 0), st_(ix.path_count()) {}
    // The reference leads into st_ and may be lost when a later call with a higher path number
    // makes the vector grow. Callers build this object after the refresh, so the numbers they ask
    // for already have their places.
    const std::optional<StatPair>& of(std::int32_t path)
    {
        const std::size_t i = std::size_t(path);
        if (i >= known_.size()) {
            known_.resize(i + 1, 0);
            st_.resize(i + 1);
        }
        // A separate flag is needed because an empty st_ entry is also an answer: the clip was
        // looked up and is not there.
        if (!known_[i]) {
            known_[i] = 1;
            st_[i] = _st_of(ix_.path(path), cache_);
        }
        return st_[i];
    }

private:
    const ComboIndex& ix_;
    std::vector<char> known_;
    std::vector<std::optional<StatPair>> st_;
    StatCache cache_;
};

// Whether a record still describes the clips as they are now (the readers'
// normalisation: every clip there, stored sizes and times that are not 0 equal).
bool record_holds(const ComboIndex& ix, const ComboDayFile& f, const ComboDayRec& r, ClipsNow& now)
{
    // The entries read before a bad one must not pass as a shorter combination, so the whole
    // record is refused.
    if (r.n == 0 || (r.flags & (ComboDayRec::kBadEntry | ComboDayRec::kNoList)))
        return false;
    for (std::uint32_t i = 0; i < r.n; ++i) {
        const ComboStamp& s = ix.stamp(f.ids[r.first + i]);
        const std::optional<StatPair>& st = now.of(s.path);
        if (!st)
            return false;
        if (s.members > 1 && (s.bad & 1))
            return false;  // a stored size that is no whole number: the line does not read
        if (s.members > 2 && (s.bad & 2))
            return false;
        if (s.members > 1 && s.size != 0 && s.size != st->size)
            return false;
        if (s.members > 2 && s.mtime != 0 && s.mtime != st->mtime_s)
            return false;
    }
    return true;
}

}  // namespace

// Hands on the legacy file's records first, then those of the day files, each combination, folder
// and round once. For the day files fn runs with index_mu_ held, so a slow one keeps other readers
// and the preload waiting. The record passed from there is reused for the next, so fn must copy
// what it keeps.
void ComboHistory::walk_records(bool names, const std::function<void(const ComboRecord&)>& fn,
                                std::size_t* size_hint) const
{
    StatCache cache;
    QSet<DupKey> seen;
    // The legacy file, while it is still there: a failure ends its reading
    // where it happens, keeping what came before.
    if (QFileInfo::exists(combo_file())) {
        if (auto bytes = read_file(combo_file())) {
            if (auto doc = json_parse(*bytes); doc && doc->is_array()) {
                quietly([&] {
                    for (const Json& el : *doc) {
                        std::optional<ComboRecord> rec = _norm_combo_record(el, cache);
                        if (!rec)
                            continue;
                        DupKey key{rec->c, rec->d, rec->r};
                        if (seen.contains(key))
                            continue;
                        seen.insert(std::move(key));
                        fn(*rec);
                    }
                });
            }
        }
    }

    std::lock_guard lk(index_mu_);
    const std::vector<const ComboDayFile*> files = refresh_index_locked(reader_files(COMBO_KEEP_DAYS, false), true);
    ClipsNow now(*index_);
    std::size_t total = 0;
    for (const ComboDayFile* f : files)
        total += f->recs.size();
    // An upper bound for the day files alone: stale and repeated records are in it, legacy ones
    // are not. It is set before the first day-file record is handed on.
    if (size_hint)
        *size_hint = total;
    // Duplicates by (clips, folder, round) in the index's own numbers: their
    // hash in an open table, the numbers compared only when two hashes meet.
    struct Seen {
        std::uint64_t h = 0;
        const ComboDayFile* f = nullptr;
        const ComboDayRec* r = nullptr;
    };
    std::size_t cap = 16;
    // cap stays a power of two, so that cap - 1 works as a mask, and is at least twice the number
    // of records: 10 records give 32 slots. The table is thus at most half full, and the search
    // below always meets a free slot.
    while (cap < total * 2)
        cap *= 2;
    std::vector<Seen> table(cap);
    const auto same = [&](const ComboDayFile& fa, const ComboDayRec& a, const ComboDayFile& fb, const ComboDayRec& b) {
        if (a.n != b.n || a.d != b.d || a.has_r != b.has_r || (a.has_r && a.r != b.r))
            return false;
        // Compares paths and not stamp ids: a record stored with size 0 and one with the real size
        // have different stamps but are the same combination. Order counts, so A,B and B,A are two
        // records.
        for (std::uint32_t i = 0; i < a.n; ++i)
            if (index_->stamp(fa.ids[a.first + i]).path != index_->stamp(fb.ids[b.first + i]).path)
                return false;
        return true;
    };
    // True when an equal record came before; else it is taken in.
    const auto seen_before = [&](std::uint64_t h, const ComboDayFile* f, const ComboDayRec* r) {
        // Goes on to the next slot until it finds an equal record or a free place, wrapping at the
        // end: with cap 32, slot 31 is followed by 0.
        for (std::size_t i = std::size_t(h) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            Seen& s = table[i];
            if (!s.r) {
                s = Seen{h, f, r};
                return false;
            }
            if (s.h == h && same(*s.f, *s.r, *f, *r))
                return true;
        }
    };
    ComboRecord rec;
    for (const ComboDayFile* f : files) {
        for (const ComboDayRec& r : f->recs) {
            if (!record_holds(*index_, *f, r, now))
                continue;
            std::uint64_t h = 1469598103934665603ull ^ r.n;
            const auto mix = [&h](std::uint64_t x) {
                h ^= x;
                h *= 1099511628211ull;
                h ^= h >> 29;
            };
            for (std::uint32_t i = 0; i < r.n; ++i)
                mix(std::uint32_t(index_->stamp(f->ids[r.first + i]).path));
            mix(std::uint32_t(r.d));
            // A round becomes an odd number, so round 0 gives 1 and no round gives 0, and the two
            // hash differently.
            mix(r.has_r ? std::uint64_t(r.r) * 2 + 1 : 0);
            if (seen_before(h, f, &r))
                continue;
            rec.c = Combo();
            rec.c.reserve(r.n);
            for (std::uint32_t i = 0; i < r.n; ++i)
                rec.c << index_->path(index_->stamp(f->ids[r.first + i]).path);
            rec.d = index_->text(r.d);
            rec.k = index_->text(r.k);
            rec.f = names ? ComboIndex::name_of(*f, r) : QString();
            rec.r = r.has_r ? std::optional<long long>(r.r) : std::nullopt;
            // Records of the legacy file come first.
            if (!seen.isEmpty() && seen.contains(DupKey{rec.c, rec.d, rec.r}))
                continue;
            fn(rec);
        }
    }
}

void ComboHistory::for_each_record(const std::function<void(const ComboRecord&)>& fn, std::size_t* size_hint) const
{
    walk_records(false, fn, size_hint);
}

std::vector<ComboRecord> ComboHistory::load_combo_records() const
{
    std::vector<ComboRecord> out;
    walk_records(true, [&](const ComboRecord& r) { out.push_back(r); }, nullptr);
    return out;
}

void ComboHistory::preload()
{
    {
        std::lock_guard lk(index_mu_);
        if (preload_started_)
            return;
        preload_started_ = true;
        // Set under the lock before the thread starts, so a today_combo_count that comes right
        // after already waits for the first read.
        preload_first_ = true;
    }
    {
        std::lock_guard lk(writers_mu_);
        // Raised before the thread starts, so the thread never runs uncounted while it uses this
        // object.
        ++writers_;
    }
    const auto body = [this] {
        quietly([&] {
            std::lock_guard lk(index_mu_);
            refresh_index_locked(reader_files(1, true), false);
        });
        {
            std::lock_guard lk(index_mu_);
            // Stands outside the quietly block above, so that a failed first read also lets the
            // waiting count go on.
            preload_first_ = false;
        }
        index_cv_.notify_all();
        // The older days one file at a time, so that a reader of today's
        // count waits for one file at most.
        QStringList rest;
        quietly([&] {
            std::lock_guard lk(index_mu_);
            rest = reader_files(COMBO_KEEP_DAYS, false).files;
        });
        for (const QString& path : rest)
            quietly([&] {
                // Taken anew for each file and given up in between, which is what lets another
                // reader in.
                std::lock_guard lk(index_mu_);
                DayList one;
                one.today = local_day(clock_());
                one.files << path;
                refresh_index_locked(one, false);
            });
        std::lock_guard lk(writers_mu_);
        --writers_;
        // Notified with the lock still held: a waiter cannot see the lower count and go on before
        // this call is done.
        writers_cv_.notify_all();
    };
    if (!start_thread(QStringLiteral("combo-preload"), true, body)) {
        {
            std::lock_guard lk(index_mu_);
            // No thread will clear the flag now. Left set, it would keep today_combo_count waiting
            // for good.
            preload_first_ = false;
        }
        index_cv_.notify_all();
        std::lock_guard lk(writers_mu_);
        --writers_;
        writers_cv_.notify_all();
    }
}

std::size_t ComboHistory::index_bytes() const
{
    std::lock_guard lk(index_mu_);
    return index_->bytes_held();
}

// Moves a legacy file into the day files first, then collects the clips of the records that still
// hold. A legacy file that cannot be read or parsed stays where it is. The set drops folder and
// round, so records differing only there become one.
ComboSet ComboHistory::load_combos()
{
    const QString legacy = combo_file();
    if (QFileInfo::exists(legacy)) {
        [&] {
            const std::optional<QByteArray> bytes = read_file(legacy);
            if (!bytes)
                return;
            const std::optional<Json> doc = json_parse(*bytes);
            if (!doc)
                return;
            std::vector<PendingCombo> kept;
            if (doc->is_array()) {
                for (const Json& el : *doc) {
                    if (!json_truthy(el) || !el.is_array())
                        continue;
                    Combo seq;
                    for (const Json& x : el)
                        seq << str_of(x);
                    bool all_there = true;
                    for (const QString& p : seq) {
                        StatCache fresh;
                        if (!_st_of(p, fresh)) {
                            all_there = false;
                            break;
                        }
                    }
                    if (all_there)
                        kept.push_back(PendingCombo{seq, {}, {}, {}, std::nullopt});
                }
            }
            // Moved aside first, so that its combinations are appended once: a
            // file that stayed in place after an append would be appended again.
            const QString aside = legacy + QStringLiteral(".migrating");
            if (std::rename(QFile::encodeName(legacy).constData(), QFile::encodeName(aside).constData()) != 0)
                return;
            if (!kept.empty() && !write_combos_disk(kept)) {
                // The append failed: the legacy file goes back for the next call.
                std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(legacy).constData());
                return;
            }
            // Removed only after the append went through or when there was nothing to append;
            // until then the aside file holds the old combinations.
            QFile::remove(aside);
        }();
    }
    ComboSet out;
    for (const ComboRecord& r : load_combo_records())
        out.insert(r.c);
    return out;
}

// Counts lines, not distinct combinations: a record written twice counts twice. Its rules differ
// from record_holds in places, so a record may count here and not be handed out by the walk, or
// the other way round.
long long ComboHistory::today_combo_count(const std::optional<QSet<QString>>& card_clips, long long total_k) const
{
    std::unique_lock lk(index_mu_);
    // The preload reads these files first: wait for it rather than read them twice.
    index_cv_.wait(lk, [this] { return !preload_first_; });
    const DayList list = reader_files(1, true);
    const QString todays = day_path(list.today);
    long long count = 0;
    std::vector<char> of_card;  // by path number: 0 not looked up, 1 a clip of the card, 2 not
    ClipsNow* now = nullptr;
    std::optional<ClipsNow> own;
    for (const ComboDayFile* f : refresh_index_locked(list, false)) {
        if (f->day.isValid() && list.today.daysTo(f->day) > LATER_DAY_GRACE)
            continue;  // a file of a later day is that day's
        if (f->unreadable) {
            // Without today's own file there is no count to give. Another unreadable file is only
            // passed over.
            if (f->path == todays)
                return 0;
            continue;
        }
        if (!own)
            own.emplace(*index_);
        now = &*own;
        for (const ComboDayRec& r : f->recs) {
            if (r.list_form)
                continue;
            if (r.flags & ComboDayRec::kNumberList)
                return 0;  // a clip list that is a number fails the count
            if (r.flags & ComboDayRec::kNoList)
                continue;
            bool counts = true;
            QVarLengthArray<std::int32_t, 8> paths;
            for (std::uint32_t i = 0; i < r.n && counts; ++i) {
                const ComboStamp& s = index_->stamp(f->ids[r.first + i]);
                const std::optional<StatPair>& st = now->of(s.path);
                if (!st) {
                    counts = false;
                    break;
                }
                if (s.members > 2) {
                    if (s.bad)
                        return 0;  // a stored size or time that is no whole number fails the count
                    // Only a size and time that are both 0 match every clip. A stored size 0 with
                    // time 1700 fails here against a clip of 10 bytes, while record_holds would
                    // skip the size and compare the time alone.
                    if (!(s.size == 0 && s.mtime == 0) && (st->size != s.size || st->mtime_s != s.mtime))
                        counts = false;
                }
                if (counts && !paths.contains(s.path))
                    paths.append(s.path);
            }
            // kBadEntry is tested only after the loop, because the entries before the bad one may
            // still make the whole count 0 through their own bad size or time.
            if (!counts || (r.flags & ComboDayRec::kBadEntry))
                continue;
            // total_k 0 accepts any length. The number of entries counts, not of distinct clips,
            // so A,A,B has length 3 although `paths` holds two.
            if (total_k != 0 && (long long)r.n != total_k)
                continue;
            if (card_clips) {
                if (paths.isEmpty())
                    continue;
                bool inside = true;
                for (const std::int32_t p : paths) {
                    // Each clip is looked up in the card once per count.
                    const std::size_t i = std::size_t(p);
                    if (i >= of_card.size())
                        of_card.resize(index_->path_count(), 0);
                    if (!of_card[i])
                        of_card[i] = card_clips->contains(index_->path(p)) ? 1 : 2;
                    if (of_card[i] != 1) {
                        inside = false;
                        break;
                    }
                }
                if (!inside)
                    continue;
            }
            ++count;
        }
    }
    return count;
}

}  // namespace ovx::mix
