/*
 * Answers account and upstream generation requests from tables in memory, so tests can script how
 * a task runs and what happens to its money. Submitting on either side goes through new_task,
 * which gives the task a list of statuses, and each poll takes the next one through next_status.
 * Account submits also take task_price from the balance and record charge and owner, which the
 * refund route later reads. The handlers run with mu held and capture this object, so it has to
 * outlive the requests served by the fake.
 */
#include "support/fake_generation.h"

#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <QUrlQuery>

namespace ovx::test {

namespace {

// A result_url equal to this is swapped by next_status for the address of a real clip, so the clip
// is only made when a poll reaches that status.
const char* const kClipMarker = "@clip";

}  // namespace

FakeGeneration::FakeGeneration(FakeService& fake) : fake_(fake)
{
    using R = FakeReply;
    // Wraps a handler with the lock and the login check. A token counts as logged in by having an
    // entry in balances, even one of 0, so handlers can index balances[token] without creating an
    // account by accident.
    auto authed = [this](std::function<R(const FakeRequest&, const QString& token)> fn) {
        return [this, fn](const FakeRequest& req) {
            std::lock_guard lk(mu);
            const QString token = req.bearer();
            if (token.isEmpty() || !balances.count(token))
                return R::error(401, QStringLiteral("登录已失效，请重新登录"));
            return fn(req, token);
        };
    };
    // The same for the upstream side, where one key stands for the caller; it is compared at each
    // request, so a changed upstream_key takes effect at once.
    auto upstream = [this](std::function<R(const FakeRequest&)> fn) {
        return [this, fn](const FakeRequest& req) {
            std::lock_guard lk(mu);
            if (req.bearer() != upstream_key)
                return R::text("unauthorized", 401);
            return fn(req);
        };
    };

    fake.route("POST", "/api/submit", authed([this](const FakeRequest& req, const QString& token) {
                   const Json body = req.json().value_or(Json());
                   // Recorded before the balance check, so submits refused with 402 are in the
                   // list too.
                   submit_bodies.push_back(body);
                   // A balance equal to the price is enough: with a price of 5, a balance of 5
                   // passes and ends at 0.
                   if (balances[token] < task_price)
                       return R::error(402, QStringLiteral("积分不足"));
                   balances[token] -= task_price;
                   const QString id = new_task(QStringLiteral("gen-"));
                   charges[id] = task_price;
                   owners[id] = token;
                   // Called once charge and owner are recorded but before any reply, still under
                   // mu: a callback that waits for another guarded request would block.
                   if (on_charged)
                       on_charged(id);
                   // The charge stands and the task exists, but the client never learns its id.
                   if (submit_drop)
                       return R::dropped();
                   R reply = R::json({{"task_id", u8(id)}, {"charged", task_price}});
                   reply.delay_ms = submit_delay_ms;
                   return reply;
               }));
    fake.route("POST", "/api/task_poll", authed([this](const FakeRequest& req, const QString& token) {
                   const Json body = req.json().value_or(Json());
                   Json tasks = Json::object();
                   if (body.is_object() && body.contains("task_ids") && body["task_ids"].is_array())
                       for (const auto& id : body["task_ids"]) {
                           // Unknown ids are left out of the reply instead of failing the whole
                           // poll.
                           if (!id.is_string() || !lives.count(qs(id.get<std::string>())))
                               continue;
                           const auto owner = owners.find(qs(id.get<std::string>()));
                           // Tasks submitted upstream have no owner entry, so this check lets them
                           // through for any account.
                           if (owner != owners.end() && owner->second != token)
                               continue;  // another account's task
                           tasks[id.get<std::string>()] = next_status(qs(id.get<std::string>()));
                       }
                   return R::json({{"tasks", tasks}});
               }));
    fake.route("POST", "/api/refund", authed([this](const FakeRequest& req, const QString& token) {
                   const Json body = req.json().value_or(Json());
                   const QString id = body.is_object() && body.contains("task_id") && body["task_id"].is_string()
                                          ? qs(body["task_id"].get<std::string>())
                                          : QString();
                   // Counts attempts, not successes: requests that fail below are included.
                   ++refunds[id];
                   refund_tokens[id].push_back(token);
                   std::optional<RefundTrouble> trouble;
                   // One queued trouble is used up per request, whatever its outcome; with an
                   // empty queue the optional matches none of the cases below.
                   if (!refund_troubles.empty()) {
                       trouble = refund_troubles.front();
                       refund_troubles.pop_front();
                   }
                   // These two troubles strike before any money moves, so a repeated request can
                   // still be paid out.
                   if (trouble == RefundTrouble::unavailable)
                       return R::text("busy", 503);
                   if (trouble == RefundTrouble::dropped)
                       return R::dropped();
                   const auto owner = owners.find(id);
                   if (owner != owners.end() && owner->second != token)
                       return R::error(404, QStringLiteral("任务不存在"));
                   if (refunded.count(id))
                       return already_refunded_in_body
                                  ? R::json({{"ok", false}, {"refunded", 0}, {"msg", "该任务已退款"}})
                                  : R::error(409, QStringLiteral("该任务已退款"));
                   const auto c = charges.find(id);
                   if (!refund_ok || c == charges.end())
                       return R::json({{"ok", false}});
                   // With a charge of 5 and a balance of 95, the balance becomes 100 and the
                   // charge is erased. The entry in refunded makes a repeat get the
                   // already-refunded answer and shows up in later final statuses.
                   const double back = c->second;
                   balances[token] += back;
                   charges.erase(c);
                   refunded[id] = back;
                   // Here the money is already back and only the answer is missing, so a client
                   // that retries meets the already-refunded answer.
                   if (trouble == RefundTrouble::reply_lost)
                       return R::dropped();
                   if (trouble == RefundTrouble::reply_late)
                       return R::silence();
                   return R::json({{"ok", true}, {"refunded", back}});
               }));
    fake.route("POST", "/v1/media/generate", upstream([this](const FakeRequest& req) {
                   upstream_bodies.push_back(req.json().value_or(Json()));
                   const QString id = new_task(QStringLiteral("up-"));
                   return R::json({{"code", 200}, {"data", {{"task_id", u8(id)}}}});
               }));
    fake.route("GET", "/v1/skills/task-status", upstream([this](const FakeRequest& req) {
                   const QString id = QUrlQuery(QString::fromUtf8(req.query))
                                          .queryItemValue(QStringLiteral("task_id"), QUrl::FullyDecoded);
                   if (!lives.count(id))
                       return R::text("no such task", 404);
                   return R::json(next_status(id));
               }));
    // The account calls the page makes: the login check and the balance.
    fake.route("GET", "/api/me", authed([this](const FakeRequest&, const QString& token) {
                   return R::json({{"username", "u"}, {"balance", balances[token]}});
               }));
    fake.route("GET", "/api/balance", authed([this](const FakeRequest&, const QString& token) {
                   return R::json({{"balance", balances[token]}});
               }));
    fake.route("GET", "/v1/skills/balance", upstream([this](const FakeRequest&) {
                   return R::json({{"code", 200}, {"data", {{"balance", upstream_balance}}}});
               }));
}

void FakeGeneration::add_token(const QString& token, double balance)
{
    // Sets the balance, replacing an earlier one, rather than adding to it.
    std::lock_guard lk(mu);
    balances[token] = balance;
}

QString FakeGeneration::serve_result(const QString& id, const QByteArray& bytes)
{
    const QByteArray path = "/files/" + id.toUtf8() + ".mp4";
    fake_.serve_file(path, bytes);
    return fake_.origin() + QString::fromUtf8(path);
}

void FakeGeneration::set_pricing(const QString& model, const Json& reply)
{
    // The constructor's upstream wrapper is local to it, so lock and key check are repeated here;
    // reply is captured by value.
    fake_.route("GET", "/v1/skills/models/" + model.toUtf8() + "/pricing", [this, reply](const FakeRequest& req) {
        std::lock_guard lk(mu);
        return req.bearer() == upstream_key ? FakeReply::json(reply) : FakeReply::text("unauthorized", 401);
    });
}

Json FakeGeneration::running(const QString& state)
{
    return Json{{"is_final", false}, {"state", u8(state)}};
}

Json FakeGeneration::failure(double cost, const Json& refunded)
{
    Json j{{"is_final", true}, {"state", "failed"}, {"cost", cost}};
    // Left out when null, which lets next_status fill in the amount actually refunded.
    if (!refunded.is_null())
        j["refunded"] = refunded;
    return j;
}

Json FakeGeneration::success(const QString& result_url, double cost)
{
    return Json{{"is_final", true}, {"state", "success"}, {"result_url", u8(result_url)}, {"cost", cost}};
}

Json FakeGeneration::success_clip(double cost)
{
    return Json{{"is_final", true}, {"state", "success"}, {"result_url", kClipMarker}, {"cost", cost}};
}

QByteArray FakeGeneration::clip_bytes()
{
    // Encoded or read once per process, then shared by all tasks: a silent upright clip of one
    // second.
    static const QByteArray bytes = read_all(make_clip(clip_spec(1.0, [](ClipSpec& s) {
        s.width = 480;
        s.height = 854;
        s.audio_tracks = 0;
    })));
    return bytes;
}

QString FakeGeneration::new_task(const QString& prefix)
{
    // Both prefixes share one counter, so gen-7 can be followed by up-8 but never by up-7. The
    // caller holds mu.
    const QString id = prefix + QString::number(next_id_++);
    std::vector<Json> life;
    // Scripted lives are handed out in order of submission, across both submit routes; refused
    // submits use none.
    if (!next_lives.empty()) {
        life = std::move(next_lives.front());
        next_lives.pop_front();
    } else {
        life = {running(QStringLiteral("生成中")), success_clip()};
    }
    lives[id] = std::move(life);
    life_pos[id] = 0;
    submitted.push_back(id);
    return id;
}

Json FakeGeneration::next_status(const QString& id)
{
    std::vector<Json>& life = lives[id];
    if (life.empty())
        return Json::object();
    size_t& pos = life_pos[id];
    // The last status repeats for good. With two statuses, pos goes 0, 1, 2 and stays there; the
    // third poll reads index min(2, 1) = 1 again.
    Json st = life[std::min(pos, life.size() - 1)];
    if (pos < life.size())
        ++pos;
    // Only the copy is changed; the stored life keeps the marker, so a later poll serves the file
    // again under the same path.
    if (st.is_object() && st.contains("result_url") && st["result_url"] == kClipMarker)
        st["result_url"] = u8(serve_result(id, clip_bytes()));
    // A failed task's status tells what the service refunded for it.
    const auto back = refunded.find(id);
    // An amount already scripted in the status wins over the recorded one.
    if (back != refunded.end() && st.is_object() && st.value("is_final", false) && !st.contains("refunded"))
        st["refunded"] = back->second;
    return st;
}

}  // namespace ovx::test
