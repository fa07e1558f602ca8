#pragma once
// The generation side of the stand-in service: task submission, polling and
// refunds under "/api" (with "/me" and "/balance" for the page's account checks), and the upstream generation API ("/v1/media/generate",
// "/v1/skills/task-status", "/v1/skills/balance", "/v1/skills/models/<m>/pricing"),
// added to a FakeService through its route table.
//
// Every task lives a scripted life: a list of status objects, one handed out
// per status request (poll or upstream status), the last one repeating. A
// successful end points at a real MP4 made by the clip fixtures and served by
// the same fake under "/files/<id>.mp4".
//
//     FakeGeneration gen(fake);
//     gen.add_token("tok-1", 100);
//     gen.next_lives.push_back({FakeGeneration::running("排队中"), gen.success_clip()});

#include "support/fake_service.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace ovx::test {

class FakeGeneration {
public:
    explicit FakeGeneration(FakeService& fake);

    mutable std::recursive_mutex mu;

    // Accounts of the service by bearer token, with their points.
    std::map<QString, double> balances;
    double task_price = 1.08;       // points charged per submitted task
    QString upstream_key = QStringLiteral("up-key");
    double upstream_balance = 12.5;
    bool refund_ok = true;          // false: every refund is declined ({"ok": false})
    // "/api/submit" charges at once and answers this much later (a slow service).
    int submit_delay_ms = 0;
    // "/api/submit" charges at once and then drops the connection without a word.
    bool submit_drop = false;
    // Called on the server's thread as a submission is charged, before its answer.
    std::function<void(const QString& task_id)> on_charged;
    // What the next "/api/refund" requests meet, in order: a 503 (the service
    // down), the connection dropped before the refund is made, or the refund
    // made and its answer lost (the connection dropped after it), or the
    // refund made and no answer at all (past any client's limit).
    enum class RefundTrouble { unavailable, dropped, reply_lost, reply_late };
    std::deque<RefundTrouble> refund_troubles;
    // A refund asked again after it was made: a 409 {"detail": "该任务已退款"},
    // or (true) the live service's {"ok": false, "refunded": 0, "msg": "该任务已退款"}.
    bool already_refunded_in_body = false;

    // Lives for the next tasks submitted (either path), in order; when none is
    // left a new task runs once and then succeeds.
    std::deque<std::vector<Json>> next_lives;
    // Lives by task id (filled by submissions; tests may set their own).
    std::map<QString, std::vector<Json>> lives;
    std::map<QString, size_t> life_pos;
    std::map<QString, double> charges;   // task id -> points charged
    // Task id -> the token that submitted it. A refund asked with another
    // account's token is answered 404 {"detail": "任务不存在"}, one already made
    // 409 {"detail": "该任务已退款"}; a poll with another token does not see it.
    std::map<QString, QString> owners;
    std::map<QString, std::vector<QString>> refund_tokens;  // task id -> tokens of its refund requests
    std::map<QString, int> refunds;      // task id -> refund requests seen
    std::map<QString, double> refunded;  // task id -> points refunded (the task's status then says so)
    std::vector<Json> submit_bodies;     // "/api/submit" bodies
    std::vector<Json> upstream_bodies;   // "/v1/media/generate" bodies

    void add_token(const QString& token, double balance = 1000);
    // Serves `bytes` at "/files/<id>.mp4"; the full address.
    QString serve_result(const QString& id, const QByteArray& bytes);
    // A pricing reply for a model.
    void set_pricing(const QString& model, const Json& reply);

    // Status objects.
    static Json running(const QString& state);
    static Json failure(double cost = 0.0, const Json& refunded = nullptr);
    static Json success(const QString& result_url, double cost = 0.8);
    // A success whose result is the default test clip (made once), served
    // under the task's own id when the life is handed to a task.
    static Json success_clip(double cost = 0.8);
    // The default clip's bytes (a short real MP4).
    static QByteArray clip_bytes();

    // Task ids in order of submission.
    std::vector<QString> submitted;

private:
    FakeReply status_reply(const QString& id);
    Json next_status(const QString& id);
    QString new_task(const QString& prefix);

    FakeService& fake_;
    int next_id_ = 1;
};

}  // namespace ovx::test
