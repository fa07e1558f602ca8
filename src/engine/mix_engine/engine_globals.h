#pragma once
// Constants of the mixing engine that several of its parts read: which file
// suffixes count as clips and as music, and the name prefix of the hidden stage
// folder each output job creates inside the output folder.

#include <QString>
#include <QStringList>

namespace ovx::mix {

// Source clip suffixes, lower case with their dot.
inline const QStringList VIDEO_EXTS = {QStringLiteral(".mp4"), QStringLiteral(".mov"), QStringLiteral(".avi"),
                                       QStringLiteral(".flv"), QStringLiteral(".wmv"), QStringLiteral(".mkv"),
                                       QStringLiteral(".webm")};

// Background-music suffixes, lower case with their dot, in this order.
inline const QStringList AUDIO_EXTS = {QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".wav"),
                                       QStringLiteral(".flac"), QStringLiteral(".aac"), QStringLiteral(".ogg")};

// Name prefix of an output job's stage folder in the output folder.
inline const QString OUTPUT_STAGE_PREFIX = QStringLiteral(".ovx-stage-");

}  // namespace ovx::mix
