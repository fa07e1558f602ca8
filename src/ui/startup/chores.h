#pragma once
// Start-up chores before the window: stale cache files, the runtime check for
// ffmpeg/ffprobe and the toolkit's Chinese translations.

#include "common/json.h"
#include "platform/paths.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QApplication;

namespace ovx {

inline constexpr qint64 STALE_CACHE_AGE_S = 259200;  // 3 days

// ovy_thumbs and ovy_big in our private temp folder.
QStringList startup_cache_dirs();

// Every folder the program saves files into: the program folder, its ui/,
// ui/video_data/ and video_data/, the folders the reference fingerprints may
// live in and the update folder.
QStringList save_folders();

// Temporary files of saves a killed process left in any of save_folders()
// and stale picture caches; never throws. Today's "_dedup_cache" of the cards
// is the window's, once it has loaded them (clean_dedup_caches).
void _cleanup_startup();
// Deletes regular files directly in each folder older than `max_age_s` at `now`.
void _clean_cache_files(const QStringList& folders, qint64 now, qint64 max_age_s = STALE_CACHE_AGE_S);
// Removes "_dedup_cache" in today's batch folder of each card of the cards file.
void _clean_dedup_caches(const QString& cards_file, const QDate& today = QDate::currentDate());
// What names a card's batch folders: its output folder, product and folder suffix.
struct CardOutput {
    QString out_dir;
    QString product;
    QString folder_suffix;
};
CardOutput card_output_of(const Json& card);
// Removes "_dedup_cache" in today's batch folder of each card with an output
// folder; never throws.
void clean_dedup_caches(const std::vector<CardOutput>& cards, const QDate& today = QDate::currentDate());

// The folders that hold a card's dated batch folders: below each output root
// the card resolves to through `root_of` for the all-cards view (""), for each
// of its groups and for each group it has a folder for.
QStringList card_product_dirs(const Json& card, const std::function<QString(const Json&, const QString&)>& root_of);
// Removes the stage folders killed batches left in the dated batch folders
// ("<yy>年<m>月<d>日", with or without a suffix) of each folder; a running
// batch's stay. The publications a killed program left in the journal are
// recorded first (none is removed while they cannot be). Returns how many
// went; never throws.
int sweep_batch_stage_dirs(const QStringList& product_dirs);

// The text of the runtime-check box ("" when both tools are there and the UI
// log can be written); `log_problem` is ui_log_problem(), `log_moved` the
// ui_log_move_text() of a move to our own log that began in this run.
QString _startup_problems(const QString& ffmpeg, const QString& ffprobe, const QString& log_problem = {},
                          const QString& log_moved = {});
// Shows "运行环境检查" when ffmpeg or ffprobe is missing, the UI log cannot be
// written, or this run began a log of its own beside it; never throws.
void _startup_check();

// What this start has in its own folder, and what waits in the one it passed
// over, for the words of its box.
struct StartHas {
    // The account of the login kept in this start's folder that logs in at
    // start ("" when none; a saved login without a name is "这边保存的账号").
    QString login;
    bool api_key = false;  // an API key of its own
    bool cards = false;    // cards of its own
    int tasks_there = 0;   // unsettled paid tasks in the folder passed over
};
StartHas start_has(const platform::ProgramFolder& choice);

// The text of the box that says the executable's folder holds the program's
// files but cannot be written ("" when that is not so): which folder, why,
// what it holds (cards, settings, records of outputs and of paid tasks, the
// login, the API key: each as what it is) and that nothing in it was changed,
// where this start keeps its files and what it goes without and has there,
// and how to have them back.
QString program_folder_problem(const platform::ProgramFolder& choice, const StartHas& has = {});
// Logs it and shows "程序文件夹写不进去" when there is one; never throws.
void program_folder_check();

// Folders searched for the toolkit's translations, in order.
QStringList _zh_candidates();
// Installs qtbase_zh_CN (else qt_zh_CN) from the first folder that has it;
// returns "<folder>/<name>" installed, "" when none. Never throws.
QString _install_zh_from(QApplication* app, const QStringList& candidates);
void _install_zh(QApplication* app);

}  // namespace ovx
