#pragma once
// The files a batch's plan names once for all its outputs (the ad-review
// picture, a card's music file, an overlay or colour-table row's file), held
// at the batch's start: read once through the opening rule into the batch's
// private scratch folder, which every output reads from then on. A sync tool
// that renames, moves or replaces one of them while the batch runs changes
// none of its outputs; what the start could not hold it says, and an output
// is never made without a part of its plan.
//
// The folder lives under the private temporary folder (ovy_held) as a live
// stage folder: locked while the batch runs, removed at its end, and swept
// after a program that was killed (sweep_held_dirs).

#include "engine/mix_engine/worker/output_tally.h"
#include "platform/outside_file.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace ovx::mix {

class HeldInputs {
public:
    // The folder is made on the first file held, below `root` (empty: the
    // private temporary folder's ovy_held).
    explicit HeldInputs(QString root = {});
    ~HeldInputs();
    HeldInputs(const HeldInputs&) = delete;
    HeldInputs& operator=(const HeldInputs&) = delete;

    // Writes `bytes` into the folder as a new file ending in `suffix`, for the
    // input `original`; its path. Throws std::system_error when the folder or
    // the file cannot be written.
    QString hold(InputFault::Kind kind, const QString& original, const QByteArray& bytes, const QString& suffix);
    // The same for the open file `from` (read to its end), for a file of any
    // size (an overlay video, a long piece of music).
    QString hold(InputFault::Kind kind, const QString& original, const platform::OutsideFile& from,
                 const QString& suffix);
    // The input a held file stands for (its kind and original path), for a
    // path as ffmpeg was given it.
    std::optional<InputFault> input_of(const QString& path) const;
    QString folder() const { return dir_; }

private:
    // A new file of the folder for `original`, open for writing, and its path.
    int create(InputFault::Kind kind, const QString& original, const QString& suffix, QString* path);
    struct Held {
        InputFault::Kind kind;
        QString original;
        QString path;
    };
    QString root_;
    QString dir_;
    QList<Held> files_;
};

// The folder the batches hold their files in.
QString held_root();
// Removes the held folders no running batch holds (a killed program's).
int sweep_held_dirs(const QString& root = {});

}  // namespace ovx::mix
