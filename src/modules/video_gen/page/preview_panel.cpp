// The task preview panel: built and working, though the page places it
// nowhere. A video shows through a still of its first frame, cut once per
// task into thumbs/ by a worker; a result that arrives for a file the panel
// no longer shows is dropped.
#include "modules/video_gen/page/gen_feed.h"

#include "common/threads.h"
#include "common/values.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "modules/account/api_worker.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/paths.h"
#include "platform/shell.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <stdexcept>

namespace ovx {

namespace {

// The first frame 460 wide into a hidden part file beside the thumbnail,
// which becomes the thumbnail only after ffmpeg succeeded.
QVariant extract_thumb(const QString& result, const QString& thumb)
{
    if (QFileInfo::exists(thumb))
        return thumb;
    const QFileInfo ti(thumb);
    const QString part = ti.dir().filePath(QLatin1Char('.') + ti.completeBaseName() + QStringLiteral(".part.png"));
    QFile::remove(part);
    RunSpec spec;
    spec.timeout_ms = 30000;
    spec.low_priority = false;
    spec.capture_out = false;
    spec.capture_err = false;
    const RunResult rr = run_tool(FFMPEG(),
                                  {QStringLiteral("-y"), QStringLiteral("-ss"), QStringLiteral("0"), QStringLiteral("-i"),
                                   media_arg(result), QStringLiteral("-frames:v"), QStringLiteral("1"),
                                   QStringLiteral("-vf"), QStringLiteral("scale=460:-2"), media_arg(part)},
                                  spec);
    if (rr.ok() && QFileInfo(part).size() > 0)
        std::rename(QFile::encodeName(part).constData(), QFile::encodeName(thumb).constData());
    QFile::remove(part);
    if (!rr.started)
        throw std::runtime_error(rr.error.toStdString());
    if (rr.timed_out)
        throw std::runtime_error("ffmpeg timed out");
    return QFileInfo::exists(thumb) ? QVariant(thumb) : QVariant();
}

void show_scaled(QLabel* lbl, const QString& path)
{
    const QPixmap pm(path);
    if (pm.isNull())
        return;
    lbl->setPixmap(pm.scaled(lbl->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void open_target(const QString& target)
{
    QString err;
    if (!platform::open_with_default(target, &err))
        throw std::runtime_error(QString("cannot open " + target + ": " + err).toStdString());
}

}  // namespace

void GenFeed::build_preview_panel()
{
    pv_panel_ = std::make_unique<QWidget>();
    auto* lay = new QVBoxLayout(pv_panel_.get());
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    lay->addWidget(new QLabel(QStringLiteral("任务预览")));
    lbl_thumb = new QLabel(QStringLiteral("点击左侧任务\n查看预览"));
    lbl_thumb->setAlignment(Qt::AlignCenter);
    lbl_thumb->setFixedHeight(132);
    lbl_thumb->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 8px; color: %3; font-size: 12px; }")
            .arg(c("card_bg", "#fff"), c("card_border", "#ccc"), c("text_tertiary", "#999")));
    lay->addWidget(lbl_thumb);
    lbl_pv_state = new QLabel(QStringLiteral("未选择任务"));
    lbl_pv_state->setWordWrap(true);
    lbl_pv_state->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(c("text_tertiary", "#999")));
    lay->addWidget(lbl_pv_state);
    btn_player = new QPushButton(QStringLiteral("▶ 用本地播放器打开"));
    btn_player->setEnabled(false);
    connect(btn_player, &QPushButton::clicked, this, guarded_slot("GenFeed._open_player", [this] { _open_player(); }));
    lay->addWidget(btn_player);
    btn_folder = new QPushButton(QStringLiteral("打开所在文件夹"));
    btn_folder->setEnabled(false);
    connect(btn_folder, &QPushButton::clicked, this, guarded_slot("GenFeed._open_folder_sel", [this] { _open_folder_sel(); }));
    lay->addWidget(btn_folder);
    lay->addStretch(1);
}

std::optional<QString> GenFeed::_pv_path(const Json& rec) const
{
    return feed::pv_path(out_dir(), rec);
}

void GenFeed::_update_preview(const Json& rec)
{
    const std::optional<QString> p = _pv_path(rec);
    const bool exists = p && QFileInfo(*p).isFile();
    _pv_file = exists ? p : std::nullopt;
    btn_player->setEnabled(exists);
    btn_folder->setEnabled(exists);
    const QString line = feed::preview_state_line(rec);
    if (!exists) {
        lbl_thumb->setPixmap(QPixmap());
        lbl_thumb->setText(feed::preview_empty_text(rec));
        lbl_pv_state->setText(line);
        return;
    }
    lbl_pv_state->setText(line);
    if (str_or(rec, "kind") == QLatin1String("image")) {
        show_scaled(lbl_thumb, *p);
        return;
    }
    const std::shared_ptr<const GenContext> ctx = gen_context();
    const QString thumbs = QDir(ctx->paths.dir).filePath(QStringLiteral("thumbs"));
    if (!QDir().mkpath(thumbs))
        throw std::runtime_error(QString("cannot make " + thumbs).toStdString());
    const QString thumb = feed::thumb_path(*ctx, str_or(rec, "task_id"));
    if (QFileInfo::exists(thumb)) {
        show_scaled(lbl_thumb, thumb);
        return;
    }
    lbl_thumb->setText(QStringLiteral("截取封面…"));
    // One extraction per thumbnail at a time: a second preview of the same
    // task waits for the running one, whose result it will then show.
    if (thumbs_running_.count(thumb))
        return;
    thumbs_running_.insert(thumb);
    const QString result = *p;
    auto* w = new ApiWorker([result, thumb] { return extract_thumb(result, thumb); });
    _thumb_w = w;
    connect(w, &ApiWorker::done, this, [this, result, thumb](bool ok, const QVariant& v) {
        run_guarded(QStringLiteral("GenFeed._on_thumb"), [&] {
            thumbs_running_.erase(thumb);
            const QString got = ok ? v.toString() : QString();
            if (got.isEmpty() || _pv_file != result)
                return;
            show_scaled(lbl_thumb, got);
        });
    });
    w->start();
}

void GenFeed::_open_player()
{
    if (_pv_file && QFileInfo(*_pv_file).isFile())
        open_target(*_pv_file);
}

void GenFeed::_open_folder_sel()
{
    if (!_pv_file || !QFileInfo(*_pv_file).isFile())
        return;
    QString dir = QFileInfo(*_pv_file).path();
    if (dir.isEmpty())
        dir = QStringLiteral(".");
    open_target(dir);
}

}  // namespace ovx
