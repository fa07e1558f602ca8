/*
 * Saves the program's stores and keeps in memory the value of any store whose file could not be
 * written, so a later retry can write it. save() and retry() both go through write(), which alone
 * adds and drops held entries; held(), behind() and operator_behind() read them, and listeners
 * hear of changes. At exit, note_lost() records in a small file what never reached the disk, and
 * take_lost() hands that record over once at the next start. The methods take no lock of their
 * own.
 */
#include "common/kept_stores.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/ui_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx {

namespace {

const char* where_of(KeptStore s)
{
    switch (s) {
    case KeptStore::settings: return "保存设置";
    case KeptStore::params: return "保存效果参数";
    case KeptStore::presets: return "保存效果预设";
    }
    return "保存设置";
}

// This user's own folder for small runtime files (the system's, else the
// temporary folder): the note goes there when the program folder's disk
// cannot take it. Named by the program folder, so two folders keep two notes.
QString elsewhere_for(const QString& dir)
{
    QString home = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (home.isEmpty() || !QFileInfo(home).isDir())
        home = QDir::tempPath();
    // The end of one run and the start of the next must reach the same name, so it depends only on
    // the absolute folder path: 12 hex digits of its SHA-1, which also keeps slashes out of the
    // file name.
    const QByteArray key =
        QCryptographicHash::hash(QFileInfo(dir).absoluteFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QDir(home).filePath(QStringLiteral("ovx_lost_at_exit-") + QString::fromLatin1(key) + QStringLiteral(".json"));
}

// Returns nothing for a file that can't be read, isn't a JSON object or lists no lost lines. A
// field of the wrong type is skipped and does not spoil the rest.
std::optional<LostAtExit> read_note(const QString& path, bool own_only)
{
    // The fallback folder may be the shared temporary one, so only a regular file of this user
    // counts. lstat looks at the entry itself, so a symbolic link is refused too.
    if (own_only) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
            return std::nullopt;
    }
    const std::optional<QByteArray> bytes = read_file(path);
    if (!bytes)
        return std::nullopt;
    const std::optional<Json> v = json_parse(*bytes);
    if (!v || !v->is_object())
        return std::nullopt;
    LostAtExit out;
    if (v->contains("at") && (*v)["at"].is_string())
        out.at = QDateTime::fromString(QString::fromStdString((*v)["at"].get<std::string>()), Qt::ISODate);
    if (v->contains("how") && (*v)["how"].is_string())
        out.how = QString::fromStdString((*v)["how"].get<std::string>());
    if (v->contains("lost") && (*v)["lost"].is_array())
        for (const Json& l : (*v)["lost"])
            if (l.is_string())
                out.lines << QString::fromStdString(l.get<std::string>());
    // A note without text lines has nothing to tell: "lost": ["a", 3] gives one line, "lost": [3]
    // gives no note.
    if (out.lines.isEmpty())
        return std::nullopt;
    return out;
}

}  // namespace

KeptStorePaths KeptStorePaths::in_folder(const QString& dir)
{
    const QDir d(dir);
    KeptStorePaths p;
    p.settings = d.filePath(QString::fromLatin1(store_name::SETTINGS));
    p.params = d.filePath(QString::fromLatin1(store_name::PARAMS));
    p.presets = d.filePath(QString::fromLatin1(store_name::PRESETS));
    p.lost_note = d.filePath(QString::fromLatin1(store_name::LOST_AT_EXIT));
    p.lost_note_elsewhere = elsewhere_for(dir);
    return p;
}

KeptStorePaths KeptStorePaths::program()
{
    return in_folder(base_dir());
}

QString kept_store_title(KeptStore s)
{
    switch (s) {
    case KeptStore::settings: return QStringLiteral("设置");
    case KeptStore::params: return QStringLiteral("效果参数");
    case KeptStore::presets: return QStringLiteral("效果预设");
    }
    return QStringLiteral("设置");
}

// The clock stamps the start of a trouble and the exit note; an empty one falls back to the local
// time.
KeptStores::KeptStores(KeptStorePaths paths, Clock clock) : paths_(std::move(paths)), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTime(); };
}

QString KeptStores::path_of(KeptStore s) const
{
    switch (s) {
    case KeptStore::settings: return paths_.settings;
    case KeptStore::params: return paths_.params;
    case KeptStore::presets: return paths_.presets;
    }
    return paths_.settings;
}

// One write attempt. Success drops the held entry, if there was one, and tells the listeners;
// failure holds the value and leaves telling them to the caller, which knows what else changed.
// `error` is set only on failure.
bool KeptStores::write(KeptStore s, const Json& value, QString* error)
{
    const QString path = path_of(s);
    QString err;
    int eno = 0;
    const bool ok = save_store_file(path, value, where_of(s), &err, &eno, false);
    const QString name = QFileInfo(path).fileName();
    const auto it = kept_.find(int(s));
    if (ok) {
        if (it != kept_.end()) {
            kept_.erase(it);
            ui_log(QStringLiteral("[") + QString::fromUtf8(where_of(s)) + QStringLiteral("] ") + name +
                   QStringLiteral(" 又写进去了：之前没写进去的改动已补上"));
            changed();
        }
        return true;
    }
    if (error)
        *error = err;
    const bool began = it == kept_.end();
    Kept& k = kept_[int(s)];
    // The newest value replaces an older held one, so a retry never brings back outdated content.
    k.value = value;
    // Repeated failures with the same cause are logged once: ENOSPC twice gives one warning, and
    // EACCES after it gives a second. `since` keeps the time of the first failure throughout.
    const bool cause = !began && (k.trouble.err != eno || k.trouble.reason != err);
    if (began) {
        k.trouble.store = s;
        k.trouble.path = path;
        k.trouble.since = clock_();
    }
    k.trouble.err = eno;
    k.trouble.reason = err;
    if (began || cause)
        warn_log(QString::fromUtf8(where_of(s)), name + QStringLiteral(" 写入失败（改动留在程序里，稍后重写）：") + err);
    return false;
}

bool KeptStores::save(KeptStore s, const Json& value, const QString& what, QString* error)
{
    const bool had = kept_.count(int(s)) > 0;
    // Copied before write(), which may create the entry, so the comparison below sees the list as
    // it was.
    const QStringList before = had ? kept_[int(s)].trouble.what : QStringList();
    if (write(s, value, error))
        return true;
    // write() has just failed, so the entry exists. Descriptions gather without duplicates over
    // several failed saves, and listeners hear only of a new entry or a new description.
    QStringList& w = kept_[int(s)].trouble.what;
    if (!what.isEmpty() && !w.contains(what))
        w << what;
    if (!had || w != before)
        changed();
    return false;
}

// A copy of the value that is still waiting to be written, thus newer than the file; nothing when
// no write is outstanding.
std::optional<Json> KeptStores::held(KeptStore s) const
{
    const auto it = kept_.find(int(s));
    if (it == kept_.end())
        return std::nullopt;
    return it->second.value;
}

// True when nothing is held any more, also when nothing was held to begin with.
bool KeptStores::retry()
{
    // Works on a copy, because a successful write() erases from kept_ and would upset a loop over
    // it.
    std::vector<std::pair<KeptStore, Json>> todo;
    for (const auto& [k, v] : kept_)
        todo.emplace_back(KeptStore(k), v.value);
    for (const auto& [s, value] : todo) {
        // write() overwrites the cause in place, so the old one is saved first. Listeners are told
        // when a store still fails but for another reason.
        const BehindStore was = kept_[int(s)].trouble;
        if (!write(s, value, nullptr) && (was.err != kept_[int(s)].trouble.err || was.reason != kept_[int(s)].trouble.reason))
            changed();
    }
    return kept_.empty();
}

std::vector<BehindStore> KeptStores::behind() const
{
    std::vector<BehindStore> out;
    for (const auto& [k, v] : kept_)
        out.push_back(v.trouble);
    return out;
}

// A failed save with an empty `what` is held and retried like the others but does not count here.
bool KeptStores::operator_behind() const
{
    for (const auto& [k, v] : kept_)
        if (!v.trouble.what.isEmpty())
            return true;
    return false;
}

// One function per owner: a second call replaces the first. The owner must call drop_listener()
// before anything its function uses goes away.
void KeptStores::listen(const void* owner, std::function<void()> fn)
{
    listeners_[owner] = std::move(fn);
}

void KeptStores::drop_listener(const void* owner)
{
    listeners_.erase(owner);
}

void KeptStores::changed()
{
    // A listener may drop itself (a window going): call a copy.
    const auto all = listeners_;
    for (const auto& entry : all)
        if (const std::function<void()>& fn = entry.second)
            quietly([&fn] { fn(); });
}

// Returns the path of the note written, or an empty string when there were no lines or no place
// took it.
QString KeptStores::note_lost(const QString& how, const QStringList& lines)
{
    if (lines.isEmpty())
        return {};
    Json note = Json::object();
    note["at"] = clock_().toString(Qt::ISODate).toStdString();
    note["how"] = how.toStdString();
    Json list = Json::array();
    for (const QString& l : lines)
        list.push_back(l.toStdString());
    note["lost"] = std::move(list);
    QByteArray text;
    try {
        text = json_dump_bytes(note, JsonStyle::pretty(1));
    } catch (const std::exception&) {
        return {};
    }
    // A note of the same end already written (an installer's quit after a
    // termination) is replaced: the later one knows what was left at the end.
    for (const QString& path : {paths_.lost_note, paths_.lost_note_elsewhere}) {
        // The second place is tried only if the first fails. An older note may then remain in the
        // first, which is why take_lost() compares times.
        if (path.isEmpty())
            continue;
        QString err;
        if (atomic_write(path, text, &err, 0600)) {
            ui_log(QStringLiteral("没存下的改动记在 ") + path + QStringLiteral("，下次启动时告诉操作员"));
            return path;
        }
    }
    return {};
}

// Both notes are read before either is removed, and removal doesn't depend on whether they could
// be parsed.
std::optional<LostAtExit> KeptStores::take_lost()
{
    std::optional<LostAtExit> here = read_note(paths_.lost_note, false);
    std::optional<LostAtExit> there =
        paths_.lost_note_elsewhere.isEmpty() ? std::nullopt : read_note(paths_.lost_note_elsewhere, true);
    // Said once: both go (another user's file in the shared folder stays).
    if (QFileInfo::exists(paths_.lost_note))
        quietly([&] { QFile::remove(paths_.lost_note); });
    struct stat st {};
    if (!paths_.lost_note_elsewhere.isEmpty() &&
        ::lstat(QFile::encodeName(paths_.lost_note_elsewhere).constData(), &st) == 0 && st.st_uid == ::getuid())
        quietly([&] { QFile::remove(paths_.lost_note_elsewhere); });
    // The later note wins. Times are stored in whole seconds, and on a tie the one in the program
    // folder is taken.
    if (here && there)
        return there->at > here->at ? there : here;
    return here ? here : there;
}

// One object per settings path, created at first use. The mutex guards only this map, not the
// object returned; references stay valid because entries are never deleted.
KeptStores& kept_stores()
{
    // Never destroyed, as the window may still ask it while static objects go.
    static std::mutex& mu = *new std::mutex;
    static std::map<QString, KeptStores*>& all = *new std::map<QString, KeptStores*>;
    const KeptStorePaths paths = KeptStorePaths::program();
    std::lock_guard lk(mu);
    KeptStores*& s = all[paths.settings];
    if (!s)
        s = new KeptStores(paths);
    return *s;
}

}  // namespace ovx
