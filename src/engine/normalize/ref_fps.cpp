/*
 * Keeps a map from text keys to short lists of fingerprint texts in a JSON state file, and finds a
 * folder where that file can be written. FingerprintStore picks the folder on the first call and
 * keeps it; load and save then go through read_state_file and rewrite_state_file, which work on
 * the whole document so that its other keys survive a save. fp_lock guards the store's folder
 * choice and each load or save. Failures stay inside: load gives an empty map and save does
 * nothing visible.
 */
#include "engine/normalize/ref_fps.h"

#include "common/atomic_file.h"
#include "common/stores.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace ovx::normalize {

namespace {

// The text of a stored or incoming value ("" for an empty one).
QString text_of(const Json& v)
{
    return is_empty(v) ? QString() : str_of(v);
}

// A copy keeping the source's access and modification times; never replaces.
void copy_keeping_times(const QString& from, const QString& to)
{
    if (!QFile::copy(from, to))
        return;
    struct stat st {};
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    // The times are copied only when the source can be read again; otherwise the copy simply keeps
    // its own.
    if (::stat(f.constData(), &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, t.constData(), times, 0);
    }
}

}  // namespace

// The mutex is not recursive. load and save hold it and call the member fp_file, which takes no
// lock; calling _fp_file from inside them would deadlock.
std::mutex& fp_lock()
{
    static std::mutex m;
    return m;
}

QString widen_fp_key(const QString& key)
{
    // Three bars mean four fields, so "a|b|c|d" becomes "a|b|c|d|2200". The result has four bars
    // and passes unchanged the next time, so load and save can both widen the same key.
    return key.count(QLatin1Char('|')) == 3 ? key + QStringLiteral("|2200") : key;
}

// Returns the first candidate that can be created, written to and cleared of its test file, else
// an empty string. Trying is surer than reading permission bits, which do not show a read-only
// mount. A candidate that does not exist yet is created by the test.
QString _writable_dir(const QStringList& candidates)
{
    for (const QString& c : candidates) {
        if (c.isEmpty())
            continue;
        if (!QDir().mkpath(c))
            continue;
        QFile f(QDir(c).filePath(QStringLiteral(".ovx_wtest")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        const bool wrote = f.write("x", 1) == 1;
        f.close();
        if (wrote && f.remove())
            return c;
    }
    return {};
}

StoredLoad read_state_file(const QString& path, Json* out)
{
    *out = Json::object();
    StoredFile& f = stored_file(path, QStringLiteral("normalize_state"));
    QByteArray read;
    const StoredLoad got = f.load([&](const QByteArray& bytes) {
        // Kept outside the loader so that the exact bytes can be handed to note_content once the
        // load has succeeded.
        read = bytes;
        // A byte-order mark makes the file unreadable for the page too.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            return Taken::none;
        std::optional<Json> parsed = json_parse(bytes);
        if (!parsed)
            return Taken::none;
        if (is_empty(*parsed))
            return Taken::all;  // holds nothing: a save starts it afresh
        if (!parsed->is_object())
            return Taken::none;
        *out = std::move(*parsed);
        return Taken::all;
    });
    // Callers get an object in every case, so a missing or refused file looks the same as an empty
    // one in `out`; only the returned StoredLoad tells them apart.
    if (got.kind != StoredLoad::Kind::ok)
        *out = Json::object();
    // What the file holds as read: a save of the same text leaves it alone.
    else if (got.stamp && !read.isEmpty() && disk_stamp(path) == got.stamp)
        f.note_content(read);
    return got;
}

bool rewrite_state_file(const QString& path, const std::function<void(Json&)>& edit, bool make_folder)
{
    Json obj;
    read_state_file(path, &obj);
    // The edit gets the whole document and should change only its own keys, since what it leaves
    // in `obj` is what gets written.
    edit(obj);
    const QString folder = QFileInfo(path).absolutePath();
    if (make_folder && !QDir().mkpath(folder))
        return false;
    QByteArray text;
    try {
        text = json_dump_bytes(obj, JsonStyle::pretty(1));
    } catch (const std::exception&) {
        return false;
    }
    // Refused (with one "[WARN]") while the file cannot be read; a file that
    // holds the text already is left as it is.
    const StoredFile::Saved saved = stored_file(path, QStringLiteral("normalize_state")).save(text);
    // A file that already holds the text counts as success, as the wanted state is on disk.
    return saved == StoredFile::Saved::written || saved == StoredFile::Saved::unchanged;
}

FingerprintStore::FingerprintStore(FpPlaces places) : places_(std::move(places)) {}

// The caller holds fp_lock, as `dir_` is set here. Once it is set, `ovx_home` has no effect for
// the life of the store, so later calls with another home still get the first folder.
QString FingerprintStore::fp_file(const QString& ovx_home)
{
    if (dir_)
        return QDir(*dir_).filePath(STATE_FILE_NAME);
    QString chosen = _writable_dir({ovx_home, places_.program_dir, places_.user_dir});
    // With no writable folder a path is still returned, so reading a file there can work even
    // though a save cannot.
    if (chosen.isEmpty())
        chosen = ovx_home.isEmpty() ? QStringLiteral(".") : ovx_home;
    dir_ = chosen;
    const QString fresh = QDir(chosen).filePath(STATE_FILE_NAME);
    // When the home folder was not the one chosen, its state file is brought over once, so earlier
    // fingerprints are not lost. A file already in the chosen folder wins. If the home was chosen,
    // both paths are equal and nothing is copied.
    if (!ovx_home.isEmpty()) {
        const QString old = QDir(ovx_home).filePath(STATE_FILE_NAME);
        if (platform::path_key(old) != platform::path_key(fresh)) {
            const QFileInfo oi(old);
            if (oi.isFile() && !QFileInfo::exists(fresh))
                copy_keeping_times(old, fresh);
        }
    }
    return fresh;
}

Json FingerprintStore::load(const QString& ovx_home)
{
    std::lock_guard lock(fp_lock());
    Json out = Json::object();
    try {
        const QString path = fp_file(ovx_home);
        Json stored;
        read_state_file(path, &stored);
        const Json* doc = &stored;
        // Entries stored under another version number are not read; the caller gets an empty map.
        if (require_int_or0(member(*doc, "fp_v"), "fp_v") != _FP_VER)
            return out;
        const Json& fp = member(*doc, "fp");
        if (!fp.is_object())
            return out;
        for (auto it = fp.begin(); it != fp.end(); ++it) {
            const std::string key = u8(widen_fp_key(qs(it.key())));
            const Json& v = it.value();
            // The result always maps a key to a list: a single stored value "a" comes back as
            // ["a"], and empty elements are dropped.
            if (v.is_array()) {
                Json list = Json::array();
                for (const Json& x : v)
                    if (!is_empty(x))
                        list.push_back(u8(str_of(x)));
                out[key] = std::move(list);
            } else if (!is_empty(v)) {
                out[key] = Json::array({u8(str_of(v))});
            }
        }
        return out;
    } catch (...) {
        return Json::object();
    }
}

void FingerprintStore::save(const Json& m, const QString& ovx_home)
{
    std::lock_guard lock(fp_lock());
    // A failure in here is not reported to the caller, and the result of rewrite_state_file is not
    // passed on.
    quietly([&] {
        const QString path = fp_file(ovx_home);
        rewrite_state_file(path, [&](Json& obj) {
            // `stored` refers into `obj`, so it must be fully merged before obj["fp"] is assigned
            // below.
            const Json& stored = member(obj, "fp");
            Json merged = Json::object();
            auto take = [&](const Json& map) {
                if (!map.is_object())
                    return;
                for (auto it = map.begin(); it != map.end(); ++it) {
                    const std::string key = u8(widen_fp_key(qs(it.key())));
                    if (!merged.contains(key))
                        merged[key] = Json::array();
                    Json& list = merged[key];
                    auto add = [&](const Json& v) {
                        // Texts are stripped before they are compared, so " x " and "x" are one
                        // entry, and blank ones vanish.
                        const QString t = textform::strip(text_of(v));
                        if (t.isEmpty())
                            return;
                        const Json jt = u8(t);
                        if (std::find(list.begin(), list.end(), jt) == list.end())
                            list.push_back(jt);
                    };
                    if (it.value().is_array()) {
                        for (const Json& v : it.value())
                            add(v);
                    } else if (!is_empty(it.value())) {
                        add(it.value());
                    }
                    // Trimmed from the end after each key's values are added. The stored map is
                    // taken first, so its values stand before those of `m`: stored [a, b] and
                    // incoming [b, c] merge to [a, b, c] before the limit applies.
                    if (list.size() > std::size_t(FP_KEEP))
                        list.erase(list.begin() + FP_KEEP, list.end());
                }
            };
            take(stored);
            take(m);
            Json fp = Json::object();
            // Keys whose values were all blank are left out of the file.
            for (auto it = merged.begin(); it != merged.end(); ++it)
                if (!it.value().empty())
                    fp[it.key()] = it.value();
            obj["fp"] = std::move(fp);
            obj["fp_v"] = _FP_VER;
        });
    });
}

FingerprintStore& fp_store()
{
    // One store for the whole process, so that load_fps, save_fps and _fp_file agree on the folder
    // chosen first.
    static FingerprintStore s(FpPlaces{platform::program_dir(), QDir(platform::config_home()).filePath(QStringLiteral("Orlavex"))});
    return s;
}

QString _fp_file(const QString& ovx_home)
{
    // Locks here because the member fp_file may set the folder while another thread loads or
    // saves.
    std::lock_guard lock(fp_lock());
    return fp_store().fp_file(ovx_home);
}

Json load_fps(const QString& ovx_home)
{
    return fp_store().load(ovx_home);
}

void save_fps(const Json& m, const QString& ovx_home)
{
    fp_store().save(m, ovx_home);
}

}  // namespace ovx::normalize
