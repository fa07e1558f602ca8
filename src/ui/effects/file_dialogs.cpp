/*
 * Both requests go to a replaceable answer function first and open Qt's own dialog only when none
 * is set.
 */
#include "ui/effects/file_dialogs.h"

#include <QFileDialog>

namespace ovx {

namespace detail {
// Starts empty and so tests false. Calling an empty std::function throws, which is why both
// functions test it first.
std::function<QString(const FileDialogAsk&)> file_dialog_answer;
}  // namespace detail

QString ask_existing_dir(QWidget* parent, const QString& caption, const QString& start_dir)
{
    if (detail::file_dialog_answer)
        return detail::file_dialog_answer({QStringLiteral("dir"), caption, start_dir, {}});
    return QFileDialog::getExistingDirectory(parent, caption, start_dir);
}

QString ask_open_file(QWidget* parent, const QString& caption, const QString& start_dir, const QString& filter)
{
    if (detail::file_dialog_answer)
        return detail::file_dialog_answer({QStringLiteral("file"), caption, start_dir, filter});
    return QFileDialog::getOpenFileName(parent, caption, start_dir, filter);
}

}  // namespace ovx
