#include "modules/service/token_store.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx {

namespace {

// NaN stands for "no balance known".
std::atomic<double> g_balance{std::numeric_limits<double>::quiet_NaN()};

QString data_dir()
{
    const QString d = video_data_dir();
    return d.isEmpty() ? QDir(base_dir()).filePath(QLatin1String(store_name::GEN_DATA)) : d;
}

}  // namespace

QString _token_file()
{
    return QDir(data_dir()).filePath(QLatin1String(store_name::GEN_TOKEN));
}

namespace {

// A folder made by an older version may be open to others: from the token's
// first read on it is the operator's alone. (The file itself is narrowed, or
// refused, by its reader.)
void tighten(const QString& path)
{
    struct stat st {};
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::stat(dir.constData(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::chmod(dir.constData(), 0700);
}

}  // namespace

std::optional<Json> load_token()
{
    const QString path = _token_file();
    if (!QFile::exists(path))
        return std::nullopt;
    tighten(path);
    auto v = load_token_file(path);
    if (!v)
        return std::nullopt;
    if (!is_empty(member(*v, "password"))) {
        quietly([&] {
            save_token(str_or(*v, "token"), str_or(*v, "username"), json_truthy(member(*v, "auto_login")));
        });
        v->erase("password");
    }
    return v;
}

bool save_token(const QString& tok, const QString& username, bool auto_login, QString* error)
{
    const QString path = _token_file();
    // Only the operator may look into the folder that holds the token.
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    const Json rec{{"token", u8(tok)}, {"username", u8(username)}, {"auto_login", auto_login}};
    QByteArray text;
    try {
        text = json_dump_bytes(rec, JsonStyle::spaced());
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
    return save_token_file(path, text, error);
}

bool clear_token(bool keep_creds, QString* error)
{
    set_cached_balance(std::nullopt);
    const std::optional<Json> rec = load_token();
    const QString path = _token_file();
    // A file that cannot be read stays (the store rule): it holds no login
    // this program can use anyway.
    if (!remove_token_file(path, error))
        return false;
    const QString name = rec ? str_or(*rec, "username") : QString();
    if (keep_creds && !name.isEmpty())
        return save_token(QString(), name, false, error);
    return true;
}

bool is_logged_in()
{
    const auto rec = load_token();
    return rec && !is_empty(member(*rec, "token"));
}

void set_cached_balance(std::optional<double> v)
{
    g_balance.store(v ? *v : std::numeric_limits<double>::quiet_NaN());
}

std::optional<double> cached_balance()
{
    const double v = g_balance.load();
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

}  // namespace ovx
