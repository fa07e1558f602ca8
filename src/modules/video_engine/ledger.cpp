/*
 * Keeps two JSON Lines files, one of task rows and one of credit entries, and computes the credit
 * balance by adding up the entries on each request, as no total is stored. Ledger holds the two
 * paths and a clock, and the free functions build one for a single call from a given context or
 * from gen_context(). Rows are added through append_jsonl under the lock of their file.
 * credits_sync holds the credit lock over its reads and its append, and so uses balance_unlocked
 * instead of credits_balance.
 */
#include "modules/video_engine/ledger.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"

#include <charconv>
#include <cmath>
#include <mutex>

namespace ovx {

// Keeps binary remainders out of amounts and sums: 0.1 + 0.2 is stored as 0.3, not
// 0.30000000000000004.
double round4(double v)
{
    return textform::round_to(v, 4);
}

Ledger::Ledger(QString ledger_path, QString credits_path, std::function<QDateTime()> now)
    : ledger_(std::move(ledger_path)), credits_(std::move(credits_path)), now_(std::move(now))
{
}

Ledger::Ledger(const GenContext& ctx) : Ledger(ctx.paths.ledger, ctx.paths.credits, ctx.now) {}

QString Ledger::stamp() const
{
    // Without a clock of its own the Ledger uses local time. The text carries no time zone.
    const QDateTime t = now_ ? now_() : QDateTime::currentDateTime();
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Only the keys listed here reach the file; anything else in `rec` is dropped. The time is the
// `ts` passed in, never one found in `rec`.
Json Ledger::row_of(const Json& rec, const QString& ts)
{
    Json row = Json::object();
    row["ts"] = ts.toStdString();
    for (const char* k : {"task_id", "out", "dur", "res", "cost", "refunded", "charge", "status"})
        row[k] = member(rec, k);
    return row;
}

void Ledger::append_row(const Json& rec)
{
    if (ledger_.isEmpty())
        throw GenError::io(QStringLiteral("the generation client's paths are not set"));
    const std::string line = gen_detail::line_text(row_of(rec, stamp()));
    // Taken after the line is built, so that the lock covers only the file work. append_jsonl
    // takes none itself and relies on this one.
    std::lock_guard lk(file_lock("ledger", ledger_));
    gen_detail::append_jsonl(ledger_, line);
}

std::vector<Json> Ledger::rows() const
{
    // Unset paths read as an empty ledger, whereas append_row throws for them: a row must not be
    // lost unnoticed.
    if (ledger_.isEmpty())
        return {};
    return gen_detail::read_jsonl_values(ledger_);
}

// Collects pairs of task id and status straight from the spans, without parsing whole records. A
// task booked twice with one status appears once; with two statuses it appears twice.
std::set<std::pair<std::string, std::string>> booked_tasks(const QString& path)
{
    std::set<std::pair<std::string, std::string>> out;
    gen_detail::scan_jsonl(path, [&](const std::vector<gen_detail::MemberSpan>& members) {
        std::string_view id, status;
        for (const gen_detail::MemberSpan& m : members) {
            if (m.key == "task_id")
                id = m.value;
            else if (m.key == "status")
                status = m.value;
        }
        // Rows where either value is missing, null or a number are passed over. The check for a
        // quote is also what string_value needs.
        if (id.size() >= 2 && id.front() == '"' && status.size() >= 2 && status.front() == '"')
            out.insert({gen_detail::string_value(id), gen_detail::string_value(status)});
    });
    return out;
}

// The sign is kept as given: an entry of -2.5 lowers the balance by 2.5.
void Ledger::credits_append(const QString& typ, double amount, const std::optional<QString>& task_id,
                            const QString& note)
{
    if (credits_.isEmpty())
        throw GenError::io(QStringLiteral("the generation client's paths are not set"));
    Json e = Json::object();
    e["ts"] = stamp().toStdString();
    e["type"] = gen_detail::utf8_text(typ);
    e["amount"] = round4(amount);
    // An entry that belongs to no task gets null, which stays distinct from an empty id.
    e["task_id"] = task_id ? Json(gen_detail::utf8_text(*task_id)) : Json();
    e["note"] = gen_detail::utf8_text(note);
    const std::string line = gen_detail::line_text(e);
    std::lock_guard lk(file_lock("credits", credits_));
    gen_detail::append_jsonl(credits_, line);
}

namespace {

// What one credit record adds: its "amount" as a number (a numeric text
// counts, true is 1); nothing for a false-like or unusable amount.
double amount_of(const std::vector<gen_detail::MemberSpan>& members)
{
    std::string_view amount;
    for (const gen_detail::MemberSpan& m : members)
        if (m.key == "amount" || (m.key_escaped && gen_detail::string_value("\"" + std::string(m.key) + "\"") == "amount"))
            amount = m.value;  // the last one counts, as in a parsed record
    if (amount.empty())
        return 0.0;
    // scan_jsonl passes only lines that record_line accepted, so the first byte is enough to tell
    // the kind of value.
    const char c = amount.front();
    if (c == '-' || (c >= '0' && c <= '9')) {
        double v = 0;
        // from_chars stops at the end of the span and ignores the locale, so a decimal comma
        // setting cannot change the sum.
        const auto r = std::from_chars(amount.data(), amount.data() + amount.size(), v);
        return r.ec == std::errc() ? v : 0.0;
    }
    if (c == 't')
        return 1.0;
    if (c == '"') {
        // A quoted "12.5" adds 12.5; text that is no number adds nothing.
        const std::optional<double> v = textform::float_from_text(QString::fromStdString(gen_detail::string_value(amount)));
        return v ? *v : 0.0;
    }
    return 0.0;
}

}  // namespace

// The caller must hold the credit file's lock. Rounding happens once, after the sum, so that it
// does not build up over the entries.
double Ledger::balance_unlocked() const
{
    double sum = 0.0;
    if (credits_.isEmpty())
        return sum;
    gen_detail::scan_jsonl(credits_, [&](const std::vector<gen_detail::MemberSpan>& m) { sum += amount_of(m); });
    return round4(sum);
}

double Ledger::credits_balance() const
{
    std::lock_guard lk(file_lock("credits", credits_));
    return balance_unlocked();
}

// Checked first because get<double>() throws the JSON library's own exception for text, which
// callers expecting GenError would not catch.
double Ledger::credits_sync(const Json& target)
{
    if (!target.is_number())
        throw GenError(GenError::Kind::invalid_input, QStringLiteral("credits_sync: the target is not a number"));
    return credits_sync(target.get<double>());
}

double Ledger::credits_sync(double target)
{
    // NaN and infinity cannot be written as JSON numbers, so they must not reach the entry below.
    if (!std::isfinite(target))
        throw GenError(GenError::Kind::invalid_input, QStringLiteral("credits_sync: the target is not a number"));
    // Read, append and read again under the one mutex of the credit file.
    std::lock_guard lk(file_lock("credits", credits_));
    const double cur = balance_unlocked();
    const double diff = round4(target - cur);
    // With a balance of 10.5 and a target of 12, an entry of 1.5 is added. A difference of 0.00004
    // rounds to 0 and adds none, so repeated syncs do not fill the file.
    if (std::fabs(diff) >= 0.0001) {
        Json e = Json::object();
        e["ts"] = stamp().toStdString();
        e["type"] = "sync";
        e["amount"] = round4(diff);
        e["task_id"] = nullptr;
        e["note"] = "登录同步服务端余额";
        gen_detail::append_jsonl(credits_, gen_detail::line_text(e));
    }
    // Read back rather than returning `target`, so the caller gets what the file really adds up
    // to.
    return balance_unlocked();
}

void _ledger_append(const GenContext& ctx, const Json& rec)
{
    Ledger(ctx).append_row(rec);
}

std::vector<Json> ledger_rows(const GenContext& ctx)
{
    return Ledger(ctx).rows();
}

void credits_append(const GenContext& ctx, const QString& typ, double amount, const std::optional<QString>& task_id,
                    const QString& note)
{
    Ledger(ctx).credits_append(typ, amount, task_id, note);
}

double credits_balance(const GenContext& ctx)
{
    return Ledger(ctx).credits_balance();
}

double credits_sync(const GenContext& ctx, const Json& target)
{
    return Ledger(ctx).credits_sync(target);
}

// The overloads without a context ask gen_context() on each call and keep nothing between calls.
void _ledger_append(const Json& rec)
{
    _ledger_append(*gen_context(), rec);
}

std::vector<Json> ledger_rows()
{
    return ledger_rows(*gen_context());
}

void credits_append(const QString& typ, double amount, const std::optional<QString>& task_id, const QString& note)
{
    credits_append(*gen_context(), typ, amount, task_id, note);
}

double credits_balance()
{
    return credits_balance(*gen_context());
}

double credits_sync(const Json& target)
{
    return credits_sync(*gen_context(), target);
}

}  // namespace ovx
