#pragma once
// Covers the feed still lacks: each layout hands its shown records to the
// pool, which gives the finished ones with a result file and no cover to a
// CoverTh; the thread cuts them with the watch pass's cover maker and says
// `done`, and the page lays the feed out again.
//
// A task id is never held by two running threads (they would write one
// file), and each id is tried once per pool, that is once per page: a result
// ffmpeg cannot read would otherwise start a thread after every layout.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <memory>
#include <set>
#include <vector>

namespace ovx::feed {

struct CoverJob {
    QString task_id;
    QString result;  // the result file's full path
    bool operator==(const CoverJob&) const = default;
};

// The shown records that need a cover, in their order: status "done",
// nothing at cover_path(task_id), the result path a regular file.
std::vector<CoverJob> cover_work(const GenContext& ctx, const std::vector<Json>& recs, const QString& out_dir);

class CoverTh : public QThread {
    Q_OBJECT
public:
    // Made without a parent; deletes itself once finished.
    CoverTh(std::shared_ptr<const GenContext> ctx, std::vector<CoverJob> todo);

    const std::vector<CoverJob>& todo() const { return todo_; }
    const std::set<QString>& todo_ids() const { return todo_ids_; }

Q_SIGNALS:
    // Once, after the whole list, whatever became of each cover.
    void done();

protected:
    void run() override;

private:
    std::shared_ptr<const GenContext> ctx_;
    std::vector<CoverJob> todo_;
    std::set<QString> todo_ids_;
};

// The page's cover threads (UI thread only).
class CoverPool {
public:
    // The thread for the jobs no running thread holds and not tried before,
    // not started yet (the caller connects `done`, then starts it); null when
    // nothing is left.
    CoverTh* take(std::shared_ptr<const GenContext> ctx, std::vector<CoverJob> work);
    // Threads counted as running (not finished yet).
    int running();
    // The id may be tried again (its result came back by a re-download).
    void forget(const QString& task_id) { tried_.erase(task_id); }

private:
    std::vector<QPointer<CoverTh>> pool_;
    std::set<QString> tried_;
};

}  // namespace ovx::feed
