#include "modules/video_engine/submit.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "modules/video_engine/remote.h"
#include "modules/video_engine/result_names.h"
#include "modules/video_engine/task_queue.h"

#include <QDir>
#include <QFileInfo>

namespace ovx {

using gen_detail::utf8_text;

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
    r["submitted"] = ctx.local_now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    r["prompt"] = utf8_text(a.prompt);
    r["images"] = text_list(abs);
    r["cost"] = nullptr;
    r["refunded"] = nullptr;
    return r;
}

Json params_object(const SubmitArgs& a)
{
    return a.img_params && a.img_params->is_object() ? *a.img_params : Json::object();
}

// Two submissions in one second plan one name, and a result that "清记录"
// took off the list keeps its file: the record gets a name no other record
// and no file of the results folder has. Submissions plan one at a time.
void unique_out(const GenContext& ctx, Json& rec)
{
    const QString out = str_or(rec, "out");
    if (out.isEmpty())
        return;
    std::vector<Json> recs;
    QString dir;
    quietly([&] { recs = load_queue(ctx); });
    quietly([&] { dir = out_dir(ctx); });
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

// The remote task exists by now: its record must not be lost silently.
void append_record(const GenContext& ctx, const QString& task_id, Json& rec)
{
    std::lock_guard plan(file_lock("plan", ctx.paths.queue));
    unique_out(ctx, rec);
    TaskQueue q = task_queue(ctx);
    bool appended = false;
    quietly([&] {
        q.append(rec);
        appended = true;
    });
    if (appended)
        return;
    try {
        q.append_by_rewrite(rec);
        return;
    } catch (const GenError& e) {
        fail_log(QStringLiteral("video_submit"), e.text(), {}, {}, {},
                 QStringLiteral("record=") + QString::fromStdString(gen_detail::line_text(rec)));
        throw GenError::io(QStringLiteral("任务 %1 已提交，但未能写入本地队列：%2").arg(task_id, e.text()));
    }
}

}  // namespace

std::pair<QString, Json> api_submit(const GenContext& ctx, const SubmitArgs& a)
{
    const QString model = a.model && !a.model->isEmpty() ? *a.model : _upstream_model(ctx);
    if (a.out && !bare_file_name(*a.out))
        throw GenError(GenError::Kind::invalid_input, QStringLiteral("输出文件名不能含文件夹：") + *a.out);
    const QStringList urls = a.img_paths.isEmpty() ? QStringList() : images_to_dataurls(a.img_paths);
    const QString out = a.out ? *a.out : planned_out_name(a.kind, ctx.local_now());
    const QString token = server_token(ctx);

    if (!token.isEmpty() && !is_owner_mode(ctx)) {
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
        const Json j = _srv_call(ctx, QStringLiteral("/submit"), body, token, 120);
        const Json& tid = member(j, "task_id");
        const QString task_id = json_truthy(tid) ? (tid.is_string() ? qs(tid.get<std::string>()) : str_of(tid)) : QString();
        Json rec = base_record(ctx, a, task_id, out, model);
        rec["img_params"] = params_object(a);
        const auto charged = j.is_object() ? j.find("charged") : j.end();
        rec["charge"] = j.is_object() && charged != j.end() ? *charged : Json();
        rec["billed"] = 1;
        append_record(ctx, task_id, rec);
        return {task_id, rec};
    }

    const QString base = _upstream_base(ctx);
    if (base.isEmpty())
        throw GenError(GenError::Kind::invalid_input, QStringLiteral("未配置上游接口地址（config.json 的 upstream_api）"));
    Json params = Json::object();
    if (a.kind == QLatin1String("image")) {
        params = params_object(a);
        if (!urls.isEmpty())
            params["images"] = text_list(urls);
    } else {
        params["duration"] = std::to_string(a.dur);
        params["resolution"] = utf8_text(a.res);
        params["aspect_ratio"] = utf8_text(a.ratio);
        params["images"] = text_list(urls);
    }
    Json body = Json::object();
    body["model"] = utf8_text(model);
    body["prompt"] = utf8_text(a.prompt);
    body["params"] = std::move(params);
    const Json j = _req(ctx, a.key, base + QStringLiteral("/v1/media/generate"), request_json(body),
                        QStringLiteral("POST"));
    const Json& code = member(j, "code");
    if (!(code.is_number() && code == 200))
        throw GenError(GenError::Kind::service, json_excerpt(j, 300));
    const Json& data = member(j, "data");
    const Json& tid = member(data, "task_id");
    if (!data.is_object() || tid.is_null())
        throw GenError(GenError::Kind::service, QStringLiteral("上游应答缺少 data.task_id：") + json_excerpt(j, 300));
    const QString task_id = tid.is_string() ? qs(tid.get<std::string>()) : str_of(tid);
    Json rec = base_record(ctx, a, task_id, out, model);
    append_record(ctx, task_id, rec);
    return {task_id, rec};
}

std::pair<QString, Json> api_submit(const SubmitArgs& args)
{
    return api_submit(*gen_context(), args);
}

}  // namespace ovx
