/*
 * Builds the text of the version section row by row. The rows after the version number are
 * computed by lambdas run through `_try`, which puts an exception's text into the row, so one
 * failing source does not cost the others. The values come from the hooks in `diag_hooks()`, the
 * settings, the token file and the process's own command line; service addresses pass through
 * `show_address` first. Some lambdas catch their own errors to word them differently.
 */
#include "modules/diag/version_text.h"

#include "common/app_files.h"
#include "common/json.h"
#include "common/text_forms.h"
#include "session/settings_keys.h"
#include "common/stores.h"
#include "modules/diag/env.h"
#include "modules/video_engine/paths.h"
#include "platform/disks.h"
#include "platform/outside_file.h"
#include "version/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>

namespace ovx::diag {

QString show_address(const QString& address, int max)
{
    // The user part may follow "//" or stand at the very start, for an address without a scheme.
    // The first group is put back on replacing, so "//u:p@host" becomes "//host".
    thread_local const QRegularExpression userinfo(QStringLiteral(R"((^|//)[^/?#@\s]*@)"));
    thread_local const QRegularExpression scheme(QStringLiteral("https?://"));
    QString t = address;
    t.replace(userinfo, QStringLiteral("\\1"));
    t.remove(scheme);
    return textform::cp_left(t, max);
}

bool token_logged_in()
{
    QString dir = video_data_dir();
    if (dir.isEmpty())
        dir = QDir(base_dir()).filePath(QStringLiteral("video_data"));
    // A missing file means not logged in, while one that exists but cannot be read throws, as the
    // state is unknown then. Content that is no JSON object counts as not logged in.
    const platform::OutsideRead r = platform::read_outside(QDir(dir).filePath(QStringLiteral("token.json")), 1 << 20);
    if (r.file.missing())
        return false;
    if (!r.ok())
        throw std::runtime_error(r.why().toStdString());
    const auto doc = json_parse(r.bytes);
    if (!doc || !doc->is_object())
        return false;
    const auto it = doc->find("token");
    return it != doc->end() && json_truthy(*it);
}

QString start_path()
{
    QFile f(QStringLiteral("/proc/self/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Files under /proc report a size of 0, so this one is simply read to its end. The arguments
    // are separated by NUL, and the first runs up to the first NUL.
    const QByteArray all = f.readAll();
    return QFile::decodeName(all.left(all.indexOf('\0') < 0 ? all.size() : all.indexOf('\0')));
}

QString _ver_text(const std::optional<DiagSnapshot>& snap)
{
    QStringList lines;
    const QString rule(60, '=');
    lines << rule << QStringLiteral("版本与通道") << rule << QString();
    lines << QStringLiteral("客户端版本       %1").arg(_VER());
    // Rows are appended to `lines` at once, so the order of the calls below is the order in the
    // text.
    auto _try = [&](const QString& label, const std::function<QString()>& fn) {
        try {
            lines << env_row(label, fn());
        } catch (const std::exception& e) {
            lines << env_row(label, QStringLiteral("（取不到：%1）").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            lines << env_row(label, QStringLiteral("（取不到：unknown error）"));
        }
    };
    const DiagHooks& hooks = diag_hooks();
    _try(QStringLiteral("运行形态"), [] {
        const QString form = RELEASE_BUILD ? QStringLiteral("打包版(exe)") : QStringLiteral("源码版(dev)");
        const QString sp = start_path();
        QString file = sp.isEmpty() ? QString() : QFileInfo(sp).fileName();
        if (file.isEmpty())
            file = QStringLiteral("?");
        const QString abs = QFileInfo(sp.isEmpty() ? QDir::currentPath() : sp).absoluteFilePath();
        QString drive = platform::mount_point_of(abs);
        if (drive.isEmpty())
            drive = QStringLiteral("?");
        return QStringLiteral("%1 / 启动文件 %2 / 所在盘 %3").arg(form, file, drive);
    });
    _try(QStringLiteral("引擎"), [&] {
        // An unset hook and a hook that throws both give the not-loaded text; a null address still
        // counts as loaded and is shown as "?".
        if (!hooks.srv)
            return QStringLiteral("（未加载：%1）").arg(QStringLiteral("生成客户端不在本版本中"));
        try {
            QString srv = hooks.srv();
            if (srv.isNull())
                srv = QStringLiteral("?");
            return QStringLiteral("已加载 / 服务端 %1").arg(show_address(srv, 40));
        } catch (const std::exception& e) {
            return QStringLiteral("（未加载：%1）").arg(QString::fromUtf8(e.what()));
        }
    });
    _try(QStringLiteral("接口站"), [&] {
        try {
            // A missing hook takes the same path as a failing one: the catch below gives one fixed
            // text for both.
            if (!hooks.api)
                throw std::runtime_error("no account client");
            return show_address(hooks.api(), 60);
        } catch (...) {
            return QStringLiteral("（取不到）");
        }
    });
    _try(QStringLiteral("登录态"), [] {
        try {
            return token_logged_in() ? QStringLiteral("已登录") : QStringLiteral("未登录");
        } catch (const std::exception& e) {
            return QStringLiteral("（取不到：%1）").arg(QString::fromUtf8(e.what()));
        }
    });
    _try(QStringLiteral("定时任务"), [&] {
        try {
            // Without a snapshot the settings are not loaded, and the switch is read from an empty
            // object.
            const Json s = snap ? load_settings() : Json::object();
            return setting::schedule_enable.read(s) ? QStringLiteral("开") : QStringLiteral("关");
        } catch (...) {
            return QStringLiteral("（取不到）");
        }
    });
    _try(QStringLiteral("更新状态"), [&] {
        try {
            if (!hooks.version_manifest)
                throw std::runtime_error("服务调用不在本版本中");
            // A null reply is treated like one without a version and gives the no-version text;
            // other non-objects are errors.
            Json reply = hooks.version_manifest(5);
            if (reply.is_null())
                reply = Json::object();
            if (!reply.is_object())
                throw std::runtime_error("reply is not an object");
            const auto it = reply.find("version");
            QString v;
            if (it != reply.end() && json_truthy(*it))
                v = textform::strip(it->is_string() ? qs(it->get<std::string>()) : qs(json_dump(*it)));
            if (v.isEmpty())
                return QStringLiteral("（服务端没返回版本号）");
            // Compared as text: whatever differs from _VER() is reported as a new version.
            if (v == _VER())
                return QStringLiteral("已是最新（服务端 %1）").arg(v);
            return QStringLiteral("有新版 %1 / 本机 %2").arg(v, _VER());
        } catch (const std::exception& e) {
            // run_request in https.cpp uses the words "went silent" in its idle timeout text, so
            // the wording there and the test here belong together.
            const QString why = QString::fromUtf8(e.what());
            // Reached, then silent: no connection problem to look for.
            if (why.contains(QLatin1String("went silent")))
                return QStringLiteral("（服务端连上了，却一直没有回话：%1）").arg(why);
            return QStringLiteral("（连不上服务端：%1）").arg(why);
        }
    });
    lines << QString();
    return lines.join('\n');
}

}  // namespace ovx::diag
