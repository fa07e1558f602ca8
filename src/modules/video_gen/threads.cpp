/*
 * Runs submissions, the task watch and balance queries on threads of their own, so that slow
 * service calls do not hold up the thread that starts them. Each run() works from values handed
 * over at construction and reports by signal: a submission and a balance query once, the watch
 * after any pass with news. The watch is steered through the flags _stop and _wake, which it
 * polls.
 */
#include "modules/video_gen/threads.h"

#include "common/threads.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/templates.h"

#include <chrono>

namespace ovx {

namespace {

QString what_of(const std::exception& e)
{
    if (const auto* g = dynamic_cast<const GenError*>(&e))
        return g->text();
    return QString::fromUtf8(e.what());
}

// A failure as the operator reads it: Chinese first, the technical text after.
QString cause_of(const std::exception& e)
{
    if (const auto* g = dynamic_cast<const GenError*>(&e))
        return gen_error_text(*g);
    return gen_error_text(QString::fromUtf8(e.what()));
}

}  // namespace

// ---- submit ----

_SubmitTh::_SubmitTh(QString key, QString prompt, QStringList imgs, long long dur, QString res, QString ratio,
                     QString model, QString kind, long long count, std::optional<Json> img_params,
                     std::optional<QString> out, std::optional<double> price)
    : QThread(nullptr),
      _a{std::move(key), std::move(prompt), std::move(imgs),  dur,   std::move(res), std::move(ratio),
         std::move(model), std::move(kind), count, std::move(img_params), std::move(out), price}
{
}

void _SubmitTh::run()
{
    ThreadScope scope(QStringLiteral("_SubmitTh"), true);
    // Failure is the starting value, so the handlers that set only the text report a failed
    // submission.
    int end = submit_failed;
    QString text;
    try {
        SubmitArgs a;
        a.key = _a.key;
        a.prompt = _a.prompt;
        a.img_paths = _a.imgs;
        a.dur = _a.dur;
        a.res = _a.res;
        a.ratio = _a.ratio;
        a.model = _a.model;
        a.kind = _a.kind;
        a.count = _a.count;
        a.img_params = _a.img_params;
        a.out = _a.out;
        a.price = _a.price;
        text = api_submit(a).first;
        end = submit_recorded;
    } catch (const SubmitUnsettled& e) {
        // These outcomes must stay apart from submit_failed: the service may have charged already,
        // so "failed" would invite a second paid attempt.
        end = e.how() == SubmitUnsettled::How::unknown ? submit_unknown : submit_unwritten;
        text = e.text();
    } catch (const GenError& e) {
        // The operator reads why in Chinese first, the technical text after
        // it; our own refusals of the input (a picture too big) as they are.
        const QString why = gen_error_text(e);
        // A refusal of the input goes without the "提交失败：" prefix only if gen_error_text left its
        // text unchanged.
        text = e.invalid_input() && why == e.text() ? why : QStringLiteral(u"提交失败：") + why;
    } catch (const std::exception& e) {
        text = QStringLiteral(u"提交失败：") + gen_error_text(what_of(e));
    } catch (...) {
        text = QStringLiteral(u"提交失败：unknown error");
    }
    Q_EMIT done(end, text);
}

// ---- watch ----

_WatchTh::_WatchTh(QString key, std::chrono::seconds pause) : QThread(nullptr), _key(std::move(key)), _pause(pause) {}

// Repeats pass, report and pause until the queue is done or a stop is asked. A stop returns
// without finished_all, so receivers can take that signal as real completion.
void _WatchTh::run()
{
    ThreadScope scope(QStringLiteral("_WatchTh"), true);
    ScanOptions opts;
    opts.stop = [this] { return _stop.load(); };
    QString said;
    while (!_stop.load()) {
        ScanResult r;
        QString trouble;
        try {
            r = scan_once(_key, opts);
            trouble = r.book_trouble;
        } catch (const std::exception& e) {
            r = ScanResult();  // as a pass without changes that left tasks unfinished
            trouble = QStringLiteral(u"这一轮没做完，%1 秒后再试（%2）").arg(POLL_SEC).arg(cause_of(e));
        } catch (...) {
            r = ScanResult();
            trouble = QStringLiteral(u"这一轮没做完，%1 秒后再试").arg(POLL_SEC);
        }
        // Only a change is reported, so a fault that repeats with the same text is sent once. The
        // first clean pass sends an empty text, which tells the receiver that the trouble is over.
        if (trouble != said) {
            said = trouble;
            Q_EMIT troubled(trouble);
        }
        // A pass with only noted entries also emits, so receivers must accept two empty lists.
        if (!r.changed.isEmpty() || !r.downloaded.isEmpty() || !r.noted.isEmpty())
            Q_EMIT updated(r.changed, r.downloaded);
        // Something still waiting keeps the watch running even when all tasks are done.
        if (r.all_done && !r.waiting) {
            Q_EMIT finished_all();
            return;
        }
        // The pause in short steps, so that stop() and wake() end it at once.
        const auto until = std::chrono::steady_clock::now() + _pause;
        while (std::chrono::steady_clock::now() < until) {
            if (_stop.load())
                return;
            // exchange clears the flag as it reads it. A wake that arrives during a pass is kept
            // and ends the following pause at its first step.
            if (_wake.exchange(false))
                break;
            QThread::msleep(100);
        }
    }
}

// ---- balance ----

_BalanceTh::_BalanceTh(QString key, bool also_pricing) : QThread(nullptr), _key(std::move(key)), _pricing(also_pricing) {}

void _BalanceTh::run()
{
    ThreadScope scope(QStringLiteral("_BalanceTh"), true);
    QVariant v;
    QString err;
    try {
        v = fetch_balance(_key);
    } catch (const std::exception& e) {
        v = QVariant();
        err = what_of(e);
    }
    // Sent before the prices are fetched, so the balance does not wait for a second request. After
    // a failure v is invalid and err holds the reason, and the prices are still tried.
    Q_EMIT got(v, err);
    if (_pricing)
        quietly([&] { fetch_pricing(_key); });
}

// ---- the feed's threads ----

}  // namespace ovx
