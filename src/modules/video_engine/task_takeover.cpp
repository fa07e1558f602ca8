#include "modules/video_engine/task_takeover.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/submit_flights.h"
#include "modules/video_engine/task_queue.h"
#include "platform/outside_file.h"

#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ovx {

namespace {

QString text_of(const Json& rec, const char* key)
{
    const Json& v = member(rec, key);
    return v.is_string() ? qs(v.get<std::string>()) : QString();
}

// The lines of `bytes` that hold more than blanks.
int written_lines(const QByteArray& bytes)
{
    int n = 0;
    for (const QByteArray& l : bytes.split('\n'))
        n += !l.trimmed().isEmpty();
    return n;
}

// Submissions over there whose record is still not in that queue.
int journal_waiting(const GenContext& ctx)
{
    const platform::OutsideRead got = platform::read_outside(ctx.paths.submit_journal(), qint64(64) << 20);
    return got.ok() ? written_lines(got.bytes) : 0;
}

// This queue holds the record already: the same submission, else the same
// task, else the same line.
bool holds(const std::vector<Json>& mine, const Json& rec)
{
    const QString sid = text_of(rec, "submit_id");
    const QString id = text_of(rec, "task_id");
    const std::string line = gen_detail::line_text(rec);
    return std::any_of(mine.begin(), mine.end(), [&](const Json& m) {
        if (!sid.isEmpty())
            return text_of(m, "submit_id") == sid;
        if (!id.isEmpty())
            return text_of(m, "task_id") == id;
        return gen_detail::line_text(m) == line;
    });
}

using Booked = std::set<std::pair<std::string, std::string>>;

// A task that is not over there but ended here: taken before, followed to
// its end and cleared since.
bool ended_here(const Booked& booked, const Json& rec)
{
    const std::string id = text_of(rec, "task_id").toStdString();
    return !is_final_status(rec) && !id.empty() && (booked.count({id, "done"}) || booked.count({id, "failed"}));
}

// The row the ledger over there holds for how the task of `rec` ended goes
// into this ledger, unless this one books it already: the watch here then
// books it no second time.
void carry_row(const GenContext& here, const std::vector<Json>& rows, Booked& booked, const Json& rec)
{
    const QString id = text_of(rec, "task_id");
    const QString status = text_of(rec, "status");
    const std::pair<std::string, std::string> key{id.toStdString(), status.toStdString()};
    if (id.isEmpty() || booked.count(key))
        return;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const Json& r) {
        return text_of(r, "task_id") == id && text_of(r, "status") == status;
    });
    if (row == rows.end())
        return;  // never booked there: the watch here books it
    const std::string line = gen_detail::line_text(*row);
    {
        std::lock_guard lk(file_lock("ledger", here.paths.ledger));
        gen_detail::append_jsonl(here.paths.ledger, line);
    }
    booked.insert(key);
}

// Submissions over there that still wait for their record cannot be taken yet.
TaskTakeOver& waiting_said(TaskTakeOver& out, const GenContext& there)
{
    if (out.left > 0 && out.trouble.isEmpty())
        out.trouble = QStringLiteral("%1 里的提交还没写进任务队列").arg(there.paths.submit_journal());
    return out;
}

bool one_folder(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

}  // namespace

TaskTakeOver take_over_tasks(const GenContext& here, const GenContext& there, const TakeOverOptions& opts)
{
    TaskTakeOver out;
    if (here.paths.empty() || there.paths.empty() || one_folder(here.paths.dir, there.paths.dir) ||
        !QFileInfo(there.paths.dir).isDir())
        return out;
    const auto step = [&](const char* name, const QString& id) {
        if (opts.on_step)
            opts.on_step(name, id);
    };
    // The records of submissions that waited there are of that queue first.
    quietly([&] { flush_unwritten(there); });
    out.left = journal_waiting(there);

    TaskQueue from(there.paths.queue);
    TaskQueue to(here.paths.queue);
    std::vector<gen_detail::JsonLine> lines;
    std::vector<Json> mine;
    Booked booked;
    std::vector<Json> rows_there;
    std::vector<const gen_detail::JsonLine*> picked;
    std::vector<std::string> written;  // lines written into this queue
    try {
        lines = from.load_lines(true);
        for (const auto& l : lines)
            if (task_unsettled(l.value))
                picked.push_back(&l);
        if (picked.empty())
            return waiting_said(out, there);
        mine = to.load();
        booked = booked_tasks(here.paths.ledger);
        if (std::any_of(picked.begin(), picked.end(), [](const auto* l) { return is_final_status(l->value); }))
            rows_there = Ledger(there).rows();

        std::vector<std::string> leaving;
        for (const gen_detail::JsonLine* l : picked) {
            const Json& rec = l->value;
            leaving.push_back(l->canon);
            if (holds(mine, rec) || ended_here(booked, rec))
                continue;
            if (is_final_status(rec)) {
                carry_row(here, rows_there, booked, rec);
                step("ledger_carried", text_of(rec, "task_id"));
            }
            try {
                to.append(rec);
            } catch (const GenError&) {
                to.append_by_rewrite(rec);
            }
            written.push_back(gen_detail::line_text(rec));
            mine.push_back(rec);
            ++out.taken;
            step("record_taken", text_of(rec, "task_id"));
        }
        from.remove_lines(leaving);
        step("records_dropped", {});
        waiting_said(out, there);
        return out;
    } catch (const GenError& e) {
        out.trouble = e.text();
    } catch (const std::exception& e) {
        out.trouble = QString::fromUtf8(e.what());
    }
    // Each record stays in one queue: those written here go again.
    if (!written.empty())
        quietly([&] { to.remove_lines(written); });
    out.left += int(picked.size());
    out.taken = 0;
    return out;
}

int unsettled_tasks_in(const GenPaths& paths)
{
    if (paths.empty())
        return 0;
    int n = 0;
    quietly([&] {
        const platform::OutsideRead got = platform::read_outside(paths.queue);
        if (got.ok())
            for (const QByteArray& raw : got.bytes.split('\n')) {
                const QByteArray line = raw.trimmed();
                if (line.isEmpty() || !gen_detail::record_line(line.constData(), line.constData() + line.size()))
                    continue;
                const std::optional<Json> rec = json_parse(line);
                n += rec && task_unsettled(*rec);
            }
    });
    quietly([&] {
        const platform::OutsideRead got = platform::read_outside(paths.submit_journal(), qint64(64) << 20);
        if (got.ok())
            n += written_lines(got.bytes);
    });
    return n;
}

}  // namespace ovx
