// Day files, the shared helpers and the writer of the combination history.
#include "engine/mix_engine/stores/combo_history.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "platform/paths.h"
#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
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
      used_flush_(std::move(used_flush))
{
}

ComboHistory::~ComboHistory()
{
    std::unique_lock lk(writers_mu_);
    writers_cv_.wait(lk, [this] { return writers_ == 0; });
}

QString ComboHistory::combo_file() const
{
    return QDir(folder_).filePath(QStringLiteral("mix_combos.json"));
}

QString ComboHistory::day_path(std::optional<QDate> day) const
{
    const QDate d = day ? *day : local_day(clock_());
    return QDir(folder_).filePath(COMBO_PREFIX + d.toString(Qt::ISODate) + QStringLiteral(".jsonl"));
}

QStringList ComboHistory::day_files(int days) const
{
    QStringList out;
    const QDate today = local_day(clock_());
    for (int i = 0; i < days; ++i) {
        const QString p = day_path(today.addDays(-i));
        if (QFileInfo(p).isFile())
            out << p;
    }
    return out;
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
    PendingCombo p = pending_of(combo, meta);
    std::vector<PendingCombo> batch;
    {
        std::lock_guard lk(pending_mu_);
        pending_.push_back(std::move(p));
        if (!flush && pending_.size() < std::size_t(std::max(threshold, 0)))
            return;
        batch.swap(pending_);
    }
    hand_over(std::move(batch));
}

bool ComboHistory::record_published(const Combo& combo, const RecordMeta& meta)
{
    std::vector<PendingCombo> one{pending_of(combo, meta)};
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
    std::vector<PendingCombo> batch;
    {
        std::lock_guard lk(pending_mu_);
        batch.swap(pending_);
    }
    if (!batch.empty())
        hand_over(std::move(batch));
    if (used_flush_)
        used_flush_();
}

void ComboHistory::hand_over(std::vector<PendingCombo> batch)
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
    auto shared = std::make_shared<std::vector<PendingCombo>>(std::move(batch));
    const bool started = start_thread(QStringLiteral("combo-writer"), false, [this, shared, done] {
        struct Done {
            decltype(done) f;
            ~Done() { f(); }
        } guard{done};
        write_combos_disk(*shared);
    });
    if (!started) {
        // No thread to be had: write on this thread rather than lose the records.
        write_combos_disk(*shared);
        done();
    }
}

bool ComboHistory::wait_writers(double timeout_s)
{
    std::unique_lock lk(writers_mu_);
    return writers_cv_.wait_for(lk, std::chrono::duration<double>(std::max(timeout_s, 0.0)),
                                [this] { return writers_ == 0; });
}

std::optional<QByteArray> ComboHistory::day_line(const PendingCombo& p, StatCache& cache) const
{
    if (p.c.isEmpty())
        return std::nullopt;
    Json rec = Json::object();
    rec["c"] = _combo_sig(p.c, &cache);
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

using platform::errno_text;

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

}  // namespace

bool ComboHistory::append_locked(const std::vector<PendingCombo>& pending, const QString& path, int* err,
                                 long long* lost)
{
    StatCache cache;
    QByteArray lines;
    std::vector<qsizetype> ends;  // where each record's line ends in `lines`
    for (const PendingCombo& p : pending) {
        if (auto line = day_line(p, cache)) {
            lines += *line;
            ends.push_back(lines.size());
        }
    }
    const auto fail = [&](qsizetype reached, int e) {
        *err = e;
        *lost = 0;
        for (qsizetype end : ends)
            if (end > reached)
                ++*lost;
        return false;
    };

    const QByteArray native = QFile::encodeName(path);
    // Read access too, to see how the file ends; a file we may only write to is
    // appended to as it is.
    bool created = false;
    int fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    if (fd < 0 && errno == EACCES)
        fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(0, errno);
    // A line cut off by a crash must not swallow the first record of this batch.
    struct stat st {};
    if (!lines.isEmpty() && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
            lines.prepend('\n');
            for (qsizetype& e : ends)
                ++e;
            warn_log(QStringLiteral("combo_history"),
                     QStringLiteral("组合记录文件末行不完整（保留原样，新记录另起一行）：%1").arg(path));
        }
    }
    int e = 0;
    const qsizetype reached = write_all(fd, lines, &e);
    if (reached < lines.size()) {
        ::close(fd);
        return fail(reached, e);
    }
    // On the disk before the caller goes on: an output's record must outlive
    // a power cut that the output itself outlives.
    if (!lines.isEmpty() && ::fdatasync(fd) != 0) {
        const int se = errno;
        ::close(fd);
        return fail(0, se);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return fail(0, errno);
    if (created) {
        // The new day file's name must be on the disk as well.
        const int dfd = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return true;
}

bool ComboHistory::write_combos_disk(const std::vector<PendingCombo>& pending)
{
    std::lock_guard wl(write_mu_);
    const QDate today = local_day(clock_());
    const QString path = day_path(today);
    int err = 0;
    long long lost = 0;
    if (!append_locked(pending, path, &err, &lost)) {
        warn_log(QStringLiteral("combo_history"),
                 QStringLiteral("组合记录写入失败 %1: %2，丢失 %3 条记录").arg(path, errno_text(err)).arg(lost));
        return false;
    }
    prune_locked(today);
    return true;
}

void ComboHistory::prune_locked(const QDate& today)
{
    pruned_on_ = today;
    const QString cut = today.addDays(-COMBO_KEEP_DAYS).toString(Qt::ISODate);
    QDir dir(folder_);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!name.startsWith(COMBO_PREFIX) || !name.endsWith(QStringLiteral(".jsonl")))
            continue;
        const QString middle = name.mid(COMBO_PREFIX.size(), name.size() - COMBO_PREFIX.size() - 6);
        if (middle < cut)
            QFile::remove(dir.filePath(name));  // one that stays is tried again by a later batch
    }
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
