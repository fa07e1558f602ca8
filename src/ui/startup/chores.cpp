/*
 * Removes what earlier runs left on disk, tells the operator what this start lacks, and installs
 * Qt's Chinese texts. The work is split into functions that gather facts or folders and functions
 * that act on them: save_folders feeds _cleanup_startup, start_has and program_folder_problem feed
 * program_folder_check, and _zh_candidates feeds _install_zh. Steps that may fail run inside
 * quietly, often nested per item, so that one failure costs that item and not the start. Order
 * matters in the stage sweep, where publications are recorded before a folder goes. Apart from one
 * compiled pattern, nothing is kept here between calls.
 */
#include "ui/startup/chores.h"

#include "common/store_names.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "config/encoder_detect.h"
#include "config/tools.h"
#include "engine/mix_engine/join/stage_dirs.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/worker/held_inputs.h"
#include "engine/model/card.h"
#include "modules/updater/updater.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/task_takeover.h"
#include "platform/errors.h"
#include "platform/outside_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <cerrno>
#include <set>
#include <unistd.h>

namespace ovx {

QStringList startup_cache_dirs()
{
    const QString tmp = platform::private_temp_dir();
    return {QDir(tmp).filePath(QStringLiteral("ovy_thumbs")), QDir(tmp).filePath(QStringLiteral("ovy_big"))};
}

// Age is the distance from `now` to the last modification, and the limit itself is still kept:
// with 259200 a file exactly three days old stays and one a second older goes. A modification time
// in the future gives a negative age, so that file stays too. Subfolders are not entered.
void _clean_cache_files(const QStringList& folders, qint64 now, qint64 max_age_s)
{
    quietly([&] {
        for (const QString& folder : folders) {
            const QFileInfo dfi(folder);
            if (!dfi.isDir())
                continue;
            const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
            for (const QFileInfo& fi : entries) {
                quietly([&] {
                    // isFile() follows a link and would answer for its target, so links are turned
                    // away first.
                    if (fi.isSymLink() || !fi.isFile())
                        return;
                    if (now - fi.lastModified().toSecsSinceEpoch() > max_age_s)
                        QFile::remove(fi.absoluteFilePath());
                });
            }
        }
    });
}

// All or nothing: a missing or unreadable file, text that is not a JSON array, or a single element
// that is not an object ends the call before a folder is touched.
void _clean_dedup_caches(const QString& cards_file, const QDate& today)
{
    quietly([&] {
        if (!QFileInfo::exists(cards_file))
            return;
        const platform::OutsideRead got = platform::read_outside(cards_file);
        if (!got.ok())
            return;
        const auto doc = json_parse(got.bytes);
        if (!doc || !doc->is_array())
            return;
        // Only a file that reads whole as cards is trusted to name them all.
        for (const Json& card : *doc)
            if (!card.is_object())
                return;
        // The outputs are gathered in full before the first removal, so an exception while reading
        // a later card leaves the caches as they were.
        std::vector<CardOutput> outs;
        for (const Json& card : *doc)
            outs.push_back(card_output_of(card));
        clean_dedup_caches(outs, today);
    });
}

// The values fill CardOutput by position, so their order must match the order of its fields.
CardOutput card_output_of(const Json& card)
{
    const model::CardView view(card);
    return {view.out_dir(), view.product(), view.folder_suffix()};
}

void clean_dedup_caches(const std::vector<CardOutput>& cards, const QDate& today)
{
    quietly([&] {
        for (const CardOutput& c : cards) {
            // Without an output folder there is no batch folder of the card's own to look in, so
            // the card is passed over.
            if (c.out_dir.isEmpty())
                continue;
            quietly([&] {
                const QString batch = _batch_dir_of(c.out_dir, c.product, c.folder_suffix, today);
                const QString cache = QDir(batch).filePath(QStringLiteral("_dedup_cache"));
                const QFileInfo cfi(cache);
                // isDir() is also true for a link to a folder; the link test keeps the recursive
                // removal from emptying a folder somewhere else.
                if (cfi.isDir() && !cfi.isSymLink())
                    QDir(cache).removeRecursively();
            });
        }
    });
}

// Asks `root_of` once per distinct group and turns each root into the parent of its batch folders.
// A group whose lookup throws or gives a blank root is left out, and the others still count. The
// result may be empty.
QStringList card_product_dirs(const Json& card, const std::function<QString(const Json&, const QString&)>& root_of)
{
    QStringList out;
    quietly([&] {
        const model::CardView view(card);
        QStringList groups{QString()};
        const Json& names = view.groups_value();
        if (names.is_array())
            for (const Json& g : names)
                if (g.is_string())
                    groups << QString::fromStdString(g.get<std::string>());
        // A group can have a folder here and yet be absent from the card's list of groups, so the
        // keys are added as well.
        const Json& by_group = view.out_dir_by_group_value();
        if (by_group.is_object())
            for (const auto& [g, dir] : by_group.items())
                groups << QString::fromStdString(g);
        groups.removeDuplicates();
        const QString product = view.product();
        for (const QString& g : groups)
            quietly([&] {
                const QString root = textform::strip(root_of(card, g));
                if (root.isEmpty())
                    return;
                // The one rule of the batch folder, for a day that does not matter.
                const QString batch = _batch_dir_of(root, product, QString(), QDate(2000, 1, 1));
                // Cutting the last path part drops the dated folder and leaves its parent: /a/b/c
                // becomes /a/b. For /c the slash is at 0, where left(0) would give an empty path,
                // so the root is named outright.
                const qsizetype slash = batch.lastIndexOf(QLatin1Char('/'));
                out << (slash > 0 ? batch.left(slash) : QStringLiteral("/"));
            });
        // Groups that share an output root lead to the same parent, which would otherwise be swept
        // twice.
        out.removeDuplicates();
    });
    return out;
}

int sweep_batch_stage_dirs(const QStringList& product_dirs)
{
    // Anchored at both ends, so 26年3月5日 and 26年3月5日_x match but 26年3月5日x does not: whatever
    // follows the day must begin with an underscore. Folders with other names are not opened.
    static const QRegularExpression dated(QStringLiteral("^[0-9]+年[0-9]+月[0-9]+日(_.*)?$"));
    int removed = 0;
    // A killed program's publications are recorded first: an output still in
    // its stage folder is what tells one that never took its name. While they
    // cannot be recorded the folders stay for the next try.
    bool recorded = false;
    // The flag stays false both when the call reports failure and when it throws, and either way
    // the sweep ends with 0.
    quietly([&] { recorded = mix::combo_history().recover_publications(); });
    if (!recorded)
        return 0;
    for (const QString& dir : product_dirs) {
        quietly([&] {
            const QFileInfo dfi(dir);
            if (dir.isEmpty() || !dfi.isDir())
                return;
            // Links are left out of the listing, so a dated name that leads elsewhere is not
            // swept.
            const QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
            for (const QString& name : names)
                if (dated.match(name).hasMatch())
                    removed += mix::sweep_stage_dirs(QDir(dir).filePath(name));
        });
    }
    return removed;
}

// Several of these paths can be the same folder, depending on where the program runs; the
// duplicates are dropped at the end so that a folder is swept once.
QStringList save_folders()
{
    const QDir base(base_dir());
    QStringList out = {base.path(), base.filePath(QStringLiteral("ui")),
                       base.filePath(QStringLiteral("ui/video_data")), base.filePath(QStringLiteral("video_data")),
                       platform::program_dir(), QDir(platform::config_home()).filePath(APP_NAME)};
    // The update folder only when it is ours: nothing is removed from a
    // folder a link leads to, or another user's.
    const QFileInfo update(update_dir_path());
    if (update.isDir() && !update.isSymLink() && update.ownerId() == ::geteuid())
        out << update.filePath();
    out.removeDuplicates();
    return out;
}

// The steps do not depend on each other, and each has its own guard: a folder that cannot be swept
// does not keep the later ones from running.
void _cleanup_startup()
{
    // Temporary files of saves a killed process left behind (the program
    // folder's lock keeps our other instances out of its folders; in the
    // shared ones, a save still being made by a live process is kept).
    for (const QString& folder : save_folders())
        quietly([&] { sweep_stale_temps(folder); });
    _clean_cache_files(startup_cache_dirs(), QDateTime::currentSecsSinceEpoch());
    // Encoder test folders of a program that ended in the middle of a detection.
    quietly([] { sweep_stale_detect_dirs(); });
    // The files its batches held, of a program that ended in the middle of one.
    quietly([] { mix::sweep_held_dirs(); });
}

QString _startup_problems(const QString& ffmpeg, const QString& ffprobe, const QString& log_problem,
                          const QString& log_moved)
{
    // A tool counts as present when its path exists or, failing that, when a program search finds
    // it; so a bare name such as ffmpeg can pass without being a path. An empty name is missing at
    // once.
    auto present = [](const QString& tool) {
        if (tool.isEmpty())
            return false;
        if (QFileInfo::exists(tool))
            return true;
        return !platform::find_program(tool).isEmpty();
    };
    const QString tail = QStringLiteral("）\n请确认 resources/ffmpeg 目录完整或安装到系统 PATH");
    QStringList problems;
    if (!present(ffmpeg))
        problems << QStringLiteral("ffmpeg 未找到（") + ffmpeg + tail;
    if (!present(ffprobe))
        problems << QStringLiteral("ffprobe 未找到（") + ffprobe + tail;
    QString text;
    // The closing sentence about output belongs to the tools alone. The two log sections below
    // follow after a blank line, which is added just when something stands before them; with both
    // tools present the text starts with the log section.
    if (!problems.isEmpty())
        text = problems.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n程序可能无法出片，请检查安装目录。");
    if (!log_problem.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += QStringLiteral("界面日志无法写入（") + log_problem +
                QStringLiteral("）\n程序异常退出后，下次启动将无法发现和报告。请检查程序文件夹的权限和磁盘空间。");
    }
    if (!log_moved.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += log_moved + QStringLiteral("。\n诊断包两份都会带上。想让日志回到原处：把原来那个文件改回当前用户所有，或把它挪走。");
    }
    return text;
}

void _startup_check()
{
    quietly([&] {
        // The move to a log of our own is told when it begins, not at every start.
        const std::optional<UiLogMove> moved = ui_log_moved();
        const QString text = _startup_problems(FFMPEG(), FFPROBE(), ui_log_problem(),
                                               moved && moved->begun ? ui_log_move_text(*moved) : QString());
        // Empty text means there is nothing to report, and the start goes on without a box.
        if (!text.isEmpty()) {
            // What the operator was shown, for whoever reads the log later.
            warn_log(QStringLiteral("运行环境检查"), text);
            SoftMessageBox::warning(nullptr, QStringLiteral("运行环境检查"), text);
        }
    });
}

namespace {

// `a` then `b`, a blank between a Chinese character and a Latin letter.
QString joined(const QString& a, const QString& b)
{
    // With one side empty there is no boundary to space, and back() and front() must not be called
    // on an empty string.
    if (a.isEmpty() || b.isEmpty())
        return a + b;
    const auto latin = [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 0x80; };
    const QChar l = a.back(), r = b.front();
    // A blank goes in just where the two scripts meet, in either order: 原来的 and API Key become 原来的
    // API Key, while 原来的 and 卡片 stay together. ASCII digits count as Latin here.
    const bool gap = (latin(l) && r.unicode() >= 0x2E80) || (l.unicode() >= 0x2E80 && latin(r));
    return gap ? QString(a + QLatin1Char(' ') + b) : QString(a + b);
}

// "甲", "甲和乙", "甲、乙和丙".
QString listed(const QStringList& parts)
{
    // value(0) gives an empty string for an empty list, where first() would not be allowed.
    if (parts.size() <= 1)
        return parts.value(0);
    // Both joins around 和 go through joined, so 登录 and API Key give 登录和 API Key, with a blank
    // before the Latin word and none before 和.
    return joined(joined(parts.mid(0, parts.size() - 1).join(QStringLiteral("、")), QStringLiteral("和")), parts.last());
}

QString gen_file(const QString& folder, const char* name)
{
    return QDir(folder).filePath(QStringLiteral("%1/%2/%3").arg(QLatin1String(store_name::PAGES_HOME),
                                                                QLatin1String(store_name::GEN_DATA), QLatin1String(name)));
}

}  // namespace

// Looks into two places: login, key and cards are sought in `choice.folder`, which this start
// uses, and the unsettled tasks in `choice.exe_dir`, the folder passed over. The four probes are
// guarded one by one, so a failed one leaves its field at the default, which reads as having none.
StartHas start_has(const platform::ProgramFolder& choice)
{
    StartHas has;
    quietly([&] {
        // The login the page logs in with at start: a token kept to log in with.
        if (const std::optional<Json> t = load_token_file(gen_file(choice.folder, store_name::GEN_TOKEN));
            t && !str_or(*t, "token").isEmpty() && json_truthy(member(*t, "auto_login"))) {
            has.login = str_or(*t, "username");
            if (has.login.isEmpty())
                has.login = QStringLiteral("这边保存的账号");
        }
    });
    quietly([&] {
        const QString key = gen_file(choice.folder, store_name::GEN_KEY);
        // The key is read just when a regular file itself stands at the path; a link there counts
        // as no key. A file of nothing but whitespace counts as none too.
        if (platform::kind_at(key, platform::Links::refuse) == platform::FileKind::regular)
            if (const std::optional<QByteArray> bytes = read_file(key))
                has.api_key = !bytes->trimmed().isEmpty();
    });
    quietly([&] {
        // The file's presence is enough here; its content is not read, so an empty card list also
        // counts.
        has.cards = !platform::regular_files_in(choice.folder, {QLatin1String(store_name::CARDS)}).isEmpty();
    });
    quietly([&] {
        has.tasks_there = unsettled_tasks_in(
            GenPaths::under(QFileInfo(gen_file(choice.exe_dir, store_name::GEN_QUEUE)).absolutePath()));
    });
    return has;
}

// `has` must come from start_has for the same `choice`, since the sentences set the two folders
// against each other.
QString program_folder_problem(const platform::ProgramFolder& choice, const StartHas& has)
{
    if (!choice.held_passed_over())
        return {};
    const int e = choice.exe_err;
    const QString why = e == EROFS                 ? QStringLiteral("所在的盘是只读的")
                        : e == EACCES || e == EPERM ? QStringLiteral("没有写入权限")
                                                    : QStringLiteral("建不了文件");
    // Three names at most are shown, and the number after them is the total, not the rest: with
    // five files, three names are followed by 等 5 个文件.
    QStringList shown = choice.held.mid(0, 3);
    QString files = shown.join(QStringLiteral("、"));
    if (choice.held.size() > shown.size())
        files += QStringLiteral(" 等 %1 个文件").arg(choice.held.size());
    // What the folder holds, each as what it is (a setting every start
    // writes is no record of outputs; the key is no login), and what this
    // start goes without and has instead.
    std::set<StoreKind> kinds;
    // A set, because several held files can be of one kind and each kind is to be named once.
    for (const QString& rel : choice.held)
        kinds.insert(program_store_kind(rel));
    const auto holds = [&](StoreKind k) { return kinds.count(k) > 0; };
    const bool cards = holds(StoreKind::cards), settings = holds(StoreKind::settings),
               records = holds(StoreKind::records), tasks = holds(StoreKind::gen_tasks),
               login = holds(StoreKind::login), key = holds(StoreKind::api_key);
    // `held` and `back` grow together, one word each per kind, the second being the wording for
    // the sentence about what returns. `without` collects the losses separately, as its sentences
    // depend on combinations of kinds and on `has`.
    QStringList held, back, without;
    const auto add = [&](bool on, const QString& what, const QString& back_word) {
        if (on) {
            held << what;
            back << back_word;
        }
    };
    add(cards, QStringLiteral("卡片"), QStringLiteral("卡片"));
    add(settings, QStringLiteral("设置"), QStringLiteral("设置"));
    add(records, QStringLiteral("出片记录"), QStringLiteral("记录"));
    add(tasks, QStringLiteral("AI 视频任务记录"), QStringLiteral("AI 视频任务"));
    add(login, QStringLiteral("登录"), QStringLiteral("登录"));
    add(key, QStringLiteral("API Key"), QStringLiteral("API Key"));
    // Lost settings get a sentence just when neither cards nor records are held. With cards and
    // settings held, both are listed as being there, but only the cards appear among the losses.
    if (cards || records) {
        QString s = cards && records ? QStringLiteral("看不到那边的卡片和记录")
                    : cards          ? QStringLiteral("看不到那边的卡片")
                                     : QStringLiteral("看不到那边的出片记录");
        if (records)
            s += (has.cards ? QStringLiteral("；用这边的卡片出片") : QStringLiteral("；在这里新建卡片出片")) +
                 QStringLiteral("，不知道那边已经出过哪些组合，可能出重复的");
        without << s;
    } else if (settings) {
        without << QStringLiteral("用不了那边的设置");
    }
    // A count above 0 gives the sentence with the number; 0 gives the general one, which also
    // covers a count that could not be taken.
    if (tasks)
        without << (has.tasks_there > 0
                        ? QStringLiteral("那边有 %1 个 AI 视频任务还没了结（成片要下载或失败要退款），本次启动跟不了")
                              .arg(has.tasks_there)
                        : QStringLiteral("看不到那边的 AI 视频任务记录"));
    // Looks at `without` at the moment of the call, so 也 appears once an earlier loss has been
    // stated. With login and key alone, the login sentence goes without it and the key sentence
    // has it.
    const auto also = [&](const QString& s) { return without.isEmpty() ? s : QStringLiteral("也") + s; };
    if (login)
        without << also(QStringLiteral("用不了那边的登录，")) +
                       (has.login.isEmpty() ? QStringLiteral("本次启动是未登录的")
                                            : QStringLiteral("本次启动用的是这边保存的登录（%1）").arg(has.login));
    if (key)
        without << also(QStringLiteral("用不了那边的 API Key")) +
                       (has.api_key ? QStringLiteral("，本次启动用的是这边的") : QString());
    // At least one kind is needed for this to read as a sentence. One gives 会回来 and two or more
    // give 都会回来; the outer join puts the blank after a last word such as API Key.
    const QString come_back = joined(joined(QStringLiteral("原来的"), listed(back)),
                                     back.size() > 1 ? QStringLiteral("都会回来") : QStringLiteral("会回来"));
    // The values go in through a single arg call, which fills the places in one pass. Chained
    // calls would search the inserted text again, and a folder name containing %2 would be taken
    // for a place.
    return QStringLiteral("程序文件夹 %1 写不进去：%2（%3）。\n\n"
                          "%4（%5），本次启动一个都没有改动。\n"
                          "本次启动的文件放在 %6：%7。\n\n"
                          "把程序文件夹改回可写（只读的盘重新挂成可写，或把文件夹改回当前用户所有），"
                          "再重启程序，%8；本次启动出片的组合记录和没了结的 AI 视频任务会一并接过去"
                          "（这边的卡片、设置和登录不会）。")
        .arg(choice.exe_dir, why, platform::errno_text(e), joined(QStringLiteral("那里有这个程序的"), listed(held)),
             files, choice.folder, without.join(QStringLiteral("；")), come_back);
}

void program_folder_check()
{
    quietly([&] {
        const platform::ProgramFolder choice = base_choice();
        // Tested before start_has, so an ordinary start does not read the token, key and task
        // files for this check.
        if (!choice.held_passed_over())
            return;
        const QString text = program_folder_problem(choice, start_has(choice));
        if (text.isEmpty())
            return;
        warn_log(QStringLiteral("程序文件夹写不进去"), text);
        SoftMessageBox::warning(nullptr, QStringLiteral("程序文件夹写不进去"), text);
    });
}

QStringList _zh_candidates()
{
    QStringList out;
    quietly([&] { out << QLibraryInfo::path(QLibraryInfo::TranslationsPath); });
    quietly([&] {
        const QString libs = QLibraryInfo::path(QLibraryInfo::LibrariesPath);
        // An empty entry can enter the list here; _install_zh_from skips it, since an empty path
        // would otherwise stand for the current folder.
        out << (libs.isEmpty() ? QString() : QDir(libs).filePath(QStringLiteral("translations")));
    });
    quietly([&] { out << QDir(install_dir()).filePath(QStringLiteral("ui/translations")); });
    return out;
}

// The name outranks the folder: qtbase_zh_CN is tried in the whole list before qt_zh_CN is tried
// at all, so a later folder with the first name wins over an earlier one with the second.
QString _install_zh_from(QApplication* app, const QStringList& candidates)
{
    QString installed;
    quietly([&] {
        for (const QString& name : {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qt_zh_CN")}) {
            // Owned by the application, because installTranslator does not take ownership and the
            // translator must live as long as it is in use.
            auto* tr = new QTranslator(app);
            for (const QString& folder : candidates) {
                quietly([&] {
                    if (folder.isEmpty() || !QFileInfo(folder).isDir())
                        return;
                    if (!tr->load(name, folder))
                        return;
                    app->installTranslator(tr);
                    const QString what = folder + '/' + name;
                    ui_log(QStringLiteral("[启动] 已装 Qt 中文翻译：%1/%2").arg(folder, name));
                    installed = what;
                });
                // Leaves the outer lambda, so the installed translator is not deleted below and
                // the second name is not tried.
                if (!installed.isEmpty())
                    return;
            }
            // Reached when no folder supplied this name; without the delete the unused object
            // would stay with the application until exit.
            delete tr;
        }
    });
    return installed;
}

void _install_zh(QApplication* app)
{
    _install_zh_from(app, _zh_candidates());
}

}  // namespace ovx
