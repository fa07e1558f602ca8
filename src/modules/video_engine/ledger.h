#pragma once
// The two append-only books beside the queue (JSON Lines, ", " and ": ",
// non-ASCII as it is, one "\n" after each line, every append fsynced):
//
//  - ledger.jsonl, one LedgerRow per task that ended, written by the watch pass
//    only: ts, task_id, out, dur, res, cost, refunded, charge, status (nine
//    members in this order, null for a field the record lacks);
//  - credits.jsonl, one CreditEntry per movement of the local credit balance:
//    ts, type ("sync" or "recharge"), amount (rounded to 4 places), task_id
//    (null), note.
//
// Amounts are rounded to 4 places half to even on their exact binary value.
// Every writer of the credit file, and credits_sync's read-then-append, holds
// that file's one mutex, so a sync never interleaves with another movement.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QString>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ovx {

// round(v, 4): the double nearest the correctly rounded 4-place decimal.
double round4(double v);

class Ledger {
public:
    Ledger(QString ledger_path, QString credits_path, std::function<QDateTime()> now);
    explicit Ledger(const GenContext& ctx);

    // Appends the LedgerRow of `rec` (time now). Throws GenError (io).
    void append_row(const Json& rec);
    // The row of `rec` as it would be written at `ts`.
    static Json row_of(const Json& rec, const QString& ts);
    // All rows in file order; [] when there is no ledger. Throws GenError (io).
    std::vector<Json> rows() const;

    // Appends one CreditEntry. Throws GenError (io).
    void credits_append(const QString& typ, double amount, const std::optional<QString>& task_id = std::nullopt,
                        const QString& note = {});
    // The sum of all amounts, rounded; 0.0 without a file. Lines that are not
    // JSON objects or whose amount is no number are skipped (a numeric text
    // counts). Throws GenError (io) when the file cannot be read.
    double credits_balance() const;
    // Brings the balance to `target` by one "sync" entry when they differ by
    // 0.0001 or more; the balance afterwards. Throws GenError (invalid_input)
    // for a target that is not a number, (io) for the file.
    double credits_sync(const Json& target);
    double credits_sync(double target);

private:
    QString stamp() const;
    double balance_unlocked() const;

    QString ledger_;
    QString credits_;
    std::function<QDateTime()> now_;
};

// (task id, status) of every row of the ledger at `path` that has both as
// texts: which tasks it booked, and how they ended. Reads two members of each
// row only. Throws GenError (io) when the ledger cannot be read.
std::set<std::pair<std::string, std::string>> booked_tasks(const QString& path);

void _ledger_append(const GenContext& ctx, const Json& rec);
void _ledger_append(const Json& rec);
std::vector<Json> ledger_rows(const GenContext& ctx);
std::vector<Json> ledger_rows();
void credits_append(const GenContext& ctx, const QString& typ, double amount,
                    const std::optional<QString>& task_id = std::nullopt, const QString& note = {});
void credits_append(const QString& typ, double amount, const std::optional<QString>& task_id = std::nullopt,
                    const QString& note = {});
double credits_balance(const GenContext& ctx);
double credits_balance();
double credits_sync(const GenContext& ctx, const Json& target);
double credits_sync(const Json& target);

}  // namespace ovx
