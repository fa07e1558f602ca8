/*
 * Brings over what an earlier start left in the per-user folder when it could not write the
 * program folder: combination records and unsettled video tasks. The other folder is first checked
 * for such files, then locked, and only then read, so that no instance running there loses its
 * work to this one. The outcome is gathered in one report, which the later functions turn into log
 * lines and, if something stayed behind, a warning box. Finding nothing to take is the quiet case
 * and leaves the report empty.
 */
#include "ui/startup/takeover.h"

#include "common/app_files.h"
#include "common/store_names.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "engine/mix_engine/stores/combo_takeover.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/task_takeover.h"
#include "ui/startup/instance.h"
#include "ui/widgets/soft_dialogs.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace ovx {

namespace {

// The generation client's data folder below a program folder, as the page has it.
QString gen_data_rel()
{
    return QStringLiteral("%1/%2").arg(QLatin1String(store_name::PAGES_HOME), QLatin1String(store_name::GEN_DATA));
}

QString data_rel(const char* name)
{
    return gen_data_rel() + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

TakeOverReport take_over_user_folder(const platform::ProgramFolder& choice, const QString& program_folder,
                                     mix::ComboHistory& history)
{
    // Lives outside the guarded block, so what was filled in before a failure still reaches the
    // caller.
    TakeOverReport r;
    quietly([&] {
        // A start in the per-user folder cannot write the other one.
        if (choice.exe_err != 0 || choice.user_folder.isEmpty())
            return;
        const QString other = QFileInfo(choice.user_folder).canonicalFilePath();
        // Canonical paths are compared so that a link to the program folder counts as the same
        // folder. An empty one means that the other folder does not exist.
        if (other.isEmpty() || other == QFileInfo(program_folder).canonicalFilePath())
            return;
        const QStringList left_there = {data_rel(store_name::GEN_QUEUE), data_rel(store_name::GEN_SUBMITTING),
                                        QLatin1String(store_name::PUBLISHING)};
        // This look comes before the lock, so a folder with nothing to take is neither locked nor
        // named in the report.
        const QStringList found = platform::regular_files_in(
            other, left_there, {QLatin1String(store_name::COMBOS_DAY_PREFIX) + QStringLiteral("*.jsonl")});
        if (found.isEmpty())
            return;
        r.folder = other;
        const GenPaths there_paths = GenPaths::under(QDir(other).filePath(gen_data_rel()));
        int err = 0;
        QString why;
        // Held until the block ends, so no other start can use that folder while its records and
        // tasks are being moved.
        const std::unique_ptr<platform::InstanceLock> lock = acquire_instance_lock(other, &err, &why);
        if (!lock) {
            // A live holder is no trouble: only busy is set, and take_over_problem stays silent
            // about it.
            if (err == EWOULDBLOCK) {
                r.busy = true;  // that start follows its own tasks
                return;
            }
            const QString lock_file = QDir(other).filePath(INSTANCE_LOCK_NAME);
            // Without the lock neither kind could be taken, so the same reason goes into both
            // troubles, and the tasks are only counted.
            r.combo_trouble << QStringLiteral("%1（%2）").arg(lock_file, why);
            r.task_trouble = QStringLiteral("%1（%2）").arg(lock_file, why);
            r.tasks_left = unsettled_tasks_in(there_paths);
            return;
        }
        // Combinations go first because they do not need the generation folder: the returns below,
        // for a missing folder or a failed init_paths, leave them taken.
        const mix::ComboTakeOver combos = mix::take_over_combos(history, other);
        r.combos = combos.taken;
        r.combo_trouble = combos.trouble;
        if (!QFileInfo(there_paths.dir).isDir())
            return;
        // This start's generation data folder, as the page will have it.
        GenContext here = *gen_context();
        try {
            init_paths(here, QDir(program_folder).filePath(QLatin1String(store_name::PAGES_HOME)));
        } catch (const GenError& e) {
            r.task_trouble = e.text();
            r.tasks_left = unsettled_tasks_in(there_paths);
            return;
        }
        // Both contexts are alike except for their paths, so the tasks are handled with the same
        // settings on either side.
        GenContext there = here;
        there.paths = there_paths;
        const TaskTakeOver tasks = take_over_tasks(here, there);
        r.tasks = tasks.taken;
        r.tasks_left = tasks.left;
        r.task_trouble = tasks.trouble;
    });
    return r;
}

TakeOverReport take_over_user_folder()
{
    return take_over_user_folder(base_choice(), base_dir(), mix::combo_history());
}

QString take_over_problem(const TakeOverReport& r)
{
    // Only trouble makes a text; tasks_left alone does not.
    if (r.combo_trouble.isEmpty() && r.task_trouble.isEmpty())
        return {};
    QStringList lines;
    if (!r.task_trouble.isEmpty()) {
        const QString queue = QDir(r.folder).filePath(data_rel(store_name::GEN_QUEUE));
        // With 3 tasks left the line gives the count, the queue file and the reason; with 0 it
        // gives the reason alone, as there is no task to point to.
        lines << (r.tasks_left > 0
                      ? QStringLiteral("· %1 个没了结的 AI 视频任务还在 %2，没接过来（%3）：本次启动跟不了，"
                                       "成片下载和失败退款要等接过来以后")
                            .arg(r.tasks_left)
                            .arg(queue, r.task_trouble)
                      : QStringLiteral("· AI 视频任务没接过来（%1）").arg(r.task_trouble));
    }
    if (!r.combo_trouble.isEmpty())
        lines << QStringLiteral("· 出片组合记录没接全（%1）：那边出过的组合，本次在同一产出目录可能再出")
                     .arg(r.combo_trouble.join(QStringLiteral("；")));
    return QStringLiteral("程序文件夹写不进去的那次启动，把文件放在了 %1；那边留下的这些没能接过来：\n%2\n\n"
                          "问题解决后重启程序会再接一次（已经接过来的不会重复）。")
        .arg(r.folder, lines.join(QLatin1Char('\n')));
}

void take_over_said(const TakeOverReport& r)
{
    quietly([&] {
        // Independent of the trouble below: a partial takeover logs what came over and also warns
        // about the rest.
        if (r.tasks > 0 || r.combos > 0)
            ui_log(QStringLiteral("[启动] 接过 %1 里程序文件夹写不进去时留下的 %2 个 AI 视频任务、%3 条出片组合记录")
                       .arg(r.folder)
                       .arg(r.tasks)
                       .arg(r.combos));
        if (r.busy)
            ui_log(QStringLiteral("[启动] %1 有另一个程序在用：它的任务和记录由它自己接着做，下次启动再接").arg(r.folder));
        const QString text = take_over_problem(r);
        if (text.isEmpty())
            return;
        // Logged before the box, so the text is already on record while the box waits for an
        // answer.
        warn_log(QStringLiteral("有文件没接过来"), text);
        SoftMessageBox::warning(nullptr, QStringLiteral("有文件没接过来"), text);
    });
}

}  // namespace ovx
