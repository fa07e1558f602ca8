#pragma once
// Shared pieces of the effect editor tests: a row host that asks nothing, and
// answers to the file dialogs of one test.

#include "ui/effects/file_dialogs.h"
#include "ui/effects/overlay_row.h"

#include <QList>
#include <QString>

namespace ovx::test {

// A host for overlay rows that ignores what they ask of it.
struct QuietRowHost : OverlayRowHost {
    void _del_row(OverlayRow*) override {}
    void _save_ov_now() override {}
};

// For its lifetime the file dialogs answer `answer` and are recorded in `asked`.
struct FileDialogs {
    QList<FileDialogAsk> asked;
    QString answer;
    FileDialogs()
    {
        detail::file_dialog_answer = [this](const FileDialogAsk& a) {
            asked << a;
            return answer;
        };
    }
    ~FileDialogs() { detail::file_dialog_answer = nullptr; }
};

}  // namespace ovx::test
