#include "common/stores.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/ui_log.h"
#include "platform/errors.h"
#include "platform/outside_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx {

// One read of a store's file.
struct StoredRead {
    int err = 0;  // 0: read; ENOENT: no file; else why it cannot be read
    // What stands there when it is no regular file (a pipe, a device, a
    // folder): not read, never replaced.
    platform::FileKind kind = platform::FileKind::regular;
    QByteArray bytes;
    DiskStamp stamp;
    bool not_a_file() const
    {
        return kind != platform::FileKind::regular && kind != platform::FileKind::missing;
    }
};

namespace {

DiskStamp stamp_of(const struct stat& st)
{
    return DiskStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

using platform::errno_text;

// The whole file through the one opening of an outside file, with the stamp
// of what was read. What is not a regular file is never opened.
StoredRead read_stamped(const QString& path)
{
    StoredRead r;
    platform::OutsideFile f = platform::open_outside(path);
    if (!f.ok()) {
        r.kind = f.kind();
        r.err = f.not_a_file() ? EINVAL : f.error() ? f.error() : ENOENT;
        return r;
    }
    int err = 0;
    if (!platform::read_all_fd(f.fd(), &r.bytes, std::numeric_limits<std::int64_t>::max(), &err)) {
        r.err = err;
        r.bytes.clear();
        return r;
    }
    r.stamp = stamp_of(f.stat());
    return r;
}

// Why a read found nothing it could take, in the operator's words.
QString unread_words(const StoredRead& r)
{
    return r.not_a_file() ? platform::not_a_file_words(r.kind) : errno_text(r.err);
}

// A copy of its own, not shared with the caller's text: what the store keeps
// is only ever touched under its mutex.
QByteArray own_copy(const QByteArray& text)
{
    return QByteArray(text.constData(), text.size());
}

bool no_file(int err)
{
    return err == ENOENT || err == ENOTDIR;
}

// Writes a new file holding `bytes` (never over an existing one), with the
// modification time of the original; false when it could not be made whole.
bool write_new_file(const QString& path, const QByteArray& bytes, const std::optional<DiskStamp>& stamp,
                    int* err)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(p.constData());
            return false;
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        *err = errno;
        ::unlink(p.constData());
        return false;
    }
    if (stamp) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(stamp->mtime_ns / 1000000000LL);
        times[1].tv_nsec = long(stamp->mtime_ns % 1000000000LL);
        ::utimensat(AT_FDCWD, p.constData(), times, 0);
    }
    return true;
}

}  // namespace

std::optional<DiskStamp> disk_stamp(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return stamp_of(st);
}

// ---------------------------------------------------------------------------
// StoredFile

StoredFile::StoredFile(QString path, QString where, Clock clock, Warn warn)
    : path_(std::move(path)), where_(std::move(where)), clock_(std::move(clock)), warn_(std::move(warn))
{
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTime(); };
    if (!warn_)
        warn_ = [w = where_](const QString& text) { warn_log(w, text); };
}

QString StoredFile::set_aside_locked(const QByteArray& bytes, const std::optional<DiskStamp>& stamp,
                                     const QByteArrayList* bad_lines)
{
    const QFileInfo fi(path_);
    const QDir dir = fi.dir();
    const QString prefix = fi.fileName() + QStringLiteral(".unreadable-");
    // A copy of these very bytes made before (an earlier start) is the copy;
    // for a file of lines, the newest copy when it holds every bad line the
    // file has now (each copy holds the bad lines of all before it).
    QStringList earlier = dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Time);
    if (bad_lines && earlier.size() > 1)
        earlier = earlier.mid(0, 1);
    for (const QString& name : earlier) {
        const QString p = dir.filePath(name);
        if (!bad_lines && QFileInfo(p).size() != bytes.size())
            continue;
        const platform::OutsideRead got = platform::read_outside(p);
        if (!got.ok())
            continue;
        const QByteArray& held = got.bytes;
        if (!bad_lines) {
            if (held == bytes)
                return p;
            continue;
        }
        QSet<QByteArray> lines;
        for (const QByteArray& line : held.split('\n'))
            lines.insert(line.trimmed());
        bool all = true;
        for (const QByteArray& line : *bad_lines)
            all = all && lines.contains(line.trimmed());
        if (all)
            return p;
    }
    const QString base = path_ + QStringLiteral(".unreadable-") + clock_().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        const QString target = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
        int err = 0;
        if (write_new_file(target, bytes, stamp, &err))
            return target;
        if (err != EEXIST)
            return {};
    }
    return {};
}

bool StoredFile::loaded()
{
    std::lock_guard lk(mu_);
    return loaded_;
}

StoredLoad StoredFile::load(const std::function<Taken(const QByteArray&)>& take)
{
    return load_impl([&](const QByteArray& b, QByteArrayList*) { return take(b); }, false);
}

StoredLoad StoredFile::load_lines(const std::function<Taken(const QByteArray&, QByteArrayList* bad)>& take)
{
    return load_impl(take, true);
}

StoredLoad StoredFile::load_impl(const std::function<Taken(const QByteArray&, QByteArrayList*)>& take, bool lines)
{
    // Read before the lock: another thread asking this store meanwhile never
    // waits for this read.
    const StoredRead r = read_stamped(path_);
    std::lock_guard lk(mu_);
    loaded_ = true;
    StoredLoad out;
    known_.reset();
    if (no_file(r.err)) {
        blocked_ = false;
        damaged_stamp_.reset();
        return out;
    }
    if (r.err != 0) {
        out.kind = StoredLoad::Kind::unreadable;
        out.found = r.kind;
        if (!blocked_) {
            // Once per spell, however often the store reads and saves meanwhile.
            warn_(r.not_a_file()
                      ? QStringLiteral("%1 %2，没有读它；保持原样，不替换也不删除它").arg(path_, unread_words(r))
                      : QStringLiteral("%1 读不了（%2），保持原样：能读之前不保存它").arg(path_, unread_words(r)));
            refusal_warned_ = false;
        }
        blocked_ = true;
        return out;
    }
    blocked_ = false;
    out.stamp = r.stamp;
    Taken taken = Taken::none;
    QByteArrayList bad;
    try {
        taken = take(r.bytes, &bad);
    } catch (...) {
        taken = Taken::none;
    }
    if (taken == Taken::all) {
        out.kind = StoredLoad::Kind::ok;
        damaged_stamp_.reset();
        return out;
    }
    out.kind = StoredLoad::Kind::damaged;
    out.partly = taken == Taken::part;
    // A file of lines is known by its bad lines, any other by all its bytes.
    const bool by_lines = lines && !bad.isEmpty();
    const QByteArray digest =
        QCryptographicHash::hash(by_lines ? bad.join('\n') : r.bytes, QCryptographicHash::Sha1);
    const bool same = by_lines ? damaged_digest_ == digest
                               : damaged_stamp_ && *damaged_stamp_ == r.stamp && damaged_digest_ == digest;
    if (same && (damaged_copy_.isEmpty() || QFileInfo::exists(damaged_copy_))) {
        damaged_stamp_ = r.stamp;
        out.set_aside = damaged_copy_;  // seen and reported already
        blocked_ = copy_failed_;
        return out;
    }
    copy_failed_ = false;
    if (r.bytes.isEmpty()) {
        // Nothing to keep: an empty file holds no record.
        damaged_stamp_ = r.stamp;
        damaged_digest_ = digest;
        damaged_copy_.clear();
        warn_(QStringLiteral("%1 是空文件，按没有记录处理").arg(path_));
        return out;
    }
    const QString copy = set_aside_locked(r.bytes, r.stamp, by_lines ? &bad : nullptr);
    if (copy.isEmpty()) {
        // Kept in place: nothing may replace it until a copy can be made.
        warn_(QStringLiteral("%1 内容无法读取，另存副本失败：保持原样，不保存它").arg(path_));
        damaged_stamp_ = r.stamp;
        damaged_digest_ = digest;
        damaged_copy_.clear();
        copy_failed_ = true;
        blocked_ = true;
        refusal_warned_ = false;
        return out;
    }
    damaged_stamp_ = r.stamp;
    damaged_digest_ = digest;
    damaged_copy_ = copy;
    out.set_aside = copy;
    warn_(out.partly ? QStringLiteral("%1 有记录无法读取（已跳过），原文件另存为 %2").arg(path_, copy)
                     : QStringLiteral("%1 内容无法读取，按空记录处理，原文件另存为 %2").arg(path_, copy));
    return out;
}

void StoredFile::note_content(const QByteArray& text)
{
    std::lock_guard lk(mu_);
    // Only a file read whole and unchanged since stands for this text.
    if (blocked_ || damaged_stamp_)
        return;
    if (const auto st = disk_stamp(path_))
        known_.emplace(*st, own_copy(text));
}

void StoredFile::note_written(const QByteArray& text)
{
    std::lock_guard lk(mu_);
    damaged_stamp_.reset();
    copy_failed_ = false;
    if (const auto st = disk_stamp(path_))
        known_.emplace(*st, own_copy(text));
    else
        known_.reset();
}

bool StoredFile::may_replace_locked(QString* why, const StoredRead* fresh)
{
    if (!blocked_) {
        // A pipe or device put in its place since the last read is kept too.
        const platform::FileKind there = platform::kind_at(path_);
        if (there == platform::FileKind::regular || there == platform::FileKind::missing)
            return true;
        const QString reason =
            QStringLiteral("%1 %2，不覆盖它").arg(path_, platform::not_a_file_words(there));
        blocked_ = true;
        refusal_warned_ = true;
        if (why)
            *why = reason;
        warn_(QStringLiteral("保存被拒绝：") + reason);
        return false;
    }
    std::optional<StoredRead> own;
    if (!fresh) {
        own = read_stamped(path_);
        fresh = &*own;
    }
    const StoredRead& r = *fresh;
    if (no_file(r.err)) {
        blocked_ = false;
        return true;
    }
    const QString reason = r.not_a_file() ? QStringLiteral("%1 %2，不覆盖它").arg(path_, unread_words(r))
                           : r.err != 0   ? QStringLiteral("%1 读不了（%2），不覆盖它").arg(path_, unread_words(r))
                                          : QStringLiteral("%1 的原内容另存失败，不覆盖它").arg(path_);
    if (r.err == 0) {
        // Readable again: the store never saw what it holds, so it is kept.
        const QString copy = r.bytes.isEmpty() ? QStringLiteral("-") : set_aside_locked(r.bytes, r.stamp);
        if (!copy.isEmpty()) {
            blocked_ = false;
            if (!r.bytes.isEmpty())
                warn_(QStringLiteral("%1 现在能读了，原内容另存为 %2，再写入新内容").arg(path_, copy));
            damaged_stamp_.reset();
            copy_failed_ = false;
            return true;
        }
    }
    if (why)
        *why = reason;
    if (!refusal_warned_)
        warn_(QStringLiteral("保存被拒绝：") + reason);
    refusal_warned_ = true;
    return false;
}

std::optional<StoredRead> StoredFile::read_if_blocked()
{
    {
        std::lock_guard lk(mu_);
        if (!blocked_)
            return std::nullopt;
    }
    return read_stamped(path_);
}

bool StoredFile::may_replace(QString* why)
{
    const std::optional<StoredRead> fresh = read_if_blocked();
    std::lock_guard lk(mu_);
    return may_replace_locked(why, fresh ? &*fresh : nullptr);
}

bool StoredFile::holds(const QByteArray& text)
{
    std::lock_guard lk(mu_);
    return known_ && known_->second == text && disk_stamp(path_) == known_->first;
}

bool StoredFile::holds_on_disk()
{
    QByteArray expected;
    {
        std::lock_guard lk(mu_);
        if (!known_)
            return false;
        expected = known_->second;
    }
    const StoredRead r = read_stamped(path_);
    return r.err == 0 && r.bytes == expected;
}

StoredFile::Saved StoredFile::save(const QByteArray& text, QString* error, int file_mode, int* err_no)
{
    const std::optional<StoredRead> fresh = read_if_blocked();
    std::lock_guard lk(mu_);
    if (!may_replace_locked(error, fresh ? &*fresh : nullptr))
        return Saved::refused;
    if (known_ && known_->second == text && disk_stamp(path_) == known_->first)
        return Saved::unchanged;
    if (!atomic_write(path_, text, error, file_mode, err_no)) {
        known_.reset();
        return Saved::failed;
    }
    damaged_stamp_.reset();
    copy_failed_ = false;
    if (const auto st = disk_stamp(path_))
        known_.emplace(*st, own_copy(text));
    else
        known_.reset();
    return Saved::written;
}

bool StoredFile::remove(QString* error)
{
    const std::optional<StoredRead> fresh = read_if_blocked();
    std::lock_guard lk(mu_);
    if (!may_replace_locked(error, fresh ? &*fresh : nullptr))
        return false;
    const QByteArray p = QFile::encodeName(path_);
    if (::unlink(p.constData()) != 0 && errno != ENOENT) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(errno_text(errno), path_);
        return false;
    }
    known_.reset();
    damaged_stamp_.reset();
    copy_failed_ = false;
    return true;
}

// One StoredFile per path for the life of the process (tests move the program
// folder, so the paths differ).
StoredFile& stored_file(const QString& path, const QString& where)
{
    static std::mutex mu;
    static std::map<QString, std::unique_ptr<StoredFile>> files;
    const QString key = QFileInfo(path).absoluteFilePath();
    std::lock_guard lk(mu);
    auto& f = files[key];
    if (!f)
        f = std::make_unique<StoredFile>(path, where);
    return *f;
}

QString unreadable_why(const QString& path)
{
    const platform::OutsideFile f = platform::open_outside(path);
    if (f.missing())
        return {};
    if (!f.ok())
        return f.why();
    char byte = 0;
    if (f.stat().st_size > 0 && ::pread(f.fd(), &byte, 1, 0) < 0)
        return errno_text(errno);
    return {};
}

// ---------------------------------------------------------------------------
// Settings, effect parameters, presets

namespace {

const JsonStyle kStyle = JsonStyle::pretty(1);

StoredFile& stored(const QString& path, const char* where)
{
    return stored_file(path, QString::fromLatin1(where));
}

std::mutex g_settings_mu;
StoredLoad g_settings_load;

// After a clean load: a save of the same value leaves the file as it is.
void note_loaded(StoredFile& f, const Json& value)
{
    try {
        f.note_content(json_dump_bytes(value, kStyle));
    } catch (const std::exception&) {
        // no note: the next save writes
    }
}

Json load_object_store(const QString& path, const char* where, StoredLoad* how)
{
    StoredFile& f = stored(path, where);
    Json out = Json::object();
    const StoredLoad got = f.load([&](const QByteArray& b) { return read_settings_bytes(b, &out); });
    if (got.kind == StoredLoad::Kind::ok)
        note_loaded(f, out);
    else
        out = Json::object();
    if (how)
        *how = got;
    return out;
}

}  // namespace

bool save_store_file(const QString& path, const Json& value, const char* where, QString* error, int* err_no,
                     bool log_failure)
{
    StoredFile& f = stored(path, where);
    if (!f.loaded()) {
        // Never read by this process: read by the rule first, so that what a
        // damaged file holds is copied aside before it is replaced.
        Json ignored;
        const bool params = QFileInfo(path).fileName() == QLatin1String(store_name::PARAMS);
        f.load([&](const QByteArray& b) {
            return params ? read_params_bytes(b, Json::object(), &ignored) : read_settings_bytes(b, &ignored);
        });
    }
    QString err;
    int eno = 0;
    QByteArray text;
    try {
        text = json_dump_bytes(value, kStyle);
    } catch (const std::exception& ex) {
        err = QString::fromUtf8(ex.what());
    }
    StoredFile::Saved saved = StoredFile::Saved::failed;
    if (err.isEmpty())
        saved = f.save(text, &err, -1, &eno);
    const bool ok = saved == StoredFile::Saved::written || saved == StoredFile::Saved::unchanged;
    if (!ok) {
        // A refusal was reported by the rule itself.
        if (saved == StoredFile::Saved::failed && log_failure)
            warn_log(QString::fromLatin1(where), QStringLiteral("保存失败 %1: %2").arg(path, err));
        if (error)
            *error = err;
    }
    if (err_no)
        *err_no = ok ? 0 : eno;
    return ok;
}

namespace {

bool save_store(const QString& path, const Json& value, const char* where, QString* error)
{
    return save_store_file(path, value, where, error);
}

}  // namespace

Taken read_settings_bytes(const QByteArray& bytes, Json* out)
{
    std::optional<Json> v = json_parse(bytes);
    if (!v || !v->is_object())
        return Taken::none;
    *out = std::move(*v);
    return Taken::all;
}

Taken read_params_bytes(const QByteArray& bytes, const Json& defaults, Json* out)
{
    Json fin = defaults.is_object() ? defaults : Json::object();
    Json qing = fin;
    Taken taken = Taken::none;
    if (std::optional<Json> stored = json_parse(bytes); stored && stored->is_object()) {
        taken = Taken::all;
        for (auto it = stored->begin(); it != stored->end(); ++it) {
            Json* into = it.key() == "final" ? &fin : it.key() == "qing" ? &qing : nullptr;
            if (!into || !it.value().is_object()) {
                taken = Taken::part;  // a member the next save would not keep
                continue;
            }
            for (auto m = it.value().begin(); m != it.value().end(); ++m)
                (*into)[m.key()] = m.value();
        }
    }
    *out = Json::object();
    (*out)["final"] = std::move(fin);
    (*out)["qing"] = std::move(qing);
    return taken;
}

Json load_settings()
{
    StoredLoad how;
    Json out = load_object_store(SETTINGS_FILE(), "load_settings", &how);
    std::lock_guard lk(g_settings_mu);
    g_settings_load = how;
    return out;
}

StoredLoad last_settings_load()
{
    std::lock_guard lk(g_settings_mu);
    return g_settings_load;
}

bool save_settings(const Json& d, QString* error)
{
    return save_store(SETTINGS_FILE(), d, "save_settings", error);
}

Json load_params(const Json& defaults)
{
    StoredFile& f = stored(PARAMS_FILE(), "load_params");
    Json out;
    const StoredLoad got = f.load([&](const QByteArray& b) { return read_params_bytes(b, defaults, &out); });
    // Modes that read stay in use; without any, the defaults alone.
    if (!out.is_object())
        read_params_bytes(QByteArray(), defaults, &out);
    if (got.kind == StoredLoad::Kind::ok)
        note_loaded(f, out);
    return out;
}

bool save_params(const Json& p, QString* error)
{
    return save_store(PARAMS_FILE(), p, "save_params", error);
}

Json load_presets()
{
    return load_object_store(PRESETS_FILE(), "load_presets", nullptr);
}

bool save_presets(const Json& d, QString* error)
{
    return save_store(PRESETS_FILE(), d, "save_presets", error);
}

}  // namespace ovx
