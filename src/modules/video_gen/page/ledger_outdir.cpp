// The ledger line, clearing ended tasks, and the results folder.
#include "modules/video_gen/page/gen_feed.h"

#include "common/threads.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_gen/page/gen_feed_host.h"
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <stdexcept>

namespace ovx {

// The ledger is read on a thread of its own, one read at a time: the line
// shows what the last completed read gave, and the UI thread never waits for
// the ledger's file (a watch pass may be reading or writing it).
void GenFeed::_refresh_ledger()
{
    if (ledger_reading_) {
        ledger_again_ = true;
        return;
    }
    ledger_reading_ = true;
    ledger_again_ = false;
    const std::shared_ptr<const GenContext> ctx = gen_context();
    const QPointer<GenFeed> self(this);
    const bool started = start_thread(QStringLiteral("GenFeed-ledger"), true, [ctx, self] {
        auto got = std::make_shared<LedgerRead>();
        quietly([&] {
            try {
                got->rows = ledger_rows(*ctx);
            } catch (const GenError&) {
                got->unreadable = true;
            }
            got->owner = is_owner_mode(*ctx);
        });
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, got] {
                if (!self)
                    return;
                self->ledger_reading_ = false;
                run_guarded(QStringLiteral("GenFeed._refresh_ledger"), [&] {
                    // A read asked for meanwhile follows, whatever this one shows.
                    const bool again = std::exchange(self->ledger_again_, false);
                    if (again)
                        QTimer::singleShot(0, self.data(), [self] {
                            if (self)
                                run_guarded(QStringLiteral("GenFeed._refresh_ledger"), [&] { self->_refresh_ledger(); });
                        });
                    self->_show_ledger(*got);
                });
            },
            Qt::QueuedConnection);
    });
    if (!started)
        ledger_reading_ = false;
}

void GenFeed::_show_ledger(const LedgerRead& got)
{
    if (got.unreadable) {
        // Its store has said why in a "[WARN]"; the page names the file.
        lbl_ledger->setText(QStringLiteral("积分台账：ledger.jsonl 读不了，程序不改写它"));
        return;
    }
    // A value that is no number throws before the line changes.
    lbl_ledger->setText(feed::ledger_line(got.rows, got.owner));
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
