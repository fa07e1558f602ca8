#include "modules/account/page/face_seams.h"

#include "modules/account/err_text.h"
#include "ui/widgets/soft_dialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

namespace ovx {

FaceSeams& face_seams()
{
    static FaceSeams s;
    return s;
}

QAbstractButton* run_face_box(QMessageBox& box)
{
    if (face_seams().box)
        if (const std::optional<QAbstractButton*> answer = face_seams().box(box))
            return *answer;
    box.exec();
    return box.clickedButton();
}

int run_face_dialog(QDialog& dialog)
{
    if (face_seams().dialog)
        return face_seams().dialog(dialog);
    return dialog.exec();
}

std::optional<QString> ask_face_text(QWidget* parent, const QString& title, const QString& label)
{
    if (face_seams().get_text)
        return face_seams().get_text(parent, title, label);
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

QAction* run_face_menu(QMenu& menu, const QPoint& at)
{
    if (face_seams().menu_pick) {
        // What a click on the entry does: its action triggers.
        QAction* a = face_seams().menu_pick(menu);
        if (a)
            a->trigger();
        return a;
    }
    return menu.exec(at);
}

void set_failure(QMessageBox& box, const QString& title, const FailureWords& words)
{
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(words.sentence);
    if (!words.detail.isEmpty())
        box.setInformativeText(QStringLiteral("详情：") + words.detail);
    // The service's own words among them are shown as they are.
    plain_box_texts(box);
}

}  // namespace ovx
