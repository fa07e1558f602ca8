#include "modules/video_engine/watch.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/fetch.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/remote.h"
#include "modules/video_engine/result_names.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/submit_flights.h"
#include "modules/video_engine/task_queue.h"
#include "platform/disks.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>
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
    QString user;  // the account logged in (token.json's username)
    QDateTime now;
    std::vector<gen_detail::JsonLine> recs;             // as loaded, kept up to date
    std::set<std::pair<std::string, std::string>> booked;  // (task id, status) in the ledger
    std::vector<size_t> pending_states;                  // running records with a new `state`
    Json polled = Json::object();
    ScanResult result;
    // The ledger could be read (and so what is booked is known) and every row
    // so far could be written. When not, the pass books nothing more; the
    // results are still fetched and saved, and a later pass or the repair
    // books what is missing.
    bool book_ok = true;

    Pass(const GenContext& c, const QString& k, const ScanOptions& o)
        : ctx(c), key(k), opts(o), queue(c.paths.queue), ledger(c)
    {
    }

    void step(const char* name, const QString& id) const
    {
        if (opts.on_step)
            opts.on_step(name, id);
    }
    void error(const QString& text)
    {
        if (!result.errors.contains(text))
            result.errors << text;
    }
    bool stopped() const { return opts.stop && opts.stop(); }
    void booking_waits(const QString& text)
    {
        book_ok = false;
        if (result.book_trouble.isEmpty())
            result.book_trouble = text;
        if (!result.errors.contains(text))
            result.errors.prepend(text);
        log_once(text);
    }
    // Each trouble once in the UI log, not once per pass.
    static void log_once(const QString& text)
    {
        static std::mutex mu;
        static QString last;
        std::lock_guard lk(mu);
        if (text == last)
            return;
        last = text;
        quietly([&] { warn_log(QStringLiteral("video_watch"), text); });
    }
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

bool owners_login(const Pass& p, const Json& rec);

// One ledger row per task id and status; a record without an id is booked
// when it ends in this pass.
void book(Pass& p, const Json& rec)
{
    if (!p.book_ok)
        return;
    const std::string id = has_id(rec) ? member(rec, "task_id").get<std::string>() : std::string();
    const Json& s = member(rec, "status");
    const std::string status = s.is_string() ? s.get<std::string>() : std::string();
    if (!id.empty() && p.booked.count({id, status}))
        return;
    // A failed task whose refund was asked and not answered (a lost or late
    // answer) is booked once this login learns what came of it: the row,
    // written once, then says what was refunded.
    if (refund_open(rec) && str_or(rec, "refund_req") == QLatin1String("sent") && owners_login(p, rec))
        return;
    try {
        p.ledger.append_row(rec);
    } catch (const GenError& e) {
        // A row that may have reached the file anyway is seen by the next
        // pass's read, which then books nothing twice.
        p.booking_waits(QStringLiteral("积分台账 ledger.jsonl 写不进去：成片照常下载保存，记账等它能写了自动补上（%1）")
                            .arg(e.text()));
        return;
    }
    if (!id.empty())
        p.booked.insert({id, status});
    p.step("ledger_appended", qs(id));
}

// ---- load ----

void load(Pass& p)
{
    p.recs = p.queue.load_lines(false);
    // Which tasks the ledger has booked: only two members of each row. The
    // ledger is read only to book: one that cannot be read holds no result
    // back, only the booking.
    try {
        p.booked = booked_tasks(p.ctx.paths.ledger);
    } catch (const GenError& e) {
        p.booked.clear();
        p.booking_waits(QStringLiteral("积分台账 ledger.jsonl 读不了：成片照常下载保存，记账等它能读写了自动补上（%1）")
                            .arg(e.text()));
    }
    p.owner = is_owner_mode(p.ctx);
    if (!p.owner) {
        const ServerLogin who = server_login(p.ctx);
        p.token = who.token;
        p.user = who.username;
    }
    p.now = p.ctx.local_now();
}

// ---- refunds ----

constexpr qint64 kFirstRetryS = 30;
constexpr qint64 kLongestRetryS = 1800;

// The wait before the refund's next request after `tries` requests: 30 s,
// doubled each time, at most 30 minutes.
qint64 retry_wait_s(long long tries)
{
    qint64 s = kFirstRetryS;
    for (long long i = 1; i < tries && s < kLongestRetryS; ++i)
        s *= 2;
    return std::min(s, kLongestRetryS);
}

const QString kStampForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The refund of `rec` may be asked now: its wait is over (a time further
// ahead than the longest wait is a clock set back: over too).
bool retry_time_came(const Pass& p, const Json& rec)
{
    const QString next = str_or(rec, "refund_next");
    if (next.isEmpty())
        return true;
    const QDateTime at = QDateTime::fromString(next, kStampForm);
    if (!at.isValid())
        return true;
    return at <= p.now || at > p.now.addSecs(kLongestRetryS);
}

// Whose task it is: a refund goes only with the token of the account that
// submitted it (a record from before accounts were named goes with any).
bool owners_login(const Pass& p, const Json& rec)
{
    if (p.owner || p.token.isEmpty())
        return false;
    const QString account = str_or(rec, "account");
    return account.isEmpty() || account == p.user;
}

// Asked before: the service's task status may already say it was made.
bool refund_asked_before(const Json& rec)
{
    return str_or(rec, "refund_req") == QLatin1String("sent") || int_or(rec, "refund_tries", 0) > 0;
}

bool refund_due_now(const Pass& p, const Json& rec)
{
    return refund_open(rec) && owners_login(p, rec) && retry_time_came(p, rec);
}

// The service's refusal that says the refund was made already.
bool already_refunded(const QString& text)
{
    return text.contains(QStringLiteral("已退款"));
}

// `amount`: what the answer says was refunded; none: the task's charge.
void settle_refunded(Pass& p, size_t i, Json rec, const Json& amount)
{
    rec["refunded_done"] = true;
    rec["refunded"] = amount.is_null() ? member(rec, "charge") : amount;
    commit(p, i, rec);
    p.step("refund_committed", id_of(rec));
}

// The refund of the failed record at `i`. "sent" is on disk before the
// request leaves, with the time of the next try: a request whose outcome is
// not known (a crash, a cut connection) is confirmed through the task's
// status or asked again once that time came, and a refusal (another
// account's token, the service down) keeps it due. The service says "该任务
// 已退款" for a refund it made, so asking again never refunds twice.
void refund(Pass& p, size_t i)
{
    const QString id = id_of(p.recs[i].value);
    Json rec = p.recs[i].value;
    const long long tries = int_or(rec, "refund_tries", 0) + 1;
    rec["refund_req"] = "sent";
    rec["refund_tries"] = tries;
    rec["refund_next"] = p.now.addSecs(retry_wait_s(tries)).toString(kStampForm).toStdString();
    commit(p, i, rec);
    p.step("refund_marked_sent", id);
    Json body = Json::object();
    body["points"] = 0;
    body["task_id"] = member(rec, "task_id");
    body["note"] = "任务失败退回";
    Json reply;
    try {
        reply = _srv_call(p.ctx, QStringLiteral("/refund"), body, p.token, p.ctx.refund_timeout_s.value_or(30));
    } catch (const GenError& e) {
        if (e.kind() == GenError::Kind::service && already_refunded(e.text())) {
            p.step("refund_replied", id);
            settle_refunded(p, i, rec, nullptr);
            return;
        }
        p.error(QStringLiteral("退款请求失败：") + gen_error_text(e));
        if (e.kind() == GenError::Kind::service) {
            // Refused for now: asked again once its time came.
            rec["refund_req"] = "due";
            commit(p, i, rec);
            p.step("refund_committed", id);
        }
        return;  // no answer: unknown whether it arrived; confirmed or asked again later
    } catch (const std::exception& e) {
        p.error(QStringLiteral("退款请求失败：") + gen_error_text(QString::fromUtf8(e.what())));
        return;
    }
    p.step("refund_replied", id);
    if (!json_truthy(member(reply, "ok"))) {
        if (already_refunded(str_or(reply, "detail")) || already_refunded(str_or(reply, "msg"))) {
            // Made by an earlier request whose answer never came: this
            // answer's figure (0) is not what was refunded.
            const Json& back = member(reply, "refunded");
            settle_refunded(p, i, rec, back.is_number() && back.get<double>() > 0 ? back : Json());
            return;
        }
        rec["refund_req"] = "declined";
        commit(p, i, rec);
        p.step("refund_committed", id);
        return;
    }
    settle_refunded(p, i, rec, member(reply, "refunded"));
}

// ---- what a crash cut short ----

// Refunds due, whose time came, that this login may ask for.
void send_due_refunds(Pass& p)
{
    for (size_t i = 0; i < p.recs.size(); ++i)
        if (refund_due_now(p, p.recs[i].value))
            refund(p, i);
}

// Refunds the service's task status reports as made.
void confirm_refunds(Pass& p)
{
    for (size_t i = 0; i < p.recs.size(); ++i) {
        const Json& rec = p.recs[i].value;
        if (!refund_open(rec) || !refund_asked_before(rec) || !has_id(rec))
            continue;
        const auto it = p.polled.find(member(rec, "task_id").get<std::string>());
        if (it == p.polled.end() || !it->is_object() || json_truthy(member(*it, "error")))
            continue;
        const Json& back = member(*it, "refunded");
        if (!json_truthy(back))
            continue;
        Json next = rec;
        next["refund_req"] = "sent";
        next["refunded_done"] = true;
        next["refunded"] = back;
        commit(p, i, next);
        p.step("refund_confirmed", id_of(next));
    }
}

// A ledger row for every ended task that has none for how it ended.
void book_missing(Pass& p)
{
    for (const auto& l : p.recs)
        if (is_final_status(l.value) && has_id(l.value))
            book(p, l.value);
}

// ---- status objects ----

// The first 20 unfinished tasks (none when only repairing), then as many
// failed tasks with an unconfirmed refund as fit.
void poll(Pass& p)
{
    if (p.owner)
        return;
    Json ids = Json::array();
    bool unfinished = false;
    for (const auto& l : p.recs) {
        if (!is_open_task(l.value))
            continue;
        unfinished = true;
        // Another account's task is asked about with its own login.
        const QString account = str_or(l.value, "account");
        if (p.opts.repair_only || !has_id(l.value) || int(ids.size()) == kPollBatch ||
            (!account.isEmpty() && account != p.user))
            continue;
        ids.push_back(member(l.value, "task_id"));
    }
    // Refunds asked before whose time to ask again came: their status first.
    for (const auto& l : p.recs)
        if (int(ids.size()) < kPollBatch && has_id(l.value) && refund_asked_before(l.value) &&
            refund_due_now(p, l.value))
            ids.push_back(member(l.value, "task_id"));
    if (p.token.isEmpty()) {
        if (unfinished && !p.opts.repair_only)
            p.error(QStringLiteral("未登录，无法查询任务状态（登录后再扫描）"));
        return;
    }
    // Tasks another account submitted (a start that worked in another
    // folder, a login changed since) wait for that login: said, not passed
    // over without a word.
    std::map<QString, int> others;
    for (const auto& l : p.recs) {
        const QString account = str_or(l.value, "account");
        if (!account.isEmpty() && account != p.user && (is_open_task(l.value) || refund_open(l.value)))
            ++others[account];
    }
    for (const auto& [account, n] : others)
        p.error(QStringLiteral("有 %1 个任务是账号 %2 提交的，登录这个账号后才能查询、下载或退款").arg(n).arg(account));
    if (ids.empty())
        return;
    try {
        Json body = Json::object();
        body["task_ids"] = std::move(ids);
        const Json reply = _srv_call(p.ctx, QStringLiteral("/task_poll"), body, p.token, 60);
        const Json& tasks = member(reply, "tasks");
        if (tasks.is_object())
            p.polled = tasks;
    } catch (const GenError& e) {
        p.error(QStringLiteral("查询任务状态失败：") + gen_error_text(e));
    } catch (const std::exception& e) {
        p.error(QStringLiteral("查询任务状态失败：") + gen_error_text(QString::fromUtf8(e.what())));
    }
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
    try {
        st = _req(p.ctx, p.key, _upstream_base(p.ctx) + QStringLiteral("/v1/skills/task-status?task_id=") + shown);
    } catch (const GenError& e) {
        p.error(QStringLiteral("查询任务状态失败：") + gen_error_text(e));
    } catch (const std::exception& e) {
        p.error(QStringLiteral("查询任务状态失败：") + gen_error_text(QString::fromUtf8(e.what())));
    }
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

// The name the result of the record at `i` is saved under in `dir`: the one
// reserved there before, else a free one (no file of the folder and no other
// record holds it), reserved before the download starts so that a download
// cut short by a crash finds its own name again.
QString reserve_name(Pass& p, size_t i, const QString& dir)
{
    Json rec = p.recs[i].value;
    const QString out = str_or(rec, "out");
    if (bare_file_name(out) && QDir::cleanPath(reserved_folder(rec)) == QDir::cleanPath(dir))
        return out;
    const QString name = free_result_name(result_name(p, rec), [&](const QString& n) {
        if (name_on_disk(dir, n))
            return true;
        for (size_t k = 0; k < p.recs.size(); ++k)
            if (k != i && holds_result_name(p.recs[k].value, n, dir))
                return true;
        return false;
    });
    rec["out"] = name.toStdString();
    rec["out_folder"] = dir.toStdString();
    if (!commit(p, i, rec))
        return {};  // deleted meanwhile
    p.step("name_reserved", id_of(rec));
    return name;
}

// More room than a result that ran the disk full had: worth another try.
constexpr qint64 kRoomMargin = qint64(64) << 20;

// The download of `address` for `rec` was refused before, and another try
// would bring the same: the same address, and, when the disk ran full, no
// more room in `dir` than the result needs.
bool refusal_stands(const Json& rec, const QString& address, const QString& dir)
{
    if (str_or(rec, "download_refused") != address)
        return false;
    const long long room = int_or(rec, "download_room", 0);
    if (room <= 0)
        return true;
    const std::optional<std::uint64_t> free = platform::disk_free(dir);
    return !free || qint64(*free) < room + kRoomMargin;
}

void on_success(Pass& p, size_t i, const Json& st)
{
    Json rec = p.recs[i].value;
    const QString id = id_of(rec);
    const QString dir = out_dir(p.ctx);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        throw GenError::io(QStringLiteral("the results folder cannot be made: %1").arg(dir));
    const Json& url = member(st, "result_url");
    if (!url.is_string())
        return;
    const QString address = qs(url.get<std::string>());
    // A refused result is not fetched again at every pass (an endless body
    // would fill the disk each time): its card offers ⬇重下, and a new
    // address from the service is tried.
    if (refusal_stands(rec, address, dir)) {
        p.error(QStringLiteral("成片下载失败：") + str_or(rec, "download_error") +
                QStringLiteral("（不再自动重下，点卡片上的「⬇重下」再试）"));
        return;
    }
    const QString name = reserve_name(p, i, dir);
    if (name.isEmpty())
        return;
    rec = p.recs[i].value;
    const QString dest = QDir(dir).filePath(name);
    const DownloadOutcome got = download_result(p.ctx, address, dest, p.opts.stop);
    if (!got.ok) {
        if (p.stopped())
            return;
        p.error(QStringLiteral("成片下载失败：") + got.error);
        // The card says why its paid result is not there yet.
        rec["download_error"] = gen_detail::utf8_text(got.error);
        rec.erase("download_refused");
        rec.erase("download_room");
        if (got.refused) {
            rec["download_refused"] = gen_detail::utf8_text(address);
            if (got.needs_room > 0)
                rec["download_room"] = got.needs_room;
        }
        if (rec != p.recs[i].value && commit(p, i, rec))
            p.result.noted << id;
        return;  // unfinished; the next pass downloads again unless refused
    }
    p.step("result_renamed", id);
    rec.erase("download_error");
    rec.erase("download_refused");
    rec.erase("download_room");
    rec["status"] = "done";
    rec["cost"] = member(st, "cost");
    rec["result_url"] = url;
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
    // Due whenever the account's service billed it; it is asked for as
    // soon as the account that submitted it is logged in.
    const bool due = !p.owner && !p.token.isEmpty() && !json_truthy(member(rec, "refunded_done"));
    if (due)
        rec["refund_req"] = "due";
    commit(p, i, rec);
    p.step("failed_committed", id);
    if (due && refund_due_now(p, p.recs[i].value))
        refund(p, i);
    book(p, p.recs[i].value);
    p.result.changed << id;
}

// ---- the walk ----

// A record of unknown outcome that names its task, once the service told of
// that task: a followed task from now on, whose card shows what the service
// says, not the advice about a lost answer.
void follow(Pass& p, size_t i)
{
    Json rec = p.recs[i].value;
    rec["status"] = "pending";
    rec.erase("unknown_reason");
    commit(p, i, rec);
    p.step("followed_committed", id_of(rec));
}

void walk(Pass& p)
{
    for (size_t i = 0; i < p.recs.size(); ++i) {
        if (p.stopped())
            return;
        if (!is_open_task(p.recs[i].value))
            continue;
        const Json st = status_of(p, p.recs[i].value);
        if (st.is_null())
            continue;
        const bool followed = is_unknown_submission(p.recs[i].value);
        if (followed)
            follow(p, i);
        const QString id = id_of(p.recs[i].value);
        if (!json_truthy(member(st, "is_final"))) {
            const Json& state = member(st, "state");
            if (json_truthy(state) && state != member(p.recs[i].value, "state")) {
                canon(p, i);
                p.recs[i].value["state"] = state;
                p.pending_states.push_back(i);
                p.result.changed << id;
            } else if (followed) {
                p.result.changed << id;
            }
            continue;
        }
        const Json& state = member(st, "state");
        if (state.is_string() && state.get_ref<const std::string&>() == "success" &&
            json_truthy(member(st, "result_url")))
            on_success(p, i, st);
        else
            on_failure(p, i, st);
        if (followed && !p.result.changed.contains(id))
            p.result.changed << id;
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
    // The records of submissions that could not be written come first: they
    // are the tasks of this pass too.
    const int unwritten = flush_unwritten(ctx);
    load(p);
    poll(p);
    confirm_refunds(p);
    send_due_refunds(p);
    book_missing(p);
    if (!opts.repair_only) {
        try {
            walk(p);
        } catch (...) {
            quietly([&] { commit_states(p); });
            throw;
        }
        commit_states(p);
    }
    p.result.all_done = std::none_of(p.recs.begin(), p.recs.end(), [](const auto& l) { return is_open_task(l.value); });
    // A booking the ledger did not take is made by a later pass, once the
    // ledger can be read and written again.
    p.result.waiting = unwritten > 0 || !p.result.book_trouble.isEmpty() ||
                       std::any_of(p.recs.begin(), p.recs.end(), [&](const auto& l) {
                           return refund_open(l.value) && owners_login(p, l.value);
                       });
    return p.result;
}

ScanResult scan_once(const QString& key, const ScanOptions& opts)
{
    return scan_once(*gen_context(), key, opts);
}

ScanResult repair_once(const GenContext& ctx, const QString& key, ScanOptions opts)
{
    opts.repair_only = true;
    return scan_once(ctx, key, opts);
}

ScanResult repair_once(const QString& key, ScanOptions opts)
{
    return repair_once(*gen_context(), key, std::move(opts));
}

bool retry_refused_download(const GenContext& ctx, const QString& task_id)
{
    TaskQueue queue(ctx.paths.queue);
    // A pass may commit the record between the read and the commit: read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<TaskQueue::Change> ch;
        for (gen_detail::JsonLine& l : queue.load_lines()) {
            if (id_of(l.value) != task_id || !is_open_task(l.value) || !l.value.contains("download_refused"))
                continue;
            Json rec = l.value;
            rec.erase("download_refused");
            rec.erase("download_room");
            ch.push_back({std::move(l.canon), std::move(rec), false});
        }
        if (ch.empty())
            return false;
        queue.commit(ch);
        if (std::any_of(ch.begin(), ch.end(), [](const TaskQueue::Change& c) { return c.found; }))
            return true;
    }
    return false;
}

bool retry_refused_download(const QString& task_id)
{
    return retry_refused_download(*gen_context(), task_id);
}

}  // namespace ovx
