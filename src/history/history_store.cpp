/*
 * Keeps the run records of each product as lists in one JSON file, and writes them out as CSV on
 * request. The parsed file stays in snapshot_ with the stamp it was read under, and read_locked()
 * parses again only when the file on disk no longer matches. text_cache_ holds the JSON text of
 * single members, so a write serialises only those that changed. Records that could not be saved
 * wait in kept_ and go along with the next add or retry_kept(). Methods ending in _locked need mu_
 * held by their caller. The free functions at the end all use one shared store.
 */
#include "history/history_store.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/stores.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "platform/disks.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ovx::history {

namespace {

// Device and inode are part of the stamp, so a file put in place of the old one is noticed even
// when its size and time agree.
FileStamp stamp_of(const QString& path, const struct stat& st)
{
    return FileStamp{path, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

}  // namespace

QString HISTORY_FILE()
{
    return base_dir() + QLatin1Char('/') + QLatin1String(store_name::HISTORY);
}

HistoryStore::HistoryStore(QString file) : file_(std::move(file)), stored_(file_, QStringLiteral("history")) {}

long long HistoryStore::parse_count() const
{
    std::lock_guard lk(mu_);
    return parses_;
}

// Brings snapshot_ in line with the file. Only ReadState::Map guarantees that snapshot_ is set;
// after the other two results it is empty and must not be dereferenced.
HistoryStore::ReadState HistoryStore::read_locked()
{
    const QByteArray p = QFile::encodeName(file_);
    struct stat st {};
    if (::stat(p.constData(), &st) == 0 && snapshot_ && snapshot_->first == stamp_of(file_, st))
        return ReadState::Map;
    std::optional<Json> doc;
    const StoredLoad got = stored_.load([&](const QByteArray& bytes) {
        ++parses_;
        doc = json_parse(bytes);
        if (!doc || !doc->is_object()) {
            doc.reset();
            return Taken::none;
        }
        for (const auto& [k, v] : doc->items())
            if (!v.is_array())
                return Taken::part;  // the next run of that key would replace it
        return Taken::all;
    });
    // dump_locked() looks texts up by key alone, so texts of the old snapshot would be written in
    // place of the newly read values.
    text_cache_.clear();
    snapshot_.reset();
    if (got.kind == StoredLoad::Kind::missing)
        return ReadState::NoFile;
    // Without a stamp, later calls could not tell whether the snapshot still matches the file.
    if (got.kind == StoredLoad::Kind::unreadable || !got.stamp)
        return ReadState::Unusable;
    // A damaged file was copied aside: the history goes on from nothing.
    const DiskStamp& d = *got.stamp;
    // The stamp is the one the load handed back; a new stat here could already describe a later
    // file than the bytes parsed.
    snapshot_.emplace(FileStamp{file_, d.dev, d.ino, d.size, d.mtime_ns}, doc ? std::move(*doc) : Json::object());
    return ReadState::Map;
}

// Sets *stamp only when it returns true. kept_err_ is set only when the save itself fails, and
// kept_notice() words its reason from it.
bool HistoryStore::write_text_locked(const QByteArray& text, FileStamp* stamp)
{
    QString err;
    int err_no = 0;
    const StoredFile::Saved saved = stored_.save(text, &err, -1, &err_no);
    if (saved == StoredFile::Saved::refused)
        return false;  // said by the load rule
    if (saved == StoredFile::Saved::failed) {
        warn_log(QStringLiteral("history"), QStringLiteral("保存失败 %1: %2").arg(file_, err));
        kept_err_ = err_no;
        return false;
    }
    struct stat st {};
    // Taken after the save, so that the next read recognises the store's own write and does not
    // parse it.
    if (::stat(QFile::encodeName(file_).constData(), &st) == 0)
        *stamp = stamp_of(file_, st);
    else
        *stamp = FileStamp{};  // never equal to a real stamp: the next read parses again
    return true;
}

// Joins the object by hand from one text per member, serialising only members without a cached
// text. After a change to one list out of fifty, one is dumped and 49 are reused. Whoever changes
// a member must therefore erase its text first.
QByteArray HistoryStore::dump_locked(const Json& map)
{
    if (!map.is_object())
        return json_dump_bytes(map, JsonStyle::compact());
    std::string out = "{";
    bool first = true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!first)
            out += ',';
        first = false;
        out += json_dump(Json(it.key()), JsonStyle::compact());
        out += ':';
        auto c = text_cache_.find(it.key());
        if (c == text_cache_.end())
            c = text_cache_.emplace(it.key(), json_dump(it.value(), JsonStyle::compact())).first;
        out += c->second;
    }
    out += '}';
    return QByteArray::fromStdString(out);
}

// Replaces the whole map. The snapshot changes only once the file is written, so after a failure
// it still shows what was there before.
bool HistoryStore::write_locked(Json data)
{
    // A new map: only the texts of members it shares with the snapshot, by
    // name and value, could be reused; start afresh.
    text_cache_.clear();
    FileStamp stamp;
    if (!write_text_locked(dump_locked(data), &stamp)) {
        // The dump has just filled the cache with texts of the refused map, which do not belong to
        // the snapshot that stays.
        text_cache_.clear();
        return false;
    }
    snapshot_.emplace(std::move(stamp), std::move(data));
    return true;
}

// For a snapshot already changed in place; snapshot_ must be set. On false, the file lacks the
// change and the caller has to undo it.
bool HistoryStore::write_snapshot_locked()
{
    FileStamp stamp;
    if (!write_text_locked(dump_locked(snapshot_->second), &stamp))
        return false;
    snapshot_->first = std::move(stamp);
    return true;
}

HistoryStore::Added HistoryStore::add_history(const QString& product, const Json& entry)
{
    std::lock_guard lk(mu_);
    return write_kept_locked(std::pair<std::string, Json>(u8(product), entry));
}

bool HistoryStore::retry_kept()
{
    std::lock_guard lk(mu_);
    if (kept_.empty())
        return true;
    // True only when every waiting record reached the file; a file that cannot be read also gives
    // false, and the records go on waiting.
    return write_kept_locked(std::nullopt) == Added::written;
}

std::size_t HistoryStore::kept_count() const
{
    std::lock_guard lk(mu_);
    return kept_.size();
}

QString HistoryStore::kept_notice() const
{
    std::lock_guard lk(mu_);
    if (kept_.empty())
        return {};
    const bool full = kept_err_ == ENOSPC || kept_err_ == EDQUOT;
    // A disk out of files refuses a new one with room to spare.
    const std::optional<std::uint64_t> files = full ? platform::files_free(QFileInfo(file_).absolutePath())
                                                    : std::nullopt;
    const QString why = full && files && *files == 0 ? QStringLiteral("程序文件夹所在的磁盘放不下更多文件了")
                        : full                       ? QStringLiteral("程序文件夹所在的磁盘满了")
                        : kept_err_ == EACCES || kept_err_ == EPERM || kept_err_ == EROFS
                            ? QStringLiteral("程序文件夹不让写")
                            : QStringLiteral("保存失败");
    // The path goes in last: each arg() fills the lowest marker left, so a path that itself
    // contains %2 would otherwise receive the count.
    return QStringLiteral("⚠ 运行记录写不进去：%1 —— %2 条先留着，腾出空间后自动补写（%3）")
        .arg(why)
        .arg(kept_.size())
        .arg(file_);
}

// Writes the waiting records and `more`, if given, in one save. On `written` none wait any longer;
// on `kept` all of them wait, `more` included; on `dropped` kept_ is unchanged and `more` is lost.
HistoryStore::Added HistoryStore::write_kept_locked(std::optional<std::pair<std::string, Json>> more)
{
    const ReadState rs = read_locked();
    if (rs == ReadState::Unusable) {
        if (more)
            warn_log(QStringLiteral("add_history"),
                     QStringLiteral("%1 读不了，保持原样，这次的记录没有写入（%2）").arg(file_, qs(more->first)));
        return Added::dropped;
    }
    // Waiting records go first, so each list stays in the order in which the records were added.
    std::vector<std::pair<std::string, Json>> adding = kept_;
    if (more)
        adding.push_back(std::move(*more));
    // Creates the list when the key is new or holds something else, then cuts from the front: a
    // list already at MAX_PER_PRODUCT loses its oldest record for the new one.
    const auto append = [](Json& map, const std::string& key, const Json& entry) {
        Json& list = map[key];
        if (!list.is_array())
            list = Json::array();
        list.push_back(entry);
        if (list.size() > std::size_t(MAX_PER_PRODUCT))
            list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - MAX_PER_PRODUCT));
    };
    // read_locked() left no snapshot here, so a new map is built and a failed write needs no
    // undoing.
    if (rs == ReadState::NoFile) {
        Json d = Json::object();
        for (const auto& [key, entry] : adding)
            append(d, key, entry);
        if (write_locked(std::move(d))) {
            kept_.clear();
            return Added::written;
        }
        kept_ = std::move(adding);
        return Added::kept;
    }
    // The history can be large and this runs on the UI thread: change the
    // snapshot in place and undo the change when the write fails.
    Json& map = snapshot_->second;
    // Each key's value before the first append, saved once even if several records go to that key.
    // An empty optional marks a key that did not exist, which the undo removes again.
    std::vector<std::pair<std::string, std::optional<Json>>> before;
    for (const auto& add : adding) {
        const std::string& key = add.first;
        if (std::none_of(before.begin(), before.end(), [&](const auto& b) { return b.first == key; })) {
            auto it = map.find(key);
            before.emplace_back(key, it != map.end() ? std::optional<Json>(*it) : std::nullopt);
        }
        append(map, key, add.second);
        // Otherwise the dump would write the list as it was before the append.
        text_cache_.erase(key);
    }
    if (write_snapshot_locked()) {
        kept_.clear();
        return Added::written;
    }
    // The failed write may have cached texts of the changed lists, so these go along with the
    // values.
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        text_cache_.erase(it->first);
        if (it->second)
            map[it->first] = std::move(*it->second);
        else
            map.erase(it->first);
    }
    kept_ = std::move(adding);
    return Added::kept;
}

// Returns a copy, usable after the lock is released. A missing or unreadable file looks the same
// as a product without records: an empty list.
Json HistoryStore::load_product_history(const QString& product)
{
    std::lock_guard lk(mu_);
    if (read_locked() != ReadState::Map)
        return Json::array();
    const Json& map = snapshot_->second;
    auto it = map.find(u8(product));
    return it == map.end() ? Json::array() : *it;
}

// Returns how many records left the file, 0 if the write failed. Waiting records of the product
// are discarded first, whatever happens to the file, and are not in the count.
int HistoryStore::clear_history(const QString& product)
{
    std::lock_guard lk(mu_);
    const std::string key = u8(product);
    // Cleared: the key's kept entries go too.
    std::erase_if(kept_, [&](const std::pair<std::string, Json>& k) { return k.first == key; });
    if (read_locked() != ReadState::Map)
        return 0;
    Json& map = snapshot_->second;
    auto it = map.find(key);
    if (it == map.end() || !json_truthy(*it))
        return 0;
    // Built beside the snapshot rather than erased from it, so that a failed write leaves the
    // snapshot true to the file.
    Json copy = Json::object();
    for (auto m = map.begin(); m != map.end(); ++m)
        if (m.key() != key)
            copy[m.key()] = m.value();
    // Counted before the write, because write_locked() replaces the snapshot that `it` points
    // into.
    const int removed = it->is_array() || it->is_object() ? int(it->size()) : 1;
    return write_locked(std::move(copy)) ? removed : 0;
}

Json HistoryStore::load_history()
{
    std::lock_guard lk(mu_);
    if (read_locked() != ReadState::Map)
        return Json::object();
    return snapshot_->second;
}

// Replaces everything in the file. Waiting records stay in kept_ and are added to the new content
// by the next successful write.
void HistoryStore::save_history(const Json& d)
{
    std::lock_guard lk(mu_);
    if (read_locked() == ReadState::Unusable)
        return;  // the load rule said why; the file stays
    write_locked(d);
}

QString _csv_field(const Json& entry, const char* key)
{
    if (!entry.is_object())
        return {};
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return {};
    // A string is taken as it is; dumping it as JSON would add quotes to the cell.
    if (it->is_string())
        return qs(it->get<std::string>());
    return str_of(*it);
}

QByteArray _csv_row(const QStringList& fields)
{
    QByteArray row;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            row += ',';
        const QByteArray f = fields[i].toUtf8();
        // A field with a comma, quote or line break is quoted and its quotes doubled: a"b,c
        // becomes "a""b,c".
        if (f.contains(',') || f.contains('"') || f.contains('\r') || f.contains('\n')) {
            QByteArray q = f;
            q.replace("\"", "\"\"");
            row += '"' + q + '"';
        } else {
            row += f;
        }
    }
    row += "\r\n";
    return row;
}

int HistoryStore::export_history(const QString& product, const QString& path)
{
    // The lock is held only while the list is copied, so a slow target disk does not block other
    // users of the store.
    const Json entries = load_product_history(product);
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding of the Chinese
    // headings.
    QByteArray out("\xEF\xBB\xBF");
    out += _csv_row({QStringLiteral("时间"), QStringLiteral("条数"), QStringLiteral("成败"), QStringLiteral("耗时(秒)"),
                     QStringLiteral("产出位置"), QStringLiteral("去重模式"), QStringLiteral("错误")});
    int rows = 0;
    for (const Json& e : entries) {
        const bool ok = entry_ok(e);
        out += _csv_row({_csv_field(e, "time"), _csv_field(e, "count"),
                         ok ? QStringLiteral("成功") : QStringLiteral("失败"), _csv_field(e, "duration"),
                         _csv_field(e, "out"), _csv_field(e, "mode"), _csv_field(e, "err")});
        ++rows;
    }
    QFile f(path);
    // QFile buffers its writes, so a full disk may show only at flush(); without that check, a
    // cut-off file could pass as exported.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(out) != out.size() || !f.flush()) {
        // If errno is 0, EIO stands in, so that the exception never carries a code that means
        // success.
        const int e = errno ? errno : EIO;
        throw std::filesystem::filesystem_error(
            "export_history: " + f.errorString().toStdString(),
            std::filesystem::path(QFile::encodeName(path).toStdString()), std::error_code(e, std::generic_category()));
    }
    return rows;
}

bool entry_ok(const Json& entry)
{
    // An error text outweighs the flag: {"ok": true, "err": "x"} counts as failed. contains() has
    // to come first, since reading a missing key of a const object is undefined.
    return entry.is_object() && entry.contains("ok") && json_truthy(entry["ok"]) && entry_cause(entry).isEmpty();
}

QString entry_cause(const Json& entry)
{
    const Json& err = member(entry, "err");
    return is_empty(err) ? QString() : str_of(err);
}

HistoryStore& history_store()
{
    // Built on the first call, and by one thread only even if several call at once.
    static HistoryStore s(HISTORY_FILE());
    return s;
}

HistoryStore::Added add_history(const QString& product, const Json& entry)
{
    return history_store().add_history(product, entry);
}
Json load_product_history(const QString& product)
{
    return history_store().load_product_history(product);
}
int clear_history(const QString& product)
{
    return history_store().clear_history(product);
}
int export_history(const QString& product, const QString& path)
{
    return history_store().export_history(product, path);
}
Json load_history()
{
    return history_store().load_history();
}
void save_history(const Json& d)
{
    history_store().save_history(d);
}

}  // namespace ovx::history
