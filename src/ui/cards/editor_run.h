#pragma once
// What a single card's run leaves on its editor: the start stamps the history
// entry is made from, the worker that runs the card, the worker's source
// report and the time of the last progress shown. Kept in a small object
// owned by the editor, so it goes with the editor; UI thread only.

#include "common/json.h"
#include "engine/mix_engine/worker/output_tally.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

namespace ovx {

class EditorRun : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<double> hist_start;   // seconds since the epoch
    std::optional<QString> hist_out;    // the run's dated output folder
    std::optional<QString> hist_mode;   // the card's mode as stored at the start
    Json spec_rep;                      // the worker's source report; null until one arrives
    mix::OutputTally tally;             // the run's failed outputs so far
    QList<QPair<QString, QString>> bad_files;  // clips the run excluded (path, reason), as reported
    QPointer<QObject> worker;           // the worker of this card's own run
    double prog_last = 0.0;             // wall-clock seconds of the last progress shown

    // Forgets the stamps of an earlier run.
    void clear_stamps()
    {
        hist_start.reset();
        hist_out.reset();
        hist_mode.reset();
        tally = {};
        bad_files.clear();
    }
};

// The editor's run record, made on first use (none for no editor).
EditorRun* editor_run(QWidget* editor);
// The record when the editor has one; none otherwise (nothing is made).
EditorRun* find_editor_run(const QWidget* editor);

}  // namespace ovx
