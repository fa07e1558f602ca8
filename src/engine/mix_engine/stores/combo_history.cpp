// Day files, the shared helpers and the writer of the combination history.
#include "engine/mix_engine/stores/combo_history.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/combo_index.h"
#include "engine/mix_engine/stores/used_store.h"
#include "platform/errors.h"
#include "platform/outside_file.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::mix {

// ---- shared helpers ----

std::optional<StatPair> _st_of(const QString& path, StatCache& cache)
{
    if (auto it = cache.constFind(path); it != cache.constEnd())
        return *it;
    std::optional<StatPair> out;
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (!path.isEmpty() && !native.contains('\0') && ::stat(native.constData(), &st) == 0) {
        long long secs = st.st_mtim.tv_sec;
        if (secs < 0 && st.st_mtim.tv_nsec > 0)
            ++secs;  // whole seconds toward zero, also before 1970
        out = StatPair{static_cast<long long>(st.st_size), secs};
    }
    cache.insert(path, out);
    return out;
}

Json _combo_sig(const Combo& combo, StatCache* cache)
{
    StatCache own;
    StatCache& use = cache ? *cache : own;
    Json c = Json::array();
    for (const QString& p : combo) {
        const std::optional<StatPair> st = _st_of(p, use);
        c.push_back(Json::array({u8(p), st ? st->size : 0, st ? st->mtime_s : 0}));
    }
    return c;
}

QString _norm_dir(const QString& p)
{
    return platform::path_key(p.isEmpty() ? QStringLiteral(".") : p);
}

// ---- the store ----

ComboHistory::ComboHistory(QString folder, WallClock clock, std::function<void()> used_flush)
    : folder_(std::move(folder)), clock_(clock ? std::move(clock) : WallClock(wall_now)),
      used_flush_(std::move(used_flush)), index_(std::make_unique<ComboIndex>())
{
    token_ = QStringLiteral("%1-%2")
                 .arg(qint64(::getpid()))
                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

ComboHistory::~ComboHistory()
{
    std::unique_lock lk(writers_mu_);
    writers_cv_.wait(lk, [this] { return writers_ == 0; });
}

QString ComboHistory::combo_file() const
{
    return QDir(folder_).filePath(QLatin1String(store_name::COMBOS_OLD));
}

QString ComboHistory::journal_file() const
{
    return QDir(folder_).filePath(QLatin1String(store_name::PUBLISHING));
}

QString ComboHistory::day_path(std::optional<QDate> day) const
{
    const QDate d = day ? *day : local_day(clock_());
    return QDir(folder_).filePath(COMBO_PREFIX + d.toString(Qt::ISODate) + QStringLiteral(".jsonl"));
}

std::optional<QDate> combo_file_day(const QString& name)
{
    if (!name.startsWith(COMBO_PREFIX) || !name.endsWith(QStringLiteral(".jsonl")))
        return std::nullopt;
    const QString middle = name.mid(COMBO_PREFIX.size(), name.size() - COMBO_PREFIX.size() - 6);
    if (middle.size() != 10)
        return std::nullopt;
    const QDate d = QDate::fromString(middle, Qt::ISODate);
    if (!d.isValid() || d.toString(Qt::ISODate) != middle)
        return std::nullopt;
    return d;
}

namespace {

// Entry names of a folder with the kind of each (regular file or not), links followed.
std::vector<QString> regular_files_named(const QString& folder, const std::function<bool(const QString&)>& wanted)
{
    std::vector<QString> out;
    const QByteArray f = QFile::encodeName(folder);
    DIR* dir = ::opendir(f.constData());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!wanted(name))
            continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            const QByteArray full = f + '/' + QByteArray(e->d_name);
            regular = ::stat(full.constData(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            out.push_back(name);
    }
    ::closedir(dir);
    return out;
}

}  // namespace

QDate credible_today(const std::vector<QDate>& days_newest_first, const QDate& today, QDate* last_before)
{
    long long discount = 0;
    QDate newer = today;
    int after = 0;  // day files at or after `newer`, up to today
    if (last_before)
        *last_before = QDate();
    for (const QDate& d : days_newest_first) {
        if (d > today)
            continue;  // a later day's file (a clock set back) counts, but marks no gap
        if (after >= CLOCK_JUMP_DAYS)
            break;
        const qint64 gap = d.daysTo(newer);
        if (gap > CLOCK_JUMP_DAYS) {
            discount += gap - 1;
            if (last_before && !last_before->isValid())
                *last_before = d;
        }
        newer = d;
        ++after;
    }
    return today.addDays(-discount);
}

std::vector<std::pair<QDate, QString>> ComboHistory::listed_days_locked() const
{
    // The folder's own stamp changes with every file made, removed or renamed in it.
    const std::optional<DiskStamp> now = disk_stamp(folder_);
    if (now && listed_stamp_ && *now == *listed_stamp_)
        return listed_;
    std::vector<std::pair<QDate, QString>> out;
    const auto is_day_file = [](const QString& n) { return combo_file_day(n).has_value(); };
    for (const QString& name : regular_files_named(folder_, is_day_file))
        out.emplace_back(*combo_file_day(name), QDir(folder_).filePath(name));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    listed_stamp_ = now;
    listed_ = out;
    return out;
}

ComboHistory::DayList ComboHistory::reader_files(int days, bool only_today) const
{
    DayList list;
    list.today = local_day(clock_());
    if (days <= 0)
        return list;
    const std::vector<std::pair<QDate, QString>> all = listed_days_locked();
    QDate from = list.today.addDays(-(days - 1));
    if (!only_today) {
        // A clock that jumped ahead: the window counts back from the day the
        // evidence of the day files supports, so the records made before the
        // jump still count.
        std::vector<QDate> dates;
        dates.reserve(all.size());
        for (const auto& [day, path] : all)
            dates.push_back(day);
        from = std::min(from, credible_today(dates, list.today).addDays(-(days - 1)));
    }
    if (only_today)
        from = list.today;
    for (const auto& [day, path] : all)
        if (day >= from)
            list.files << path;
    return list;
}

QStringList ComboHistory::day_files(int days) const
{
    std::lock_guard lk(index_mu_);
    return reader_files(days, false).files;
}

std::size_t ComboHistory::pending_count() const
{
    std::lock_guard lk(pending_mu_);
    return pending_.size();
}

namespace {

PendingCombo pending_of(const Combo& combo, const RecordMeta& meta)
{
    PendingCombo p;
    p.c = combo;
    p.d = meta.out_dir;
    p.f = meta.out_name;
    p.k = meta.space_key;
    if (!meta.round_id.is_null())
        p.r = require_int(meta.round_id, "round_id");
    return p;
}

}  // namespace

void ComboHistory::record_combo_batch(const Combo& combo, bool flush, int threshold, const RecordMeta& meta)
{
    Queued q{pending_of(combo, meta), std::nullopt, 0};
    std::vector<Queued> batch;
    {
        std::lock_guard lk(pending_mu_);
        pending_.push_back(std::move(q));
        if (!flush && pending_.size() < std::size_t(std::max(threshold, 0)))
            return;
        batch.swap(pending_);
    }
    hand_over(std::move(batch));
}

bool ComboHistory::record_published(const Combo& combo, const RecordMeta& meta)
{
    std::vector<Queued> one{Queued{pending_of(combo, meta), std::nullopt, 0}};
    {
        std::lock_guard wl(write_mu_);
        const QDate today = local_day(clock_());
        int err = 0;
        long long lost = 0;
        if (append_locked(one, day_path(today), &err, &lost)) {
            // Pruning lists the program folder: once a day is enough here.
            if (pruned_on_ != today)
                prune_locked(today);
            return true;
        }
    }
    // Not lost yet: the batch's end hands it to a writer, which tries again
    // (and says so in the log when that fails too).
    std::lock_guard lk(pending_mu_);
    pending_.push_back(std::move(one.front()));
    return false;
}

void ComboHistory::flush_pending()
{
    std::vector<Queued> batch;
    {
        std::lock_guard lk(pending_mu_);
        batch.swap(pending_);
    }
    if (!batch.empty())
        hand_over(std::move(batch));
    if (used_flush_)
        used_flush_();
}

void ComboHistory::hand_over(std::vector<Queued> batch)
{
    {
        std::lock_guard lk(writers_mu_);
        ++writers_;
    }
    auto done = [this] {
        std::lock_guard lk(writers_mu_);
        --writers_;
        writers_cv_.notify_all();
    };
    auto shared = std::make_shared<std::vector<Queued>>(std::move(batch));
    const bool started = start_thread(QStringLiteral("combo-writer"), false, [this, shared, done] {
        struct Done {
            decltype(done) f;
            ~Done() { f(); }
        } guard{done};
        write_queued(*shared, true);
    });
    if (!started) {
        // No thread to be had: write on this thread rather than lose the records.
        write_queued(*shared, true);
        done();
    }
}

bool ComboHistory::wait_writers(double timeout_s)
{
    std::unique_lock lk(writers_mu_);
    return writers_cv_.wait_for(lk, std::chrono::duration<double>(std::max(timeout_s, 0.0)),
                                [this] { return writers_ == 0; });
}

std::optional<QByteArray> ComboHistory::day_line(const Queued& q, StatCache& cache) const
{
    const PendingCombo& p = q.p;
    if (p.c.isEmpty())
        return std::nullopt;
    Json rec = Json::object();
    rec["c"] = q.sig ? *q.sig : _combo_sig(p.c, &cache);
    if (!p.d.isEmpty())
        rec["d"] = u8(p.d);
    if (!p.f.isEmpty())
        rec["f"] = u8(p.f);
    if (!p.k.isEmpty())
        rec["k"] = u8(p.k);
    if (p.r)
        rec["r"] = *p.r;
    QByteArray line = json_dump_bytes(rec, JsonStyle::spaced());
    line += '\n';
    return line;
}

namespace {

// Writes all of `data`; the number of bytes that reached the file.
qsizetype write_all(int fd, const QByteArray& data, int* err)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            return done;
        }
        if (n == 0) {
            *err = EIO;
            return done;
        }
        done += n;
    }
    return done;
}

void fsync_folder(const QString& folder)
{
    const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

bool ComboHistory::append_bytes_locked(const QString& path, QByteArray lines, std::vector<qsizetype>* ends, int* err,
                                       qsizetype* reached, bool sync)
{
    *reached = 0;
    if (const int e = injected_write_fault(path)) {
        *err = e;
        return false;
    }
    // Read access too, to see how the file ends; a file we may only write to is
    // appended to as it is. What is no regular file is never opened (EINVAL:
    // record_trouble_of names what stands there), so a pipe or device in its
    // place cannot hold the writer (and the lock) up.
    bool created = false;
    int fd = platform::open_outside_for_writing(path, O_RDWR | O_APPEND, 0666);
    if (fd < 0 && errno == ENOENT) {
        fd = platform::open_outside_for_writing(path, O_RDWR | O_APPEND | O_CREAT, 0666);
        created = fd >= 0;
    }
    if (fd < 0 && errno == EACCES)
        fd = platform::open_outside_for_writing(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    // A line cut off by a crash must not swallow the first record of this batch.
    struct stat st {};
    if (!lines.isEmpty() && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
            lines.prepend('\n');
            if (ends)
                for (qsizetype& e : *ends)
                    ++e;
            warn_log(QStringLiteral("combo_history"),
                     QStringLiteral("记录文件末行不完整（保留原样，新记录另起一行）：%1").arg(path));
        }
    }
    const std::optional<DiskStamp> before = disk_stamp(path);
    int e = 0;
    *reached = write_all(fd, lines, &e);
    if (*reached < lines.size()) {
        // A full disk took part of a line: the file goes back to the last
        // whole line written, so no fragment stays in it for good (what did
        // not reach it whole is tried again).
        if (*reached > 0) {
            qsizetype whole = 0;
            if (ends)
                for (const qsizetype end : *ends)
                    if (end <= *reached)
                        whole = std::max(whole, end);
            const off_t at = ::lseek(fd, 0, SEEK_CUR);  // appending: the end of what this write put there
            if (at >= 0 && ::ftruncate(fd, at - off_t(*reached - whole)) == 0)
                *reached = whole;
        }
        ::close(fd);
        *err = e;
        return false;
    }
    // On the disk before the caller goes on: an output's record must outlive
    // a power cut that the output itself outlives.
    if (sync && !lines.isEmpty() && ::fdatasync(fd) != 0) {
        const int se = errno;
        ::close(fd);
        *reached = 0;
        *err = se;
        return false;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        *reached = 0;
        *err = errno;
        return false;
    }
    if (created)
        fsync_folder(folder_);  // the new file's name must be on the disk as well
    {
        // The readers take this append without reading the file again.
        std::lock_guard lk(index_mu_);
        index_->note_append(path, before, disk_stamp(path));
    }
    return true;
}

bool ComboHistory::append_locked(const std::vector<Queued>& pending, const QString& path, int* err, long long* lost,
                                 bool sync, long long* journalled)
{
    StatCache cache;
    QByteArray lines;
    std::vector<qsizetype> ends;  // where each record's line ends in `lines`
    for (const Queued& q : pending) {
        if (auto line = day_line(q, cache)) {
            lines += *line;
            ends.push_back(lines.size());
        } else {
            ends.push_back(lines.size());  // nothing to write: reached with what comes before
        }
    }
    qsizetype reached = 0;
    *lost = 0;
    if (append_bytes_locked(path, lines, &ends, err, &reached, sync)) {
        if (!sync && !lines.isEmpty())
            unsynced_.insert(path);
        return true;
    }
    if (journalled)
        *journalled = 0;
    for (std::size_t i = 0; i < ends.size(); ++i)
        if (ends[i] > reached && day_line(pending[i], cache)) {
            ++*lost;
            if (journalled && pending[i].ticket)
                ++*journalled;
        }
    return false;
}

bool ComboHistory::write_queued(const std::vector<Queued>& batch, bool warn)
{
    std::lock_guard wl(write_mu_);
    const QDate today = local_day(clock_());
    const QString path = day_path(today);
    int err = 0;
    long long lost = 0, journalled = 0;
    if (!append_locked(batch, path, &err, &lost, true, &journalled)) {
        if (warn) {
            // A publication's record stays in the journal, whose lines the
            // next start records; only the others are gone.
            QString text = QStringLiteral("组合记录写入失败 %1: %2").arg(path, record_trouble_why(record_trouble_of(path, err)));
            if (journalled > 0)
                text += QStringLiteral("，%1 条记录留在发布记录（mix_publishing.jsonl）里，下次启动后出片前补写").arg(journalled);
            if (lost > journalled)
                text += QStringLiteral("，丢失 %1 条记录").arg(lost - journalled);
            warn_log(QStringLiteral("combo_history"), text);
        }
        return false;
    }
    for (const Queued& q : batch)
        if (q.ticket)
            settle_locked(q.ticket);
    prune_locked(today);
    return true;
}

bool ComboHistory::write_combos_disk(const std::vector<PendingCombo>& pending)
{
    std::vector<Queued> batch;
    batch.reserve(pending.size());
    for (const PendingCombo& p : pending)
        batch.push_back(Queued{p, std::nullopt, 0});
    return write_queued(batch, true);
}

void ComboHistory::prune_locked(const QDate& today)
{
    pruned_on_ = today;
    // Only the day files this store writes, by their exact names: an
    // operator's copy beside them ("… (1).jsonl", a sync tool's conflict
    // file) is theirs, whatever its name begins and ends with.
    std::vector<std::pair<QDate, QString>> days;
    const auto is_day_file = [](const QString& n) { return combo_file_day(n).has_value(); };
    for (const QString& name : regular_files_named(folder_, is_day_file))
        days.emplace_back(*combo_file_day(name), name);
    // The clock alone is no evidence of age: a clock set a year ahead makes
    // every day file look old. A day file goes only once the history was also
    // written on COMBO_KEEP_DAYS later days (day files dated after it), which
    // a wrong clock makes no faster than the real days do.
    std::vector<QDate> dates;
    for (const auto& [d, name] : days)
        dates.push_back(d);
    std::sort(dates.begin(), dates.end(), std::greater<>());
    const auto later_days = [&dates](const QDate& d) {
        return std::lower_bound(dates.begin(), dates.end(), d, std::greater<>()) - dates.begin();
    };
    const QDate clock_cut = today.addDays(-COMBO_KEEP_DAYS);
    const QDir dir(folder_);
    bool spared = false;
    for (const auto& [d, name] : days) {
        if (!(d < clock_cut))
            continue;
        if (later_days(d) < COMBO_KEEP_DAYS) {
            spared = true;
            continue;
        }
        QFile::remove(dir.filePath(name));  // one that stays is tried again by a later batch
    }
    QDate last;
    if (spared && credible_today(dates, today, &last) < today && last.isValid())
        note_clock_ahead(QStringLiteral("combo_history"), today, last, QStringLiteral("超过 400 天的组合记录文件"));
}

// ---- publication ----

namespace {

struct FileIdentity {
    unsigned long long dev = 0, ino = 0;
    long long size = 0;
};

std::optional<FileIdentity> identity_of(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{(unsigned long long)st.st_dev, (unsigned long long)st.st_ino, (long long)st.st_size};
}

// Whether the file at `path` is the one a journal line's "o" names.
bool is_journalled_file(const Json& o, const QString& path)
{
    if (path.isEmpty() || !o.is_array() || o.size() != 3 || !o[0].is_number_unsigned() ||
        !o[1].is_number_unsigned() || !o[2].is_number_integer())
        return false;
    const std::optional<FileIdentity> now = identity_of(path);
    return now && o[0].get<unsigned long long>() == now->dev && o[1].get<unsigned long long>() == now->ino &&
           o[2].get<long long>() == now->size;
}

}  // namespace

std::optional<long long> ComboHistory::begin_publication(const Combo& combo, const RecordMeta& meta,
                                                         const QString& staged, RecordTrouble* why)
{
    Queued q{pending_of(combo, meta), std::nullopt, 0};
    q.sig = _combo_sig(combo);
    Json line = Json::object();
    line["c"] = *q.sig;
    if (!q.p.d.isEmpty())
        line["d"] = u8(q.p.d);
    if (!q.p.f.isEmpty())
        line["f"] = u8(q.p.f);
    if (!q.p.k.isEmpty())
        line["k"] = u8(q.p.k);
    if (q.p.r)
        line["r"] = *q.p.r;
    line["p"] = u8(token_);
    line["s"] = u8(staged);  // while the output still stands here, it was not published
    if (const std::optional<FileIdentity> id = identity_of(staged))
        line["o"] = Json::array({id->dev, id->ino, id->size});

    std::lock_guard wl(write_mu_);
    line["t"] = next_ticket_ + 1;  // a publication given up names it again
    QByteArray bytes = json_dump_bytes(line, JsonStyle::spaced());
    bytes += '\n';
    int err = 0;
    qsizetype reached = 0;
    if (!append_bytes_locked(journal_file(), bytes, nullptr, &err, &reached, true)) {
        if (why)
            *why = record_trouble_of(journal_file(), err);
        return std::nullopt;
    }
    ++journal_lines_;
    q.ticket = ++next_ticket_;
    tickets_.emplace(q.ticket, q);
    return q.ticket;
}

void ComboHistory::settle_locked(long long ticket)
{
    tickets_.erase(ticket);
}

void ComboHistory::publication_dropped(long long ticket)
{
    std::lock_guard wl(write_mu_);
    if (tickets_.count(ticket)) {
        // Never published: its output goes with its stage folder, so the line
        // says so for a next program that finds it after a kill.
        Json line = Json::object();
        line["p"] = u8(token_);
        line["x"] = ticket;
        QByteArray bytes = json_dump_bytes(line, JsonStyle::spaced());
        bytes += '\n';
        int err = 0;
        qsizetype reached = 0;
        append_bytes_locked(journal_file(), bytes, nullptr, &err, &reached, false);
    }
    settle_locked(ticket);
}

bool ComboHistory::publication_done(long long ticket, RecordTrouble* why)
{
    std::unique_lock wl(write_mu_);
    const auto it = tickets_.find(ticket);
    if (it == tickets_.end())
        return true;
    const Queued q = it->second;
    const QDate today = local_day(clock_());
    const QString path = day_path(today);
    int err = 0;
    long long lost = 0;
    // The journal holds the record on the disk already: this append is synced
    // at the end of the batch.
    if (append_locked({q}, path, &err, &lost, false)) {
        settle_locked(ticket);
        if (pruned_on_ != today)
            prune_locked(today);
        return true;
    }
    if (why)
        *why = record_trouble_of(path, err);
    wl.unlock();
    std::lock_guard lk(pending_mu_);
    pending_.push_back(q);
    return false;
}

bool ComboHistory::retry_locked(RecordTrouble* why)
{
    std::vector<Queued> batch;
    {
        std::lock_guard lk(pending_mu_);
        batch.swap(pending_);
    }
    if (batch.empty())
        return true;
    const QDate today = local_day(clock_());
    const QString path = day_path(today);
    StatCache cache;
    QByteArray lines;
    std::vector<qsizetype> ends;
    for (const Queued& q : batch) {
        if (auto line = day_line(q, cache))
            lines += *line;
        ends.push_back(lines.size());
    }
    int err = 0;
    qsizetype reached = 0;
    if (append_bytes_locked(path, lines, &ends, &err, &reached, true)) {
        for (const Queued& q : batch)
            if (q.ticket)
                settle_locked(q.ticket);
        prune_locked(today);
        return true;
    }
    // What reached the file whole is written; the rest goes back, in its order.
    std::vector<Queued> back;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (ends[i] > reached)
            back.push_back(batch[i]);
        else if (batch[i].ticket)
            settle_locked(batch[i].ticket);
    }
    if (why)
        *why = record_trouble_of(path, err);
    std::lock_guard lk(pending_mu_);
    back.insert(back.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_ = std::move(back);
    return false;
}

bool ComboHistory::retry_pending(RecordTrouble* why)
{
    std::lock_guard wl(write_mu_);
    return retry_locked(why);
}

void ComboHistory::drop_own_journal_lines_locked()
{
    const std::optional<QByteArray> bytes = read_file(journal_file());
    if (!bytes || bytes->isEmpty())
        return;
    QByteArray others;
    bool own = false;
    for (const QByteArray& raw : bytes->split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const std::optional<Json> v = json_parse(line);
        if (v && v->is_object() && text_or_empty(member(*v, "p")) == token_) {
            own = true;
            continue;
        }
        others += line + '\n';
    }
    if (own && atomic_write(journal_file(), others))
        journal_lines_ = 0;
}

void ComboHistory::close_journal_locked()
{
    if (!tickets_.empty())
        return;
    const QByteArray j = QFile::encodeName(journal_file());
    struct stat st {};
    if (::stat(j.constData(), &st) != 0 || st.st_size == 0)
        return;
    // Lines of this process only: every one of them is settled, its record
    // in a day file that is on the disk.
    for (const QString& p : std::as_const(unsynced_)) {
        // By the one opening: a pipe swapped in since cannot hold the batch.
        const platform::OutsideFile f = platform::open_outside(p);
        if (!f.ok())
            continue;
        if (::fdatasync(f.fd()) != 0)
            return;  // the journal keeps them for the next start
    }
    unsynced_.clear();
    if (!journal_checked_)
        drop_own_journal_lines_locked();  // another process's lines wait for their recovery
    else if (::truncate(j.constData(), 0) == 0)
        journal_lines_ = 0;
}

bool ComboHistory::finish_batch(RecordTrouble* why)
{
    std::lock_guard wl(write_mu_);
    const bool ok = retry_locked(why);
    close_journal_locked();
    return ok;
}

std::size_t ComboHistory::open_publications() const
{
    std::lock_guard wl(write_mu_);
    return tickets_.size();
}

bool ComboHistory::recover_publications(RecordTrouble* why, int* recorded)
{
    if (recorded)
        *recorded = 0;
    std::lock_guard wl(write_mu_);
    if (journal_checked_)
        return true;  // another process's lines are read once; this one's settle themselves
    const QString journal = journal_file();
    const std::optional<DiskStamp> js = disk_stamp(journal);
    if (!js || js->size == 0) {
        journal_checked_ = js.has_value() || !QFileInfo::exists(journal);
        return journal_checked_;
    }
    const platform::OutsideRead got = platform::read_outside(journal);
    if (!got.ok()) {
        if (why)
            *why = record_trouble_of(journal, got.err ? got.err : EIO);
        return false;
    }
    const std::optional<QByteArray> bytes = got.bytes;
    // Lines of another process: the record of a publication. An output
    // moved away since is recorded all the same; only one whose staged file
    // still stands where it was made was never published.
    struct Found {
        Queued q;
        QStringList paths;
    };
    std::vector<Found> found;
    QByteArray own;
    // Publications their program gave up: "p" and the "x" of their ticket.
    QSet<QString> given_up;
    for (const QByteArray& raw : bytes->split('\n'))
        if (const std::optional<Json> v = json_parse(raw.trimmed()); v && v->is_object())
            if (const Json& x = member(*v, "x"); x.is_number_integer())
                given_up.insert(text_or_empty(member(*v, "p")) + QLatin1Char('\n') + QString::number(x.get<long long>()));
    for (const QByteArray& raw : bytes->split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const std::optional<Json> v = json_parse(line);
        if (!v || !v->is_object())
            continue;
        if (text_or_empty(member(*v, "p")) == token_) {
            own += line + '\n';
            continue;
        }
        const Json& o = member(*v, "o");
        const Json& c = member(*v, "c");
        const QString d = text_or_empty(member(*v, "d")), f = text_or_empty(member(*v, "f"));
        if (!c.is_array() || c.empty() || f.isEmpty())
            continue;
        if (const Json& t = member(*v, "t");
            t.is_number_integer() &&
            given_up.contains(text_or_empty(member(*v, "p")) + QLatin1Char('\n') + QString::number(t.get<long long>())))
            continue;  // given up by its program: never published
        if (!is_journalled_file(o, QDir(d).filePath(f)) && is_journalled_file(o, text_or_empty(member(*v, "s"))))
            continue;  // killed before the output took its name
        Found fd;
        for (const Json& e : c) {
            if (!e.is_array() || e.empty())
                break;
            fd.paths << str_of(e[0]);
        }
        if (fd.paths.size() != qsizetype(c.size()))
            continue;
        fd.q.p.c = fd.paths;
        fd.q.p.d = d;
        fd.q.p.f = f;
        fd.q.p.k = text_or_empty(member(*v, "k"));
        if (const Json& r = member(*v, "r"); !r.is_null())
            fd.q.p.r = int_of(r);
        fd.q.sig = c;
        found.push_back(std::move(fd));
    }
    std::vector<Queued> missing;
    if (!found.empty()) {
        // Those no day file records yet (the program may have been killed
        // after the record and before the journal was emptied).
        QSet<QString> names;
        for (const Found& x : found)
            names.insert(x.q.p.f);
        QSet<QString> have;  // "d\nf\npaths..." of the records of those names
        {
            std::lock_guard lk(index_mu_);
            for (const ComboDayFile* file : refresh_index_locked(reader_files(COMBO_KEEP_DAYS, false), true)) {
                for (const ComboIndex::Rec& r : file->recs) {
                    if (r.list_form || r.n == 0)
                        continue;
                    const QString nm = ComboIndex::name_of(*file, r);
                    if (!names.contains(nm))
                        continue;
                    QString key = index_->text(r.d) + QLatin1Char('\n') + nm;
                    for (std::uint32_t i = 0; i < r.n; ++i)
                        key += QLatin1Char('\n') + index_->path(index_->stamp(file->ids[r.first + i]).path);
                    have.insert(key);
                }
            }
        }
        for (Found& x : found) {
            const QString key = x.q.p.d + QLatin1Char('\n') + x.q.p.f + QLatin1Char('\n') + x.paths.join(QLatin1Char('\n'));
            if (!have.contains(key)) {
                have.insert(key);
                missing.push_back(std::move(x.q));
            }
        }
    }
    if (!missing.empty()) {
        const QDate today = local_day(clock_());
        int err = 0;
        long long lost = 0;
        if (!append_locked(missing, day_path(today), &err, &lost)) {
            if (why)
                *why = record_trouble_of(day_path(today), err);
            return false;  // the journal stays for the next try
        }
        QStringList shown;
        for (const Queued& q : missing)
            shown << q.p.f;
        warn_log(QStringLiteral("combo_history"),
                 QStringLiteral("补记 %1 条成片的组合记录（上次在成片发布后、记录写入前被中断）：%2")
                     .arg(missing.size())
                     .arg(shown.mid(0, 5).join(QStringLiteral("、")) + (shown.size() > 5 ? QStringLiteral("…") : QString())));
        if (recorded)
            *recorded = int(missing.size());
    }
    // The other process's lines are done with; this one's stay while open.
    QString err;
    if (own.isEmpty() ? ::truncate(QFile::encodeName(journal).constData(), 0) != 0
                      : !atomic_write(journal, own, &err)) {
        if (why)
            *why = record_trouble_of(journal, errno ? errno : EIO, err);
        return false;
    }
    journal_checked_ = true;
    return true;
}

// ---- the process-wide history ----

ComboHistory& combo_history()
{
    static ComboHistory* h = new ComboHistory(base_dir(), wall_now, [] { _used_flush(); });
    return *h;
}

void record_combo_batch(const Combo& combo, bool flush, int threshold, const RecordMeta& meta)
{
    combo_history().record_combo_batch(combo, flush, threshold, meta);
}
bool record_published(const Combo& combo, const RecordMeta& meta)
{
    return combo_history().record_published(combo, meta);
}
void flush_pending()
{
    combo_history().flush_pending();
}
bool _write_combos_disk(const std::vector<PendingCombo>& pending)
{
    return combo_history().write_combos_disk(pending);
}
std::vector<ComboRecord> load_combo_records()
{
    return combo_history().load_combo_records();
}
ComboSet load_combos()
{
    return combo_history().load_combos();
}
long long today_combo_count(const std::optional<QSet<QString>>& card_clips, long long total_k)
{
    return combo_history().today_combo_count(card_clips, total_k);
}
long long clear_combos(const std::optional<QSet<QString>>& paths)
{
    return combo_history().clear_combos(paths);
}
long long clear_all_combos()
{
    return combo_history().clear_all_combos();
}
void _atomic_write_combos(const Json& data)
{
    combo_history().atomic_write_combos(data);
}
QString _combo_day_path(std::optional<QDate> day)
{
    return combo_history().day_path(day);
}
QStringList _combo_day_files(int days)
{
    return combo_history().day_files(days);
}
QString COMBO_FILE()
{
    return combo_history().combo_file();
}

}  // namespace ovx::mix
