#include "modules/video_engine/submit_flights.h"

#include "common/atomic_file.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "modules/video_engine/result_names.h"
#include "modules/video_engine/task_queue.h"
#include "platform/errors.h"
#include "platform/outside_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace ovx {

using gen_detail::line_text;
using gen_detail::utf8_text;
using platform::errno_text;

QString unknown_advice()
{
    return QStringLiteral("服务器可能已扣积分，请核对余额后再决定是否重新提交");
}

Json unknown_record(const Json& rec, const Json& price, const QString& reason)
{
    Json r = rec;
    r["status"] = "unknown";
    r["price"] = price;
    r["unknown_reason"] = utf8_text(reason);
    return r;
}

namespace {

// Room left on a journal line for what the answer adds (task id, charge,
// stage), so that it can be written over the line in place.
constexpr size_t kRoom = 512;

struct Flight {
    Json rec;            // the record as planned, then as answered
    Json price;          // the estimate, or null
    bool alive = true;   // its request has not ended yet
    bool unknown_written = false;  // the quit wrote its record of unknown outcome
    std::optional<Json> to_write;  // a record that waits for the queue
    qint64 offset = -1;  // its journal line: where, and how long without "\n"
    qint64 len = 0;
};

// Every submission of this process, by journal and submit id. One mutex for
// all: it is taken before the "plan" and queue locks, never after them.
std::mutex g_mu;
std::map<QString, std::map<QString, Flight>> g_books;

std::map<QString, Flight>& book_of(const GenContext& ctx)
{
    return g_books[ctx.paths.submit_journal()];
}

QString new_sid()
{
    const quint64 a = QRandomGenerator::system()->generate64();
    return QStringLiteral("%1").arg(a, 16, 16, QLatin1Char('0'));
}

// ---- the journal file ----

// Appends one line with room behind it; where it starts and its length.
std::pair<qint64, qint64> journal_append(const QString& path, const std::string& text)
{
    if (const int e = injected_write_fault(path))
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(e), path));
    // What is no regular file (a pipe in the journal's place) is never opened,
    // so it cannot hold a submission up.
    const int fd = platform::open_outside_for_writing(path, O_RDWR | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(errno), path));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(errno), path));
    std::string data;
    if (st.st_size > 0) {
        char last = 0;
        if (::pread(fd, &last, 1, st.st_size - 1) != 1 || last != '\n')
            data += '\n';  // a line cut by a crash stays on its own
    }
    const qint64 offset = qint64(st.st_size) + qint64(data.size());
    data += text;
    data.append(kRoom, ' ');
    data += '\n';
    ssize_t w = -1;
    do {
        w = ::write(fd, data.data(), data.size());
    } while (w < 0 && errno == EINTR);
    if (w != ssize_t(data.size()) || ::fsync(fd) != 0) {
        const int e = w < 0 ? errno : ENOSPC;
        if (::ftruncate(fd, st.st_size) != 0) {
            // what was written stays; a later line starts on a line of its own
        }
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(e), path));
    }
    return {offset, qint64(text.size() + kRoom)};
}

// Writes `text` over the line at `offset` (blanks behind it), in place: the
// blocks are there already, so a full disk does not stop it. False when it
// does not fit or cannot be written.
bool journal_overwrite(const QString& path, qint64 offset, qint64 len, const std::string& text)
{
    if (offset < 0 || qint64(text.size()) > len)
        return false;
    const int fd = platform::open_outside_for_writing(path, O_WRONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && qint64(st.st_size) >= offset + len + 1;
    if (ok) {
        std::string data = text;
        data.append(size_t(len) - text.size(), ' ');
        ok = ::pwrite(fd, data.data(), data.size(), offset) == ssize_t(data.size()) && ::fsync(fd) == 0;
    }
    ::close(fd);
    return ok;
}

std::string journal_line(const QString& sid, const char* stage, const Json& price, const QString& reason,
                         const Json& rec)
{
    Json j = Json::object();
    j["sid"] = sid.toStdString();
    j["stage"] = stage;
    j["price"] = price;
    if (!reason.isEmpty())
        j["reason"] = utf8_text(reason);
    j["rec"] = rec;
    return line_text(j);
}

// Empties the journal once every line in it is blank.
void compact(const QString& path, const std::map<QString, Flight>& book)
{
    for (const auto& [sid, f] : book)
        if (f.offset >= 0)
            return;
    platform::OutsideRead got = platform::read_outside(path, qint64(64) << 20);
    if (!got.ok() || got.bytes.isEmpty())
        return;
    for (const char c : got.bytes)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            return;
    const int fd = platform::open_outside_for_writing(path, O_WRONLY);
    if (fd >= 0) {
        if (::ftruncate(fd, 0) == 0)
            ::fsync(fd);
        ::close(fd);
    }
}

// The flight is over: its line goes.
void settle(const GenContext& ctx, std::map<QString, Flight>& book, const QString& sid)
{
    const QString path = ctx.paths.submit_journal();
    const auto it = book.find(sid);
    if (it == book.end())
        return;
    if (it->second.offset >= 0)
        journal_overwrite(path, it->second.offset, it->second.len, {});
    book.erase(it);
    quietly([&] { compact(path, book); });
}

// ---- records ----

// Two submissions in one second plan one name, and a result that "清记录"
// took off the list keeps its file: the record gets a name no other record,
// no other submission on its way and no file of the results folder has.
void unique_out(const GenContext& ctx, const std::map<QString, Flight>& book, Json& rec)
{
    const QString out = str_or(rec, "out");
    if (out.isEmpty())
        return;
    std::vector<Json> recs;
    QString dir;
    quietly([&] { recs = load_queue(ctx); });
    quietly([&] { dir = out_dir(ctx); });
    for (const auto& [sid, f] : book)
        recs.push_back(f.rec);
    const QString name = free_result_name(out, [&](const QString& n) {
        const std::string s = n.toStdString();
        for (const Json& r : recs) {
            const Json& o = member(r, "out");
            if (o.is_string() && o.get_ref<const std::string&>() == s)
                return true;
        }
        return !dir.isEmpty() && name_on_disk(dir, n);
    });
    if (name != out)
        rec["out"] = utf8_text(name);
}

bool put(const GenContext& ctx, const QString& sid, const Json& rec)
{
    return task_queue(ctx).put_submission(sid, rec);
}

QString params_text(const Json& rec, const Json& price)
{
    QString what = str_or(rec, "kind") == QLatin1String("image")
                       ? QStringLiteral("图片 %1 张").arg(str_of(member(rec, "count")))
                       : QStringLiteral("视频 %1 秒 · %2 · %3").arg(str_of(member(rec, "dur")), str_or(rec, "res"), str_or(rec, "ratio"));
    return QStringLiteral("提交于 %1 · %2 · 模型 %3 · 预估 %4 · %5")
        .arg(str_or(rec, "submitted"), what, str_or(rec, "model"),
             price.is_number() ? str_of(price) : QStringLiteral("未知"), str_or(rec, "out"));
}

// What can be read of a journal line that is no whole line (a rewrite in
// place cut by a crash: the new text's head over the old one's tail, or
// blanks over a head): each field where it still stands whole, the first
// (newest) of two.
struct TornLine {
    QString sid;
    Json rec = Json::object();
    Json price;
    bool usable = false;  // something tells the submission apart
};

TornLine read_torn(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    auto string_at = [&](const char* key) -> std::optional<QString> {
        const QRegularExpression re(QStringLiteral("\"%1\": (\"(?:[^\"\\\\]|\\\\.)*\")").arg(QLatin1String(key)));
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            return std::nullopt;
        const std::optional<Json> v = json_parse(m.captured(1).toUtf8());
        if (!v || !v->is_string())
            return std::nullopt;
        return qs(v->get<std::string>());
    };
    auto number_at = [&](const char* key) -> std::optional<Json> {
        const QRegularExpression re(
            QStringLiteral("\"%1\": (-?[0-9]+(?:\\.[0-9]+)?(?:[eE][-+]?[0-9]+)?)(?![0-9.eE])").arg(QLatin1String(key)));
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            return std::nullopt;
        return json_parse(m.captured(1).toUtf8());
    };
    TornLine t;
    // The record's own fields in its order, as far as they can be read.
    const struct {
        const char* key;
        bool number;
    } fields[] = {{"task_id", false}, {"out", false},   {"kind", false},      {"count", true},   {"dur", true},
                  {"res", false},     {"ratio", false}, {"model", false},     {"submitted", false},
                  {"prompt", false},  {"charge", true}, {"account", false},   {"submit_id", false}};
    for (const auto& f : fields) {
        if (f.number) {
            if (const auto v = number_at(f.key))
                t.rec[f.key] = *v;
        } else if (const auto v = string_at(f.key)) {
            t.rec[f.key] = utf8_text(*v);
        }
    }
    if (const auto p = number_at("price"))
        t.price = *p;
    t.sid = string_at("sid").value_or(str_or(t.rec, "submit_id"));
    t.usable = !t.sid.isEmpty() || !str_or(t.rec, "submitted").isEmpty() || !str_or(t.rec, "prompt").isEmpty();
    if (t.sid.isEmpty()) {
        // Named by its bytes, so that a line read twice is recorded once.
        t.sid = QStringLiteral("torn-") +
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16));
    }
    t.rec["submit_id"] = t.sid.toStdString();
    return t;
}

QString torn_reason(const Json& rec)
{
    const QString id = str_or(rec, "task_id");
    QString why = QStringLiteral("提交日志里这一行被意外打断，只读出了一部分");
    if (!id.isEmpty())
        why += QStringLiteral("，任务号 ") + id;
    return why;
}

// Writes what waits in `book`, then what an earlier process left in the
// journal. How many still wait.
int flush_locked(const GenContext& ctx, std::map<QString, Flight>& book)
{
    const QString path = ctx.paths.submit_journal();
    int waiting = 0;
    std::vector<QString> done;
    for (auto& [sid, f] : book) {
        if (!f.to_write)
            continue;
        try {
            put(ctx, sid, *f.to_write);
        } catch (const GenError&) {
            ++waiting;
            continue;
        }
        if (is_unknown_submission(*f.to_write))
            f.unknown_written = true;
        f.to_write.reset();
        if (!f.alive)
            done.push_back(sid);
    }
    for (const QString& sid : done)
        settle(ctx, book, sid);

    // Lines of an earlier process (a kill, a full disk at its quit).
    platform::OutsideRead got = platform::read_outside(path, qint64(64) << 20);
    if (!got.ok())
        return waiting;
    // The store rule: damaged lines are kept aside before they go.
    quietly([&] { (void)gen_detail::read_jsonl(path, false); });
    const QByteArray& b = got.bytes;
    qsizetype pos = 0;
    bool settled_any = false;
    while (pos < b.size()) {
        qsizetype nl = b.indexOf('\n', pos);
        if (nl < 0)
            nl = b.size();
        const qsizetype start = pos;
        pos = nl + 1;
        qsizetype a = start, e = nl;
        while (a < e && (b[a] == ' ' || b[a] == '\t' || b[a] == '\r'))
            ++a;
        while (e > a && (b[e - 1] == ' ' || b[e - 1] == '\t' || b[e - 1] == '\r'))
            --e;
        if (a == e)
            continue;
        // A line of a flight of this process is its own to settle.
        const bool ours = std::any_of(book.begin(), book.end(), [&](const auto& kv) { return kv.second.offset == start; });
        if (ours)
            continue;
        const QByteArray text = b.mid(a, e - a);
        const Json line = gen_detail::record_line(text.constData(), text.constData() + text.size())
                              ? json_parse(text).value_or(Json())
                              : Json();
        QString sid = str_or(line, "sid");
        const Json& whole = member(line, "rec");
        Json rec;
        Json price = member(line, "price");
        bool answered = false;
        QString why;
        if (!sid.isEmpty() && whole.is_object()) {
            rec = whole;
            answered = str_or(line, "stage") == QLatin1String("answered");
            why = str_or(line, "reason");
            if (why.isEmpty())
                why = QStringLiteral("程序在等服务器回话时被关掉了");
        } else {
            // Torn (a rewrite in place cut by a crash): the submission may
            // have been charged all the same, so it gets its record of unknown
            // outcome with what can be read of it.
            const TornLine torn = read_torn(text);
            sid = torn.sid;
            rec = torn.rec;
            price = torn.price;
            why = torn_reason(rec);
            if (!torn.usable) {
                // Nothing tells which submission it was: at least said once.
                quietly([&] {
                    warn_log(QStringLiteral("video_submit"),
                             QStringLiteral("提交结果不明（提交日志里有一行被意外打断，什么也读不出）：%1").arg(unknown_advice()));
                });
                journal_overwrite(path, start, (nl - start), {});
                settled_any = true;
                continue;
            }
        }
        if (book.count(sid))
            continue;
        const Json write = answered ? rec : unknown_record(rec, price, why);
        bool wrote = false;
        try {
            wrote = put(ctx, sid, write);
        } catch (const GenError&) {
            ++waiting;
            continue;
        }
        if (wrote && !answered)
            quietly([&] {
                // A task id read from the line: the watch follows it, nothing to resubmit.
                const QString next = is_open_task(write)
                                         ? QStringLiteral("已知任务 %1，盯片会查询它的结果").arg(str_or(write, "task_id"))
                                         : unknown_advice();
                warn_log(QStringLiteral("video_submit"),
                         QStringLiteral("提交结果不明（%1）：%2；%3").arg(why, params_text(rec, price), next));
            });
        journal_overwrite(path, start, (nl - start), {});
        settled_any = true;
    }
    if (settled_any)
        quietly([&] { compact(path, book); });
    return waiting;
}

}  // namespace

namespace gen_detail {

QString begin_flight(const GenContext& ctx, Json& rec, const std::optional<double>& price)
{
    const QString path = ctx.paths.submit_journal();
    if (path.isEmpty())
        throw GenError::io(QStringLiteral("the generation client's paths are not set"));
    std::lock_guard lk(g_mu);
    auto& book = book_of(ctx);
    std::lock_guard plan(file_lock("plan", ctx.paths.queue));
    unique_out(ctx, book, rec);
    const QString sid = new_sid();
    rec["submit_id"] = sid.toStdString();
    Flight f;
    f.rec = rec;
    f.price = price ? Json(*price) : Json();
    try {
        std::tie(f.offset, f.len) = journal_append(path, journal_line(sid, "sending", f.price, {}, rec));
    } catch (const GenError& e) {
        throw GenError::io(QStringLiteral("本地记录写不进去，任务没有提交（%1）").arg(e.text()));
    }
    book[sid] = std::move(f);
    return sid;
}

void flight_refused(const GenContext& ctx, const QString& sid)
{
    std::lock_guard lk(g_mu);
    auto& book = book_of(ctx);
    const auto it = book.find(sid);
    if (it == book.end())
        return;
    if (it->second.unknown_written) {
        // The quit wrote it down as unknown; the answer says nothing was made.
        quietly([&] { task_queue(ctx).remove_unknown(sid); });
    }
    settle(ctx, book, sid);
}

void flight_answered(const GenContext& ctx, const QString& sid, const Json& rec)
{
    std::lock_guard lk(g_mu);
    auto& book = book_of(ctx);
    Flight& f = book[sid];
    f.alive = false;
    f.rec = rec;
    f.to_write.reset();
    try {
        put(ctx, sid, rec);
    } catch (const GenError& e) {
        f.to_write = rec;
        journal_overwrite(ctx.paths.submit_journal(), f.offset, f.len, journal_line(sid, "answered", f.price, {}, rec));
        const QString task_id = str_or(rec, "task_id");
        quietly([&] {
            fail_log(QStringLiteral("video_submit"), e.text(), {}, {}, {},
                     QStringLiteral("record=") + QString::fromStdString(line_text(rec)));
        });
        throw SubmitUnsettled(SubmitUnsettled::How::unwritten,
                              QStringLiteral("已提交（已扣积分），本地记录暂时写不进去（%1）：任务 %2 的记录先留在待写日志里，"
                                             "磁盘有空间后自动补写，之后照常盯片下载")
                                  .arg(gen_error_text(e), task_id),
                              task_id);
    }
    settle(ctx, book, sid);
}

void flight_unknown(const GenContext& ctx, const QString& sid, const QString& why, const Json* answered)
{
    const QString text = QStringLiteral("提交结果不明（%1）：%2").arg(why, unknown_advice());
    std::lock_guard lk(g_mu);
    auto& book = book_of(ctx);
    Flight& f = book[sid];
    f.alive = false;
    if (answered)
        f.rec = *answered;
    quietly([&] {
        warn_log(QStringLiteral("video_submit"),
                 QStringLiteral("提交结果不明（%1）：%2；%3").arg(why, params_text(f.rec, f.price), unknown_advice()));
    });
    if (!f.unknown_written) {
        const Json unk = f.to_write ? *f.to_write : unknown_record(f.rec, f.price, why);
        try {
            put(ctx, sid, unk);
            f.to_write.reset();
        } catch (const GenError&) {
            f.to_write = unk;
            journal_overwrite(ctx.paths.submit_journal(), f.offset, f.len,
                              journal_line(sid, "unknown", f.price, why, f.rec));
            throw SubmitUnsettled(SubmitUnsettled::How::unknown, text);
        }
    }
    settle(ctx, book, sid);
    throw SubmitUnsettled(SubmitUnsettled::How::unknown, text);
}

}  // namespace gen_detail

int submissions_in_flight(const GenContext& ctx)
{
    std::lock_guard lk(g_mu);
    int n = 0;
    for (const auto& [sid, f] : book_of(ctx))
        if (f.alive && !f.unknown_written && !f.to_write)
            ++n;
    return n;
}

int abandon_submissions(const GenContext& ctx, const QString& why)
{
    std::lock_guard lk(g_mu);
    int n = 0;
    for (auto& [sid, f] : book_of(ctx)) {
        if (!f.alive || f.unknown_written || f.to_write)
            continue;
        ++n;
        const Json unk = unknown_record(f.rec, f.price, why);
        quietly([&] {
            warn_log(QStringLiteral("video_submit"),
                     QStringLiteral("提交结果不明（%1）：%2；%3").arg(why, params_text(f.rec, f.price), unknown_advice()));
        });
        try {
            put(ctx, sid, unk);
            f.unknown_written = true;
        } catch (const GenError&) {
            // Its journal line ("sending") makes it at the next start.
            f.to_write = unk;
            journal_overwrite(ctx.paths.submit_journal(), f.offset, f.len,
                              journal_line(sid, "unknown", f.price, why, f.rec));
        }
    }
    return n;
}

int flush_unwritten(const GenContext& ctx)
{
    if (ctx.paths.empty())
        return 0;
    int waiting = 0;
    quietly([&] {
        std::lock_guard lk(g_mu);
        waiting = flush_locked(ctx, book_of(ctx));
    });
    return waiting;
}

bool dismiss_unknown(const GenContext& ctx, const QString& submit_id)
{
    return task_queue(ctx).remove_unknown(submit_id);
}

int abandon_submissions(const QString& why)
{
    return abandon_submissions(*gen_context(), why);
}

int flush_unwritten()
{
    return flush_unwritten(*gen_context());
}

bool dismiss_unknown(const QString& submit_id)
{
    return dismiss_unknown(*gen_context(), submit_id);
}

}  // namespace ovx
