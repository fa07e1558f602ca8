#pragma once
// The mixing engine's shared names: file suffixes, the stage-folder prefix and
// the files of its stores in the program folder. Constants are fixed, paths
// are worked out from the program folder when asked; nothing here opens a
// file or starts a thread.
//
// Caches, queues and locks of the stores live with the store that owns them,
// made on first use: the use counts (stores/used_store.h), the combination
// history with its queue, writer lock, COMBO_PREFIX and COMBO_KEEP_DAYS
// (stores/combo_history.h), the round state and its lock (stores/rounds.h), the
// overlay uses (stores/ov_used.h), the music shuffle bag
// (generator/bgm_picker.h), the joiner's per-thread failure kind and copy note,
// its deferred scratch removals and the neutral light-mode set QING_NEUTRAL()
// (join/).

#include <QString>
#include <QStringList>

namespace ovx::mix {

// Source clip suffixes, lower case with their dot: the list the settings and
// file pickers use (defined with the track records).
const QStringList& VIDEO_EXTS();

// Background-music suffixes, lower case with their dot, in this order.
inline const QStringList AUDIO_EXTS = {QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".wav"),
                                       QStringLiteral(".flac"), QStringLiteral(".aac"), QStringLiteral(".ogg")};

// Name prefix of an output job's stage folder in the output folder.
inline const QString OUTPUT_STAGE_PREFIX = QStringLiteral(".ovx-stage-");

// Files of the use-count store in the program folder, and the name prefix of
// its archived older files.
QString USED_FILE();      // mix_used.json
QString USED_CARD_BAK();  // mix_used_card_bak.json
QString USED_UNDO();      // mix_used_undo.json
inline const QString USED_LEGACY_PREFIX = QStringLiteral("mix_used_legacy_");

// The other stores' files (declared with their stores as well).
QString OV_USED_FILE();  // ov_used.json
QString COMBO_FILE();    // mix_combos.json, the older single-file history; its folder holds the day files
QString ROUND_FILE();    // mix_rounds.json

}  // namespace ovx::mix
