/*
 * Turns one compose request into one remote task. The model, the image data and the output name
 * are settled first; then the login and owner mode choose the service or the upstream path. On
 * both, begin_flight journals the planned record, send_journaled makes the request, and
 * flight_answered, flight_refused or flight_unknown closes the flight under the same submit id.
 * The record is planned with an empty task id and completed from the answer before it goes to the
 * queue.
 */
#include "modules/video_engine/submit.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "modules/video_engine/remote.h"
#include "modules/video_engine/submit_flights.h"
#include "modules/video_engine/task_queue.h"

#include <QDir>
#include <QFileInfo>

namespace ovx {

using gen_detail::utf8_text;

// Any kind but "image" gets the video form: 5 March, 14:07:09 gives "出片_0305_140709.mp4". Two
// calls within one second return the same name; begin_flight makes it unique later.
QString planned_out_name(const QString& kind, const QDateTime& now)
{
    const QString stamp = now.toString(QStringLiteral("MMdd_HHmmss"));
    if (kind == QLatin1String("image"))
        return QStringLiteral("图_") + stamp + QStringLiteral(".png");
    return QStringLiteral("出片_") + stamp + QStringLiteral(".mp4");
}

namespace {

Json text_list(const QStringList& l)
{
    Json a = Json::array();
    for (const QString& s : l)
        a.push_back(utf8_text(s));
    return a;
}

// The fourteen fields both paths write, in their order.
Json base_record(const GenContext& ctx, const SubmitArgs& a, const QString& task_id, const QString& out,
                 const QString& model)
{
    QStringList abs;
    // Absolute paths keep the record valid when the working directory differs later.
    for (const QString& p : a.img_paths)
        abs << QDir::cleanPath(QFileInfo(p).absoluteFilePath());
    Json r = Json::object();
    r["task_id"] = utf8_text(task_id);
    r["out"] = utf8_text(out);
    r["kind"] = utf8_text(a.kind);
    r["count"] = a.count;
    r["dur"] = a.dur;
    r["res"] = utf8_text(a.res);
    r["ratio"] = utf8_text(a.ratio);
    r["model"] = utf8_text(model);
    r["status"] = "pending";
    // Planning time for now; api_submit overwrites it once the answer is in.
    r["submitted"] = ctx.local_now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    r["prompt"] = utf8_text(a.prompt);
    r["images"] = text_list(abs);
    r["cost"] = nullptr;
    r["refunded"] = nullptr;
    return r;
}

// A missing or non-object value becomes {}, so the upstream path can set "images" on the result; a
// string key on a JSON array would throw.
Json params_object(const SubmitArgs& a)
{
    return a.img_params && a.img_params->is_object() ? *a.img_params : Json::object();
}

// Sends one request of a journaled submission: a refusal the other side
// answered, or a request that never left, settles it and goes to the caller;
// any other failure leaves its outcome unknown (the service may have charged).
template <class Send>
Json send_journaled(const GenContext& ctx, const QString& sid, Send send)
{
    try {
        return send();
    } catch (const GenError& e) {
        if (!e.may_have_arrived()) {
            gen_detail::flight_refused(ctx, sid);
            throw;
        }
        // flight_unknown ends by throwing, so neither handler falls out of this function without a
        // value.
        gen_detail::flight_unknown(ctx, sid, gen_error_cause(e));
    } catch (const std::exception& e) {
        // An exception of another type does not tell whether the request left, so it counts as
        // unknown too.
        gen_detail::flight_unknown(ctx, sid, gen_error_cause(GenError::io(QString::fromUtf8(e.what()))));
    }
}

// The text of a task id in an answer; empty when it names none.
QString task_id_text(const Json& tid)
{
    // Both paths read the empty text as "no task". An id sent as a number, such as 42, becomes
    // text through str_of.
    if (!json_truthy(tid))
        return {};
    return tid.is_string() ? qs(tid.get<std::string>()) : str_of(tid);
}

// An answer that names no task is no submission: the request arrived and
// may have been charged, so its outcome is unknown.
const QString kNoTaskId = QStringLiteral("服务器回了话，却没有给任务号");

}  // namespace

std::pair<QString, Json> api_submit(const GenContext& ctx, const SubmitArgs& a)
{
    const QString model = a.model && !a.model->isEmpty() ? *a.model : _upstream_model(ctx);
    // The name is later joined to the results folder, where "../x.mp4" would point outside it.
    if (a.out && !bare_file_name(*a.out))
        throw GenError(GenError::Kind::invalid_input, QStringLiteral("输出文件名不能含文件夹：") + *a.out);
    // Encoded before begin_flight, so an oversized or unreadable image throws with no flight open.
    const QStringList urls = a.img_paths.isEmpty() ? QStringList() : images_to_dataurls(a.img_paths);
    const QString out = a.out ? *a.out : planned_out_name(a.kind, ctx.local_now());
    const ServerLogin login = server_login(ctx);

    if (!login.token.isEmpty() && !is_owner_mode(ctx)) {
        Json body = Json::object();
        body["prompt"] = utf8_text(a.prompt);
        body["model"] = utf8_text(model);
        body["kind"] = utf8_text(a.kind);
        body["count"] = a.count;
        body["dur"] = a.dur;
        body["res"] = utf8_text(a.res);
        body["ratio"] = utf8_text(a.ratio);
        body["images"] = text_list(urls);
        body["img_params"] = params_object(a);
        Json rec = base_record(ctx, a, QString(), out, model);
        rec["img_params"] = params_object(a);
        rec["charge"] = nullptr;
        rec["billed"] = 1;
        rec["account"] = utf8_text(login.username);
        // begin_flight changes `rec`: it adds the submit id and may turn `out` into its "_2" form.
        // From here on the name is the one in `rec`, not the local `out`.
        const QString sid = gen_detail::begin_flight(ctx, rec, a.price);
        const Json j = send_journaled(ctx, sid, [&] {
            return _srv_call(ctx, QStringLiteral("/submit"), body, login.token, ctx.submit_timeout_s.value_or(120));
        });
        const QString task_id = task_id_text(member(j, "task_id"));
        rec["task_id"] = utf8_text(task_id);
        rec["submitted"] = ctx.local_now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        const auto charged = j.is_object() ? j.find("charged") : j.end();
        rec["charge"] = j.is_object() && charged != j.end() ? *charged : Json();
        // Passes `rec` so that the unknown record keeps the charge just read. The call throws, so
        // the next line runs only with a task id.
        if (task_id.isEmpty())
            gen_detail::flight_unknown(ctx, sid, kNoTaskId, &rec);
        // Can throw although the task was accepted, when the queue cannot be written; the caller
        // then gets no pair.
        gen_detail::flight_answered(ctx, sid, rec);
        return {task_id, rec};
    }

    const QString base = _upstream_base(ctx);
    if (base.isEmpty())
        throw GenError(GenError::Kind::invalid_input, QStringLiteral("未配置上游接口地址（config.json 的 upstream_api）"));
    Json params = Json::object();
    if (a.kind == QLatin1String("image")) {
        params = params_object(a);
        // Attached images replace an "images" entry of the caller's parameters; with none
        // attached, that entry stays.
        if (!urls.isEmpty())
            params["images"] = text_list(urls);
    } else {
        // Sent as text here, 8 as "8", while the service path sends the number.
        params["duration"] = std::to_string(a.dur);
        params["resolution"] = utf8_text(a.res);
        params["aspect_ratio"] = utf8_text(a.ratio);
        params["images"] = text_list(urls);
    }
    Json body = Json::object();
    body["model"] = utf8_text(model);
    body["prompt"] = utf8_text(a.prompt);
    body["params"] = std::move(params);
    Json rec = base_record(ctx, a, QString(), out, model);
    const QString sid = gen_detail::begin_flight(ctx, rec, a.price);
    const Json j = send_journaled(ctx, sid, [&] {
        return _req(ctx, a.key, base + QStringLiteral("/v1/media/generate"), request_json(body), QStringLiteral("POST"),
                    ctx.submit_timeout_s.value_or(300));
    });
    const Json& code = member(j, "code");
    // A 2xx reply can still carry a refusal in "code". Only a numeric 200 passes: the text "200"
    // or a missing code closes the flight as refused.
    if (!(code.is_number() && code == 200)) {
        gen_detail::flight_refused(ctx, sid);
        throw GenError(GenError::Kind::service, json_excerpt(j, 300));
    }
    const QString task_id = task_id_text(member(member(j, "data"), "task_id"));
    // No record is handed over, so the unknown outcome is written from the planned one.
    if (task_id.isEmpty())
        gen_detail::flight_unknown(ctx, sid, kNoTaskId);
    rec["task_id"] = utf8_text(task_id);
    rec["submitted"] = ctx.local_now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    gen_detail::flight_answered(ctx, sid, rec);
    return {task_id, rec};
}

std::pair<QString, Json> api_submit(const SubmitArgs& args)
{
    return api_submit(*gen_context(), args);
}

}  // namespace ovx
