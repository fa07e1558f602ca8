#include "modules/video_engine/watch.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/fetch.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/remote.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/task_queue.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <set>
#include <utility>

namespace ovx {

namespace {

constexpr int kPollBatch = 20;

// What one pass shares between its phases.
struct Pass {
    const GenContext& ctx;
    QString key;
    const ScanOptions& opts;
    TaskQueue queue;
    Ledger ledger;
    bool owner = false;
    QString token;
    std::vector<gen_detail::JsonLine> recs;             // as loaded, kept up to date
    std::set<std::pair<std::string, std::string>> booked;  // (task id, status) in the ledger
    std::vector<size_t> pending_states;                  // running records with a new `state`
    Json polled = Json::object();
    ScanResult result;

    Pass(const GenContext& c, const QString& k, const ScanOptions& o)
        : ctx(c), key(k), opts(o), queue(c.paths.queue), ledger(c)
    {
    }

    void step(const char* name, const QString& id) const
    {
        if (opts.on_step)
            opts.on_step(name, id);
    }
    bool stopped() const { return opts.stop && opts.stop(); }
};

QString id_of(const Json& rec)
{
    const Json& t = member(rec, "task_id");
    return t.is_string() ? qs(t.get<std::string>()) : QString();
}

bool has_id(const Json& rec)
{
    const Json& t = member(rec, "task_id");
    return t.is_string() && !t.get_ref<const std::string&>().empty();
}

// The record's line as loaded, worked out when first needed: before the
// pass changes its copy of the record.
const std::string& canon(Pass& p, size_t i)
{
    if (p.recs[i].canon.empty())
        p.recs[i].canon = gen_detail::line_text(p.recs[i].value);
    return p.recs[i].canon;
}

// Commits the record at `i` as `rec`. False when the record is no longer in
// the queue (deleted meanwhile); the pass's copy is updated either way.
bool commit(Pass& p, size_t i, Json rec)
{
    canon(p, i);
    std::vector<TaskQueue::Change> ch(1);
    ch[0].canon = p.recs[i].canon;
    ch[0].rec = rec;
    p.queue.commit(ch);
    if (ch[0].found)
        p.recs[i].canon = ch[0].canon;
    p.recs[i].value = std::move(rec);
    return ch[0].found;
}

// One ledger row per task id and status; a record without an id is booked
// when it ends in this pass.
void book(Pass& p, const Json& rec)
{
    const std::string id = has_id(rec) ? member(rec, "task_id").get<std::string>() : std::string();
    const Json& s = member(rec, "status");
    const std::string status = s.is_string() ? s.get<std::string>() : std::string();
    if (!id.empty() && p.booked.count({id, status}))
        return;
    p.ledger.append_row(rec);
    if (!id.empty())
        p.booked.insert({id, status});
    p.step("ledger_appended", qs(id));
}

// ---- load ----

void load(Pass& p)
{
    p.recs = p.queue.load_lines(false);
    // Which tasks the ledger has booked: only two members of each row.
    gen_detail::scan_jsonl(p.ctx.paths.ledger, [&](const std::vector<gen_detail::MemberSpan>& members) {
        std::string_view id, status;
        for (const gen_detail::MemberSpan& m : members) {
            if (m.key == "task_id")
                id = m.value;
            else if (m.key == "status")
                status = m.value;
        }
        if (id.size() >= 2 && id.front() == '"' && status.size() >= 2 && status.front() == '"')
            p.booked.insert({gen_detail::string_value(id), gen_detail::string_value(status)});
    });
    p.owner = is_owner_mode(p.ctx);
    if (!p.owner)
        p.token = server_token(p.ctx);
}

// ---- refunds ----

// The refund of the failed record at `i`, whose refund is due: "sent" is on
// disk before the request leaves, so no crash can send it twice.
void refund(Pass& p, size_t i)
{
    const QString id = id_of(p.recs[i].value);
    Json rec = p.recs[i].value;
    rec["refund_req"] = "sent";
    commit(p, i, rec);
    p.step("refund_marked_sent", id);
    Json body = Json::object();
    body["points"] = 0;
    body["task_id"] = member(rec, "task_id");
    body["note"] = "任务失败退回";
    Json reply;
    bool replied = false;
    quietly([&] {
        reply = _srv_call(p.ctx, QStringLiteral("/refund"), body, p.token, 30);
        replied = true;
    });
    if (!replied)
        return;  // not refunded; never asked again
    p.step("refund_replied", id);
    if (!json_truthy(member(reply, "ok")))
        return;
    rec["refunded_done"] = true;
    const Json& back = member(reply, "refunded");
    rec["refunded"] = back.is_null() ? member(rec, "charge") : back;
    commit(p, i, rec);
    p.step("refund_committed", id);
}

bool refund_due_now(const Pass& p, const Json& rec)
{
    return !p.owner && !p.token.isEmpty() && str_or(rec, "refund_req") == QLatin1String("due");
}

// ---- what a crash cut short ----

void recover(Pass& p)
{
    for (size_t i = 0; i < p.recs.size(); ++i) {
        if (!is_final_status(p.recs[i].value))
            continue;
        if (refund_due_now(p, p.recs[i].value))
            refund(p, i);
        if (has_id(p.recs[i].value))
            book(p, p.recs[i].value);
    }
}

// ---- status objects ----

void poll(Pass& p)
{
    if (p.owner || p.token.isEmpty())
        return;
    Json ids = Json::array();
    for (const auto& l : p.recs) {
        if (is_final_status(l.value) || !has_id(l.value))
            continue;
        ids.push_back(member(l.value, "task_id"));
        if (int(ids.size()) == kPollBatch)
            break;
    }
    if (ids.empty())
        return;
    quietly([&] {
        Json body = Json::object();
        body["task_ids"] = std::move(ids);
        const Json reply = _srv_call(p.ctx, QStringLiteral("/task_poll"), body, p.token, 60);
        const Json& tasks = member(reply, "tasks");
        if (tasks.is_object())
            p.polled = tasks;
    });
}

// The status object of an unfinished record; null when it is to be skipped.
Json status_of(Pass& p, const Json& rec)
{
    if (!has_id(rec))
        return nullptr;
    const std::string id = member(rec, "task_id").get<std::string>();
    if (!p.owner) {
        const auto it = p.polled.find(id);
        if (it == p.polled.end() || !it->is_object() || it->empty() || json_truthy(member(*it, "error")))
            return nullptr;
        return *it;
    }
    const QString tid = qs(id);
    const QString shown = plain_task_id(tid) ? tid : QString::fromLatin1(QUrl::toPercentEncoding(tid));
    // A status request that fails skips the task in this pass.
    Json st;
    quietly([&] {
        st = _req(p.ctx, p.key, _upstream_base(p.ctx) + QStringLiteral("/v1/skills/task-status?task_id=") + shown);
    });
    return st.is_object() ? st : Json(nullptr);
}

// ---- a successful task ----

// A bare file name for the result: `out` when it is one, else its last
// component, else a new planned name.
QString result_name(const Pass& p, const Json& rec)
{
    const QString out = str_or(rec, "out");
    if (bare_file_name(out))
        return out;
    const QString last = out.section(QLatin1Char('/'), -1);
    if (bare_file_name(last))
        return last;
    return planned_out_name(str_or(rec, "kind", QStringLiteral("video")), p.ctx.local_now());
}

// `name`, or "<stem>_2<ext>", "_3"… when another finished record's result
// already has it (two tasks planned in one second).
QString free_name(const Pass& p, size_t self, const QString& name)
{
    auto taken = [&](const QString& n) {
        const std::string s = n.toStdString();
        for (size_t i = 0; i < p.recs.size(); ++i) {
            if (i == self)
                continue;
            const Json& r = p.recs[i].value;
            const Json& o = member(r, "out");
            if (str_or(r, "status") == QLatin1String("done") && o.is_string() && o.get_ref<const std::string&>() == s)
                return true;
        }
        return false;
    };
    if (!taken(name))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString c = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(ext);
        if (!taken(c))
            return c;
    }
}

void on_success(Pass& p, size_t i, const Json& st)
{
    Json rec = p.recs[i].value;
    const QString id = id_of(rec);
    const QString dir = out_dir(p.ctx);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        throw GenError::io(QStringLiteral("the results folder cannot be made: %1").arg(dir));
    const QString name = free_name(p, i, result_name(p, rec));
    const QString dest = QDir(dir).filePath(name);
    const Json& url = member(st, "result_url");
    if (!url.is_string())
        return;
    if (!download_result(p.ctx, qs(url.get<std::string>()), dest, p.opts.stop).ok)
        return;  // unfinished; the next pass downloads again
    p.step("result_renamed", id);
    rec["status"] = "done";
    rec["cost"] = member(st, "cost");
    rec["result_url"] = url;
    if (str_or(rec, "out") != name)
        rec["out"] = name.toStdString();
    commit(p, i, rec);
    p.step("done_committed", id);
    book(p, p.recs[i].value);
    quietly([&] { make_cover(p.ctx, dest, cover_path(p.ctx, id)); });
    p.step("cover_made", id);
    p.result.downloaded << dest;
    p.result.changed << id;
}

// ---- a failed task ----

void on_failure(Pass& p, size_t i, const Json& st)
{
    Json rec = p.recs[i].value;
    const QString id = id_of(rec);
    rec["status"] = "failed";
    rec["cost"] = member(st, "cost");
    rec["refunded"] = member(st, "refunded");
    const bool due = !p.owner && !p.token.isEmpty() && !json_truthy(member(rec, "refunded_done"));
    if (due)
        rec["refund_req"] = "due";
    commit(p, i, rec);
    p.step("failed_committed", id);
    if (due)
        refund(p, i);
    book(p, p.recs[i].value);
    p.result.changed << id;
}

// ---- the walk ----

void walk(Pass& p)
{
    for (size_t i = 0; i < p.recs.size(); ++i) {
        if (p.stopped())
            return;
        if (is_final_status(p.recs[i].value))
            continue;
        const Json st = status_of(p, p.recs[i].value);
        if (st.is_null())
            continue;
        if (!json_truthy(member(st, "is_final"))) {
            const Json& state = member(st, "state");
            if (json_truthy(state) && state != member(p.recs[i].value, "state")) {
                canon(p, i);
                p.recs[i].value["state"] = state;
                p.pending_states.push_back(i);
                p.result.changed << id_of(p.recs[i].value);
            }
            continue;
        }
        const Json& state = member(st, "state");
        if (state.is_string() && state.get_ref<const std::string&>() == "success" &&
            json_truthy(member(st, "result_url")))
            on_success(p, i, st);
        else
            on_failure(p, i, st);
    }
}

// The progress texts, in one commit at the end of the pass.
void commit_states(Pass& p)
{
    if (p.pending_states.empty())
        return;
    std::vector<TaskQueue::Change> ch;
    for (size_t i : p.pending_states)
        ch.push_back({p.recs[i].canon, p.recs[i].value, false});
    p.pending_states.clear();
    p.queue.commit(ch);
    p.step("states_committed", {});
}

}  // namespace

ScanResult scan_once(const GenContext& ctx, const QString& key, const ScanOptions& opts)
{
    if (ctx.paths.empty())
        throw GenError::io(QStringLiteral("the generation client's paths are not set"));
    std::mutex& pass_mu = file_lock("pass", ctx.paths.queue);
    std::unique_lock lk(pass_mu, std::defer_lock);
    if (opts.wait_for_pass) {
        lk.lock();
    } else if (!lk.try_lock()) {
        ScanResult busy;
        busy.busy = true;
        return busy;
    }
    Pass p(ctx, key, opts);
    load(p);
    recover(p);
    poll(p);
    try {
        walk(p);
    } catch (...) {
        quietly([&] { commit_states(p); });
        throw;
    }
    commit_states(p);
    p.result.all_done = true;
    for (const auto& l : p.recs)
        if (!is_final_status(l.value))
            p.result.all_done = false;
    return p.result;
}

ScanResult scan_once(const QString& key, const ScanOptions& opts)
{
    return scan_once(*gen_context(), key, opts);
}

}  // namespace ovx
