#include "ui/workers/preview_frame.h"

#include "common/text_forms.h"
#include "config/tools.h"
#include "engine/dedup_engine/variation/command.h"
#include "engine/dedup_engine/probe/probe.h"
#include "common/values.h"
#include "engine/dedup_engine/variation/variation.h"
#include "platform/outside_file.h"
#include "ui/workers/media_children.h"

#include <QFileInfo>

namespace ovx {

namespace {

QString text_of(const Json& rec, const char* key, const QString& fallback = {})
{
    const Json& v = member(rec, key);
    if (v.is_null())
        return fallback;
    return str_of(v);
}

// The clip is fitted into the preview frame as the outputs fit their clips,
// so that overlays stretched to the frame line up with the picture.
QString fit_chain()
{
    return QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2,setsar=1")
        .arg(PREVIEW_W)
        .arg(PREVIEW_H);
}

}  // namespace

bool _dyn(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString l = path.toLower();
    for (const char* ext : {".gif", ".apng", ".webm", ".mov", ".mp4"})
        if (l.endsWith(QLatin1String(ext)))
            return true;
    return false;
}

QStringList _preview_args(const QString& clip, const Json& plan, const QString& out_jpg)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), media_arg(clip)};

    struct Kept {
        QString path;
        double alpha;
        QString key_mode;
        bool dyn;
    };
    QList<Kept> kept;
    const Json& ovs = member(plan, "overlays");
    if (ovs.is_array()) {
        for (const Json& e : ovs) {
            const QString path = text_of(e, "path");
            if (path.isEmpty() || QFileInfo(path).isDir())
                continue;
            const bool d = _dyn(path);
            if (d)
                args << QStringLiteral("-stream_loop") << QStringLiteral("-1");
            args << QStringLiteral("-i") << media_arg(path);
            const Json& a = member(e, "alpha");
            if (a.is_null())
                throw ValueError("overlay without alpha");
            kept.push_back({path, require_num(a, "alpha"), text_of(e, "key_mode", QStringLiteral("auto")), d});
        }
    }

    QStringList vf;
    const Json& vfs = member(plan, "vf");
    if (vfs.is_array())
        for (const Json& t : vfs) {
            const QString s = str_of(t);
            if (!s.startsWith(QLatin1String("setpts")))
                vf << s;
        }
    QStringList fc;
    fc << QStringLiteral("[0:v]") + fit_chain() + QLatin1Char(',') +
              (vf.isEmpty() ? QStringLiteral("null") : vf.join(QLatin1Char(','))) + QStringLiteral("[vmain]");
    QString cur = QStringLiteral("[vmain]");
    for (int k = 0; k < kept.size(); ++k) {
        const Kept& o = kept[k];
        QString prep = QStringLiteral("[%1:v]scale=%2:%3,format=rgba").arg(k + 1).arg(PREVIEW_W).arg(PREVIEW_H);
        if (o.dyn)
            prep += QStringLiteral(",setpts=PTS-STARTPTS") + dedup::_key_filter(o.path, o.key_mode);
        prep += QStringLiteral(",colorchannelmixer=aa=") + textform::fixed(o.alpha, 4) + QStringLiteral("[ov%1]").arg(k);
        fc << prep;
        fc << cur + QStringLiteral("[ov%1").arg(k) +
                  (o.dyn ? QStringLiteral("]overlay=0:0:shortest=1[ovo") : QStringLiteral("]overlay=0:0[ovo")) +
                  QString::number(k) + QLatin1Char(']');
        cur = QStringLiteral("[ovo%1]").arg(k);
    }
    fc << cur + QStringLiteral("scale=%1:%2").arg(PREVIEW_W).arg(PREVIEW_H);

    args << QStringLiteral("-filter_complex") << fc.join(QLatin1Char(';')) << QStringLiteral("-frames:v")
         << QStringLiteral("1") << media_arg(out_jpg);
    return args;
}

bool _render_preview_frame(const QString& clip, const Json& p, const QString& out_jpg)
{
    try {
        if (clip.isEmpty() || platform::kind_at(clip) != platform::FileKind::regular)
            return false;
        const dedup::ProbeInfo info = dedup::probe_video(clip);
        const double fps = require_num_or0(member(info, "fps"), "fps");
        const long long frames = require_int_or0(member(info, "frames"), "frames");
        // No overlay use map: a preview is not an output.
        const Json plan = dedup::build_filters(p, fps != 0.0 ? fps : 25.0, frames, nullptr);
        const RunResult r = run_media_tool(FFMPEG(), _preview_args(clip, plan, out_jpg), PREVIEW_TIMEOUT_MS);
        return r.started && !r.timed_out && r.code == 0 && QFileInfo::exists(out_jpg);
    } catch (...) {
        return false;
    }
}

}  // namespace ovx
