/*
 * Stores the task records as lines of one file and answers questions about a record's state. Each
 * TaskQueue method that changes the file holds the path's mutex from before its first file access
 * until its write is done; load and load_lines take no lock. Rewrites identify and carry over the
 * other records by their canon, the line text as loaded, so a record nobody changed goes back as
 * it was. The free functions build a TaskQueue for a context and forward to it, and the overloads
 * without a context ask gen_context() on every call. Deleting a task also touches files outside
 * the queue, and does so only after the queue has been rewritten.
 */
#include "modules/video_engine/task_queue.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/result_names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ovx {

// A status that is missing or not a string counts as unfinished, so clear_finished keeps such a
// record.
bool is_final_status(const Json& rec)
{
    const Json& s = member(rec, "status");
    if (!s.is_string())
        return false;
    // get_ref throws on a value of another type, so the string check has to come first.
    const std::string& v = s.get_ref<const std::string&>();
    return v == "done" || v == "failed";
}

bool is_unknown_submission(const Json& rec)
{
    const Json& s = member(rec, "status");
    return s.is_string() && s.get_ref<const std::string&>() == "unknown";
}

// With status "unknown", a record with task_id "t1" is open and one with no task_id or an empty
// one is not. Any other status that is not final is open even without a task id.
bool is_open_task(const Json& rec)
{
    if (is_final_status(rec))
        return false;
    if (!is_unknown_submission(rec))
        return true;
    // Its answer was lost but its task id was read: the task is the service's
    // to tell about, paid result and refund alike.
    const Json& id = member(rec, "task_id");
    return id.is_string() && !id.get_ref<const std::string&>().empty();
}

// A truthy refunded_done closes the refund whatever the other fields say. Otherwise "due" is open
// even if refunded is set, "sent" is open until refunded becomes truthy, and a failed record with
// no refund_req has nothing open.
bool refund_open(const Json& rec)
{
    if (str_or(rec, "status") != QLatin1String("failed") || json_truthy(member(rec, "refunded_done")))
        return false;
    const QString req = str_or(rec, "refund_req");
    if (req == QLatin1String("due"))
        return true;
    return req == QLatin1String("sent") && !json_truthy(member(rec, "refunded"));
}

// Wider than is_open_task: an unknown submission without a task id is not open but is unsettled,
// since "unknown" is not final. A "done" record is settled, because refund_open looks at failed
// ones only.
bool task_unsettled(const Json& rec)
{
    return !is_final_status(rec) || refund_open(rec);
}

// The lock is looked up by the member path_, since the parameter has been moved from by then. This
// relies on path_ being declared before mu_ in the class.
TaskQueue::TaskQueue(QString path) : path_(std::move(path)), mu_(&file_lock("queue", path_)) {}

std::vector<Json> TaskQueue::load() const
{
    return gen_detail::read_jsonl_values(path_);
}

std::vector<gen_detail::JsonLine> TaskQueue::load_lines(bool with_canon) const
{
    return gen_detail::read_jsonl(path_, with_canon);
}

void TaskQueue::append(const Json& rec)
{
    // Made before the lock is taken, which keeps the locked part short; if it throws, the file has
    // not been touched.
    const std::string line = gen_detail::line_text(rec);
    std::lock_guard lk(*mu_);
    gen_detail::append_jsonl(path_, line);
}

void TaskQueue::append_by_rewrite(const Json& rec)
{
    std::lock_guard lk(*mu_);
    // Read under the lock, so records other threads added after the failed append are carried over
    // too.
    std::vector<gen_detail::JsonLine> lines = gen_detail::read_jsonl(path_, true);
    std::vector<std::string> out;
    out.reserve(lines.size() + 1);
    for (auto& l : lines)
        out.push_back(std::move(l.canon));
    out.push_back(gen_detail::line_text(rec));
    gen_detail::rewrite_jsonl(path_, out);
}

// The caller's list is taken as the whole new content: nothing in the file is merged into it,
// unlike commit.
void TaskQueue::save(const std::vector<Json>& recs)
{
    std::vector<std::string> lines;
    lines.reserve(recs.size());
    for (const Json& r : recs)
        lines.push_back(gen_detail::line_text(r));
    std::lock_guard lk(*mu_);
    // Read by the rule first: damaged content is kept aside before it goes.
    (void)gen_detail::read_jsonl(path_, false);
    // Reached only when the read above did not throw, so a file that cannot be read is not
    // replaced.
    gen_detail::rewrite_jsonl(path_, lines);
}

int TaskQueue::clear_finished()
{
    std::lock_guard lk(*mu_);
    std::vector<gen_detail::JsonLine> lines = gen_detail::read_jsonl(path_, true);
    std::vector<std::string> kept;
    for (auto& l : lines)
        if (!is_final_status(l.value))
            kept.push_back(std::move(l.canon));
    gen_detail::rewrite_jsonl(path_, kept);
    // Moving canon out of the elements does not change lines.size(): 5 records read and 2 kept
    // gives 3.
    return int(lines.size() - kept.size());
}

// The removed records are handed back whole because task_delete still needs their status, file
// name and folder once the queue no longer holds them.
std::vector<Json> TaskQueue::remove_task(const QString& task_id)
{
    const std::string id = task_id.toStdString();
    std::lock_guard lk(*mu_);
    std::vector<gen_detail::JsonLine> lines = gen_detail::read_jsonl(path_, true);
    std::vector<Json> removed;
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (auto& l : lines) {
        const Json& t = member(l.value, "task_id");
        if (t.is_string() && t.get_ref<const std::string&>() == id)
            removed.push_back(std::move(l.value));
        else
            kept.push_back(std::move(l.canon));
    }
    if (!removed.empty())
        gen_detail::rewrite_jsonl(path_, kept);
    return removed;
}

namespace {

// A record without a string submit_id belongs to no submission, not even when sid is empty.
bool of_submission(const Json& rec, const std::string& sid)
{
    const Json& v = member(rec, "submit_id");
    return v.is_string() && v.get_ref<const std::string&>() == sid;
}

}  // namespace

// The search and the write happen under one lock, so two threads bringing the same submission
// cannot both append it. Repeating a call with the same record returns false and changes nothing,
// which lets a caller try again freely.
bool TaskQueue::put_submission(const QString& submit_id, const Json& rec)
{
    const std::string sid = submit_id.toStdString();
    const std::string line = gen_detail::line_text(rec);
    std::lock_guard lk(*mu_);
    std::vector<gen_detail::JsonLine> lines = gen_detail::read_jsonl(path_, true);
    for (auto& l : lines) {
        if (!of_submission(l.value, sid))
            continue;
        // Only an answered record over an unknown one goes on. Unknown over unknown, unknown over
        // answered and answered over answered all leave the queue alone, so a late unknown record
        // cannot hide an answer.
        if (is_unknown_submission(rec) || !is_unknown_submission(l.value))
            return false;  // it is there already, as it is or further on
        // The new line takes the old one's position, which keeps the file in order of submission.
        l.canon = line;
        std::vector<std::string> out;
        out.reserve(lines.size());
        for (auto& k : lines)
            out.push_back(std::move(k.canon));
        gen_detail::rewrite_jsonl(path_, out);
        return true;
    }
    // One record per task: a submission whose task the queue already holds
    // under another name (a journal line read in pieces) is that record.
    if (const Json& id = member(rec, "task_id"); id.is_string() && !id.get_ref<const std::string&>().empty())
        for (const auto& l : lines)
            if (member(l.value, "task_id") == id)
                return false;
    try {
        gen_detail::append_jsonl(path_, line);
    } catch (const GenError&) {
        // The second try: the whole file rewritten with it.
        std::vector<std::string> out;
        // lines was read before the failed append and the lock has been held since, so it is still
        // the full content. Rewriting from it also replaces whatever part of the line the append
        // may have left. A GenError from this second try goes to the caller.
        out.reserve(lines.size() + 1);
        for (auto& l : lines)
            out.push_back(std::move(l.canon));
        out.push_back(line);
        gen_detail::rewrite_jsonl(path_, out);
    }
    return true;
}

// False covers two cases: no unknown record of that submission, or one that names its task and
// therefore stays.
bool TaskQueue::remove_unknown(const QString& submit_id)
{
    const std::string sid = submit_id.toStdString();
    std::lock_guard lk(*mu_);
    std::vector<gen_detail::JsonLine> lines = gen_detail::read_jsonl(path_, true);
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    bool any = false;
    for (auto& l : lines) {
        // One naming its task is the watch's until the service tells of it.
        if (is_unknown_submission(l.value) && !is_open_task(l.value) && of_submission(l.value, sid))
            any = true;
        else
            kept.push_back(std::move(l.canon));
    }
    if (any)
        gen_detail::rewrite_jsonl(path_, kept);
    return any;
}

// Equal lines are counted, not lumped together: with lines A, B, A, A and canons A, A, the first
// two A go, B and the last A stay, and 2 is returned.
int TaskQueue::remove_lines(const std::vector<std::string>& canons)
{
    if (canons.empty())
        return 0;
    std::lock_guard lk(*mu_);
    std::vector<gen_detail::JsonLine> lines = gen_detail::read_jsonl(path_, true);
    std::vector<bool> gone(lines.size(), false);
    int n = 0;
    for (const std::string& c : canons)
        for (size_t i = 0; i < lines.size(); ++i)
            if (!gone[i] && lines[i].canon == c) {
                gone[i] = true;
                ++n;
                break;
            }
    if (n == 0)
        return 0;
    std::vector<std::string> kept;
    // Each line is marked at most once, so n cannot exceed lines.size() and the subtraction does
    // not wrap.
    kept.reserve(lines.size() - size_t(n));
    for (size_t i = 0; i < lines.size(); ++i)
        if (!gone[i])
            kept.push_back(std::move(lines[i].canon));
    gen_detail::rewrite_jsonl(path_, kept);
    return n;
}

// Matching is by line text, so a record changed or removed by another writer since it was loaded
// is not found and its change is dropped with found left false.
void TaskQueue::commit(std::vector<Change>& changes)
{
    if (changes.empty())
        return;
    std::lock_guard lk(*mu_);
    std::vector<gen_detail::JsonLine> lines = gen_detail::read_jsonl(path_, true);
    std::vector<bool> taken(lines.size(), false);
    bool any = false;
    for (Change& c : changes) {
        c.found = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (taken[i] || lines[i].canon != c.canon)
                continue;
            // A taken line is out of reach for later changes: two changes with the same canon go
            // to two equal lines, and a later change cannot match a line just replaced.
            taken[i] = true;
            lines[i].canon = gen_detail::line_text(c.rec);
            lines[i].value = c.rec;
            // The caller's Change now names the line as stored, so it can be changed further and
            // committed again without reloading.
            c.canon = lines[i].canon;
            c.found = true;
            any = true;
            break;
        }
    }
    if (!any)
        return;
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (auto& l : lines)
        out.push_back(std::move(l.canon));
    gen_detail::rewrite_jsonl(path_, out);
}

// A TaskQueue holds just a path and a pointer to the shared mutex, so making one per call is cheap
// and still locks against the others.
TaskQueue task_queue(const GenContext& ctx)
{
    return TaskQueue(ctx.paths.queue);
}

std::vector<Json> load_queue(const GenContext& ctx)
{
    return task_queue(ctx).load();
}

void save_queue(const GenContext& ctx, const std::vector<Json>& recs)
{
    task_queue(ctx).save(recs);
}

void _queue_append(const GenContext& ctx, const Json& rec)
{
    task_queue(ctx).append(rec);
}

int clear_finished(const GenContext& ctx)
{
    return task_queue(ctx).clear_finished();
}

// Compares against ASCII ranges, so accented letters and full-width digits are refused. "a-1.b"
// passes; "a/b", ".a" and ".." do not.
bool plain_task_id(const QString& task_id)
{
    if (task_id.isEmpty() || task_id.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : task_id) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                        u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// "../x" fails on the slash, while "..x" is an ordinary name and passes. A NUL is refused because
// system calls taking C strings would end the name there.
bool bare_file_name(const QString& out)
{
    return !out.isEmpty() && out != QLatin1String(".") && out != QLatin1String("..") &&
           !out.contains(QLatin1Char('/')) && !out.contains(QChar(0));
}

QString cover_path(const GenContext& ctx, const QString& task_id)
{
    const QString dir = ctx.paths.covers_dir();
    if (dir.isEmpty())
        return {};
    QString name = task_id;
    // An id such as "a/b" would otherwise point into another folder. The hash depends on the id
    // alone, so every caller gets the same name; 32 of the 64 hex digits are kept.
    if (!plain_task_id(task_id))
        name = QStringLiteral("id-") +
               QString::fromLatin1(
                   QCryptographicHash::hash(task_id.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    return QDir(dir).filePath(name + QStringLiteral(".jpg"));
}

namespace {

// A link to a file goes as a link; what it points to stays.
void remove_regular_file(const QString& path)
{
    if (!path.isEmpty() && QFileInfo(path).isFile())
        QFile::remove(path);
}

// The result file of `r` in `dir`, when the task saved it there: a failed or
// unfinished task owns no file, however its planned name reads; one saved in
// another folder owns nothing here; and a file another record still holds
// (two results under one name, saved before names were made unique) stays.
bool owns_result_file(const Json& r, const QString& out, const QString& dir, const std::vector<Json>& rest)
{
    if (str_or(r, "status") != QLatin1String("done") || !holds_result_name(r, out, dir))
        return false;
    // rest is the queue read after the removal, so r itself is not in it and cannot block its own
    // file.
    return std::none_of(rest.begin(), rest.end(), [&](const Json& o) { return holds_result_name(o, out, dir); });
}

}  // namespace

bool task_delete(const GenContext& ctx, const QString& task_id, bool delete_file)
{
    // The queue goes first: if it cannot be read or rewritten this throws, and no file has been
    // deleted for a record that is still there.
    const std::vector<Json> removed = task_queue(ctx).remove_task(task_id);
    if (removed.empty())
        return false;
    if (!delete_file)
        return true;
    std::vector<Json> rest;
    bool rest_known = false;
    quietly([&] {
        rest = load_queue(ctx);
        // Set only after a full load. If the load fails, result files are kept, since another
        // record might still hold the name.
        rest_known = true;
    });
    for (const Json& r : removed) {
        quietly([&] {
            const QString out = str_or(r, "out");
            const QString dir = result_folder(r, out_dir(ctx));
            if (rest_known && bare_file_name(out) && !dir.isEmpty() && owns_result_file(r, out, dir, rest))
                remove_regular_file(QDir(dir).filePath(out));
        });
        // Separate from the result file, so trouble there does not keep the cover. It depends on
        // the task id only, so for a second record of the same task it finds nothing left to
        // remove.
        quietly([&] { remove_regular_file(cover_path(ctx, task_id)); });
    }
    return true;
}

std::vector<Json> load_queue()
{
    return load_queue(*gen_context());
}

std::vector<Json> queue_for_display()
{
    std::vector<Json> recs;
    // The assignment happens only once load_queue has returned, so a failure leaves the list
    // empty, not half filled.
    quietly([&] { recs = load_queue(); });
    return recs;
}

void save_queue(const std::vector<Json>& recs)
{
    save_queue(*gen_context(), recs);
}

void _queue_append(const Json& rec)
{
    _queue_append(*gen_context(), rec);
}

int clear_finished()
{
    return clear_finished(*gen_context());
}

bool task_delete(const QString& task_id, bool delete_file)
{
    return task_delete(*gen_context(), task_id, delete_file);
}

QString cover_path(const QString& task_id)
{
    return cover_path(*gen_context(), task_id);
}

}  // namespace ovx
