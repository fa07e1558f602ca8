#pragma once
// The one way the effect editors ask the operator for a file or a folder, so
// that tests can answer in place of the dialog.

#include <QString>

#include <functional>

class QWidget;

namespace ovx {

// QFileDialog::getExistingDirectory: "" when cancelled.
QString ask_existing_dir(QWidget* parent, const QString& caption, const QString& start_dir);
// QFileDialog::getOpenFileName (the chosen filter is dropped): "" when cancelled.
QString ask_open_file(QWidget* parent, const QString& caption, const QString& start_dir, const QString& filter);

// What a dialog was asked: its kind ("dir" or "file"), caption, start folder
// and filter ("" for a folder dialog).
struct FileDialogAsk {
    QString kind;
    QString caption;
    QString start_dir;
    QString filter;
};

namespace detail {
// Test seam: when set, answers every dialog instead of showing it.
extern std::function<QString(const FileDialogAsk&)> file_dialog_answer;
}  // namespace detail

}  // namespace ovx
