/*
 * Turns finished records that lack a cover into jobs and works them off in a background thread.
 * cover_work checks the records against the disk, CoverPool::take drops jobs already held or
 * tried, and the CoverTh it returns cuts the rest one by one. The pool's lists have no lock, so
 * its methods must stay on one thread.
 */
#include "modules/video_gen/covers.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/fetch.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_gen/feed_rules.h"

#include <QDir>
#include <QFileInfo>

namespace ovx::feed {

std::vector<CoverJob> cover_work(const GenContext& ctx, const std::vector<Json>& recs, const QString& out_dir)
{
    std::vector<CoverJob> out;
    for (const Json& r : recs) {
        if (str_or(r, "status") != QLatin1String("done"))
            continue;
        const QString id = str_or(r, "task_id");
        const QString cover = cover_path(ctx, id);
        if (cover.isEmpty() || QFileInfo::exists(cover))
            continue;
        const QString result = result_path(out_dir, r);
        if (QFileInfo(result).isFile())
            out.push_back({id, result});
    }
    return out;
}

CoverTh::CoverTh(std::shared_ptr<const GenContext> ctx, std::vector<CoverJob> todo)
    : ctx_(std::move(ctx)), todo_(std::move(todo))
{
    // Filled before the thread starts and not changed afterwards, so the pool can read the ids
    // while run works.
    for (const CoverJob& j : todo_)
        todo_ids_.insert(j.task_id);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void CoverTh::run()
{
    ThreadScope scope(QStringLiteral("CoverTh"), true);
    quietly([&] { QDir().mkpath(ctx_->paths.covers_dir()); });
    for (const CoverJob& j : todo_)
        quietly([&] { make_cover(*ctx_, j.result, cover_path(*ctx_, j.task_id)); });
    Q_EMIT done();
}

int CoverPool::running()
{
    std::erase_if(pool_, [](const QPointer<CoverTh>& t) { return !t || t->isFinished(); });
    return static_cast<int>(pool_.size());
}

CoverTh* CoverPool::take(std::shared_ptr<const GenContext> ctx, std::vector<CoverJob> work)
{
    if (work.empty())
        return nullptr;
    // Called for its pruning: the loop below dereferences every pointer, and threads that deleted
    // themselves leave null ones.
    running();
    std::set<QString> held;
    for (const QPointer<CoverTh>& t : pool_)
        held.insert(t->todo_ids().begin(), t->todo_ids().end());
    std::erase_if(work, [&](const CoverJob& j) { return held.count(j.task_id) || tried_.count(j.task_id); });
    if (work.empty())
        return nullptr;
    // Marked before any cutting, so a cover that fails counts as tried until forget is called.
    for (const CoverJob& j : work)
        tried_.insert(j.task_id);
    auto* th = new CoverTh(std::move(ctx), std::move(work));
    pool_.emplace_back(th);
    return th;
}

}  // namespace ovx::feed
