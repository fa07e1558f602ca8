#pragma once
// What a file under a video's name is when a card must not take it as it is,
// in the words the card and the normalisation page both show: a picture
// ("不是视频（gif 图片）": never converted, never replaced, left out of every
// join) and a clip trimmed without re-encoding, whose stored frames or sound
// are not what it plays ("无损剪辑过（…）": never joined by copy as if whole,
// converted to what it plays).

#include "common/json.h"

#include <QString>

#include <optional>

namespace ovx::normalize {

// What is known of a file's picture.
struct PictureSigns {
    QString codec;                    // the video codec ("gif", "mjpeg", "h264", …), any case
    std::optional<long long> frames;  // video frames, when known (0 counts as unknown)
    bool has_duration = false;        // a duration above 0 is known
    QString container;                // the demuxer's name ("jpeg_pipe", "gif", …), when known
    QString still;                    // a still-picture format the file's boxes name ("avif", …)
};

// "不是视频（<kind> 图片）" when the signs say picture: a still the boxes
// name, a picture demuxer, a picture codec (motion JPEG only for a single
// frame or without a duration), or a single frame of any coding; "" else.
QString picture_words(const PictureSigns& s);

// The signs of a media-engine probe record (ProbeInfo keys, "still" as the
// probe adds it).
PictureSigns picture_signs_of_probe(const Json& probe);

// "无损剪辑过（只播 1.50s，存着 2.00s 的画面）" and its kin for a probe
// record's "edit_list" value (mp4::edit_facts_json); "" for none.
QString edit_cut_words(const Json& edit_list);
// The label those words begin with (the card's counts go by it).
inline const QString EDIT_CUT_LABEL = QStringLiteral("无损剪辑过");

// "无损剪辑过（声音藏着开头 0.17s）" and its kin for a record's
// "audio_edit_list" value (a sound whose list does more than skip its
// priming: a copy join would play what it hides); "" for none.
QString sound_cut_words(const Json& audio_edit_list);

// The words of a record's edit lists (a probe record or a clip record): the
// picture's first, then the sound's; "" when both play their tracks whole.
QString cut_words(const Json& record);

// "旋转标记（180°）" for a turn the container asks of players (degrees, any
// sense: shown as the quarter or half turn it is, as tools differ in its
// direction); "" for none.
QString rotation_words(long long degrees);

// "音画不等长（声音比画面长 0.50s）" or "（声音比画面短 0.50s）" when a
// clip's sound ends further from its picture than an output may
// (model::played_tracks_apart over the lengths they play); "" else.
QString tail_words(double picture_s, double sound_s);
inline const QString TAIL_LABEL = QStringLiteral("音画不等长");

// The tail words of a probe record, from what its tracks play
// (model::ProbeView); "" when a length does not read.
QString tail_words_of_probe(const Json& probe);

// A file that holds less than its container states (a copy cut short), as
// the page names it: no card joins it and the page converts nothing of it.
inline const QString CUT_SHORT_WORDS = QStringLiteral("文件不完整（能读到的画面比标称时长短，多半没拷完或已损坏）");

// The words that keep a clip out of a card's copy joins, from its probe
// record: a picture first, then the edit lists (cut_words), then tracks that
// end apart (tail_words_of_probe); "" for none. (A file that holds less than
// it states is left out of every join by name, copy or not.)
QString copy_bar_words(const Json& probe);

}  // namespace ovx::normalize
