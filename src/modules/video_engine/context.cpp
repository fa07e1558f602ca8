/*
 * Derives the client's file paths from one data folder, holds the process-wide context and hands
 * out the mutexes that guard the files. Readers get a shared pointer to an immutable context, and
 * a change swaps in a whole new one, so an operation already running keeps the values it began
 * with. The mutexes live outside any context.
 */
#include "modules/video_engine/context.h"

#include "common/store_names.h"
#include "config/tools.h"
#include "version/version.h"

#include <QDir>

#include <map>

namespace ovx {

GenPaths GenPaths::under(const QString& data_dir)
{
    const QDir d(data_dir);
    GenPaths p;
    p.dir = data_dir;
    p.queue = d.filePath(QLatin1String(store_name::GEN_QUEUE));
    p.ledger = d.filePath(QLatin1String(store_name::GEN_LEDGER));
    p.key = d.filePath(QLatin1String(store_name::GEN_KEY));
    p.pricing = d.filePath(QLatin1String(store_name::GEN_PRICING));
    p.config = d.filePath(QLatin1String(store_name::GEN_CONFIG));
    p.out = d.filePath(QStringLiteral("out"));
    p.credits = d.filePath(QLatin1String(store_name::GEN_CREDITS));
    p.user_pricing = d.filePath(QLatin1String(store_name::GEN_USER_PRICING));
    return p;
}

std::vector<std::pair<QString, QString>> GenPaths::entries() const
{
    if (empty())
        return {};
    return {{QStringLiteral("dir"), dir},       {QStringLiteral("queue"), queue},
            {QStringLiteral("ledger"), ledger}, {QStringLiteral("key"), key},
            {QStringLiteral("pricing"), pricing}, {QStringLiteral("config"), config},
            {QStringLiteral("out"), out},       {QStringLiteral("credits"), credits},
            {QStringLiteral("user_pricing"), user_pricing}};
}

QString GenPaths::token_file() const
{
    // QDir of an empty string means the current directory, so without this test an unset context
    // would yield a path in the working directory.
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QLatin1String(store_name::GEN_TOKEN));
}

QString GenPaths::covers_dir() const
{
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("covers"));
}

QString GenPaths::shrunk_dir() const
{
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("shrunk"));
}

QString GenPaths::submit_journal() const
{
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QLatin1String(store_name::GEN_SUBMITTING));
}

GenContext GenContext::system()
{
    GenContext c;
    c.release = RELEASE_BUILD;
    c.home = QDir::homePath();
    c.now = [] { return QDateTime::currentDateTime(); };
    c.ffmpeg = [] { return FFMPEG(); };
    c.ffprobe = [] { return FFPROBE(); };
    c.transport = [](const net::HttpsRequest& r) { return net::https_request(r); };
    return c;
}

namespace {

std::mutex g_ctx_mu;
std::shared_ptr<const GenContext> g_ctx;

}  // namespace

std::shared_ptr<const GenContext> gen_context()
{
    std::lock_guard lk(g_ctx_mu);
    // Tested under the lock, so concurrent first callers share one default context.
    if (!g_ctx)
        g_ctx = std::make_shared<const GenContext>(GenContext::system());
    return g_ctx;
}

void set_gen_context(GenContext ctx)
{
    auto next = std::make_shared<const GenContext>(std::move(ctx));
    std::lock_guard lk(g_ctx_mu);
    g_ctx = std::move(next);
}

std::mutex& file_lock(const char* role, const QString& path)
{
    static std::mutex registry_mu;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    // The path is made absolute and cleaned so that spellings share a mutex: "/d/x/../q" and
    // "/d/q" under "queue" both give "queue\n/d/q". Links are not resolved, and the same path
    // under another role has its own mutex.
    const QString key = QString::fromLatin1(role) + QLatin1Char('\n') + QDir::cleanPath(QDir(path).absolutePath());
    std::lock_guard lk(registry_mu);
    auto& m = locks[key];
    if (!m)
        m = std::make_unique<std::mutex>();
    // Returned unlocked, for the caller to lock. Entries are never erased and the mutex sits
    // behind a pointer, so the reference stays valid as the map grows.
    return *m;
}

}  // namespace ovx
