#pragma once
// The launch's look at the output drive, decided without widgets: which
// folder to ask for its free space, and what the answer means for the card.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace ovx {

// The folder whose drive is asked: the dated batch folder when it exists,
// else its parent, else the output root ("." without one).
QString free_space_probe(const QString& batch_dir, const QString& root);

// Below half a gigabyte the card does not start; below two the operator is
// asked (a timed batch goes on without asking); no figure skips the check,
// the engine keeps its own guard.
struct DiskVerdict {
    enum Kind { Go, Ask, Refuse } kind = Go;
    QString text;  // Refuse: the failure and box text; Ask: the question
};
DiskVerdict disk_verdict(const std::optional<quint64>& free_bytes, const QString& batch_dir, bool silent);

}  // namespace ovx
