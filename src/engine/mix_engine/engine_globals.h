#pragma once
// Constants of the mixing engine that several of its parts read: which file
// suffixes count as music, and the name prefix of the hidden stage folder each
// output job creates inside the output folder. (The clip suffixes, VIDEO_EXTS(),
// live with the track records.)

#include <QString>
#include <QStringList>

namespace ovx::mix {

// Background-music suffixes, lower case with their dot, in this order.
inline const QStringList AUDIO_EXTS = {QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".wav"),
                                       QStringLiteral(".flac"), QStringLiteral(".aac"), QStringLiteral(".ogg")};

// Name prefix of an output job's stage folder in the output folder.
inline const QString OUTPUT_STAGE_PREFIX = QStringLiteral(".ovx-stage-");

}  // namespace ovx::mix
