// The ledger line, clearing ended tasks, and the results folder.
#include "modules/video_gen/page/gen_feed.h"

#include "modules/video_engine/config.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_gen/page/gen_feed_host.h"
#include "platform/shell.h"

#include <QDir>
#include <QFileDialog>

#include <stdexcept>

namespace ovx {

void GenFeed::_refresh_ledger()
{
    std::vector<Json> rows;
    try {
        rows = ledger_rows();
    } catch (const GenError&) {
        // Its store has said why in a "[WARN]"; the page names the file.
        lbl_ledger->setText(QStringLiteral("积分台账：ledger.jsonl 读不了，程序不改写它"));
        return;
    }
    // A value that is no number throws before the line changes.
    lbl_ledger->setText(feed::ledger_line(rows, is_owner_mode()));
}

void GenFeed::_clear_finished()
{
    const int n = clear_finished();
    refresh_table(true);
    host_->set_status(feed::clear_status_text(n));
}

void GenFeed::_on_outdir_change()
{
    const QString start = out_dir();
    const QString d = detail::feed_dir_hook
                          ? detail::feed_dir_hook(start)
                          : QFileDialog::getExistingDirectory(this, QStringLiteral("选择成片下载目录"), start);
    if (d.isEmpty())
        return;
    set_out_dir(d);
    lbl_outdir->setText(d);
    host_->set_status(QStringLiteral("下载目录已更新：") + d);
}

void GenFeed::_open_out_dir()
{
    const QString d = out_dir();
    if (!QDir().mkpath(d))
        throw std::runtime_error(QString("cannot make " + d).toStdString());
    QString err;
    if (!platform::open_with_default(d, &err))
        throw std::runtime_error(QString("cannot open " + d + ": " + err).toStdString());
}

}  // namespace ovx
