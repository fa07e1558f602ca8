#pragma once
// The generation page's worker threads. Each runs one slow job off the UI
// thread and reports only through its signals (delivered queued to the page);
// none has a parent, none touches a widget. The operator's key is handed in
// and kept in memory only for the thread's life.

#include "common/json.h"
#include "modules/video_gen/templates.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace ovx {

// How a submission ended, as _SubmitTh::done reports it.
enum SubmitEnd : int {
    submit_recorded = 0,   // the task's record is in the queue: its id
    submit_failed = 1,     // refused or never sent: the text, nothing charged
    submit_unknown = 2,    // no answer: a record "提交结果不明" stands for it
    submit_unwritten = 3,  // accepted, its record waits to be written
};

// One submission through api_submit.
class _SubmitTh : public QThread {
    Q_OBJECT
public:
    _SubmitTh(QString key, QString prompt, QStringList imgs, long long dur, QString res, QString ratio, QString model,
              QString kind = QStringLiteral("video"), long long count = 1, std::optional<Json> img_params = std::nullopt,
              std::optional<QString> out = std::nullopt, std::optional<double> price = std::nullopt);

    struct Args {
        QString key, prompt;
        QStringList imgs;
        long long dur;
        QString res, ratio, model, kind;
        long long count;
        std::optional<Json> img_params;
        std::optional<QString> out;
        std::optional<double> price;
    };
    const Args& args() const { return _a; }

Q_SIGNALS:
    // `end` a SubmitEnd. submit_recorded: `text` is the new task's id; else
    // the text for the operator: a failure of the input as it is, any other
    // failure with "提交失败：" before it; "提交结果不明（…）：…" and
    // "已提交（已扣积分），本地记录暂时写不进去…" as the client says them.
    void done(int end, const QString& text);

protected:
    void run() override;

private:
    Args _a;
};

// Watch passes until no task is left unfinished: one at once, then one
// `pause` (POLL_SEC) after the end of each. stop() ends the pause within a
// second and cuts a running download short (its task stays unfinished for
// the next run); wake() ends the pause the same way and the next pass starts.
class _WatchTh : public QThread {
    Q_OBJECT
public:
    explicit _WatchTh(QString key, std::chrono::seconds pause = std::chrono::seconds(POLL_SEC));
    void stop() { _stop.store(true); }
    bool stopping() const { return _stop.load(); }
    void wake() { _wake.store(true); }

Q_SIGNALS:
    // After a pass that changed something (a task's card included): the task
    // ids changed and the result files saved, in queue order.
    void updated(const QStringList& changed, const QStringList& downloaded);
    // A pass found no unfinished task and nothing waiting; the thread ends.
    void finished_all();
    // What keeps the watch from doing its whole work, for the operator, each
    // time it changes ("" once it is gone), before that pass's other signals:
    // a pass that failed (why), a ledger that cannot be read or written (the
    // results are still saved; their booking waits).
    void troubled(const QString& text);

protected:
    void run() override;

private:
    QString _key;
    std::chrono::seconds _pause;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _wake{false};
};

// The upstream balance (owner mode), then, when asked, the upstream prices
// merged into pricing.json.
class _BalanceTh : public QThread {
    Q_OBJECT
public:
    explicit _BalanceTh(QString key, bool also_pricing = false);
    bool also_pricing() const { return _pricing; }

Q_SIGNALS:
    // The balance (a double) or a null value on failure, and the error text
    // ("" on success).
    void got(const QVariant& balance, const QString& err);

protected:
    void run() override;

private:
    QString _key;
    bool _pricing;
};

}  // namespace ovx
