#pragma once
// The rules a card must pass before its worker starts, one function each, so
// that every start (a card run alone, a run of all cards, a timed plan's run)
// and the dry check of the timed plans ask the same question and get the
// same answer. Each caller says the answer in its own words (a box, a skip
// reason, a line of the check); a card run alone also gets its boxes here.
//
// Paths are taken as the card stores them and as the file system has them:
// a name may end in a blank, so nothing is trimmed.

#include "common/json.h"
#include "engine/core/picture_look.h"
#include "platform/outside_file.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ovx {

// What stands at a path; empty: the file system's answer (a dry check of
// invented cards gives its own).
using KindOf = std::function<platform::FileKind(const QString& path)>;

// What the picture rule finds at a path; empty: the file system's answer
// (engine/core/picture_look.h).
using PictureOf = std::function<core::PictureAt(const QString& path)>;

// ---- the ad-review picture ----
// A clean-water ("qing") card runs only with its picture: a file that reads
// as a picture, not merely one that bears a picture's name.
struct BorderCheck {
    bool needed = false;   // the card's mode asks for it
    QString path;          // the stored path, as it is
    bool present = false;  // a picture stands at that path
    QString why;           // not present: what stands there ("不是图片", "是文件夹", …; "" for no path)
    bool missing() const { return needed && !present; }
    // What is wrong, in the operator's words: "没配广审图" for no path, else
    // "广审图「<path>」不是图片" (or what stands there).
    QString problem() const;
};
BorderCheck border_check(const Json& record, const PictureOf& picture_of = {});
// The picture a worker of the card lays over its outputs, whatever the mode:
// the stored path, when one is set. The worker holds its bytes at its start
// and judges them there: a clean-water batch without a picture by then ends
// naming it, any other goes without it and says so.
std::optional<QString> border_picture(const Json& record);

// ---- the music ----
// What a run given `music` (its `dir`, as card_music of launch_args.h gives
// it) would go without, judged as the batch's start judges it, in the words
// of its end: "找不到 BGM", "BGM 文件夹里没有音乐", "BGM 不是普通文件（命名管道）";
// none when the music is there or the run is given none.
std::optional<QString> music_lost(const Json& music);

// ---- the source folder ----
struct SourceCheck {
    QString path;      // the stored folder, as it is
    bool reachable = false;  // an existing folder
    bool set() const { return !path.isEmpty(); }
    // Set but not there (moved, renamed, a drive gone).
    bool missing() const { return set() && !reachable; }
};
SourceCheck source_check(const Json& record, const KindOf& kind_of = {});

// ---- the tracks as they will run ----
struct TracksCheck {
    enum class Kind {
        ok,
        none,                // no track at all
        none_enabled,        // tracks, none of them enabled
        unconfirmed_copies,  // enabled tracks copied from a source not yet confirmed
    };
    Kind kind = Kind::ok;
    QStringList copies;  // unconfirmed_copies: their names, in track order
    bool ok() const { return kind == Kind::ok; }
};
TracksCheck tracks_check(const Json& tracks);

// ---- the output root ----
enum class RootCheck { ok, empty, is_file };
RootCheck root_check(const QString& root, const KindOf& kind_of = {});

// ---- what a card run alone shows when a rule stops it ----
struct RunBlock {
    QString title;
    QString text;
    bool warning = false;             // a warning box, else an information box
    bool unconfirmed_copies = false;  // the card shows it and is unlocked
};

// Checked first: no tracks (a source folder out of reach, or one without
// usable clips), no enabled track, tracks whose copied source waits for
// confirmation.
std::optional<RunBlock> tracks_block(const Json& card);
// No output root: which one is missing, the block's or the card's.
std::optional<RunBlock> root_block(const Json& card, const QString& root);
// A clean-water card without a picture at its ad-review picture's path.
std::optional<RunBlock> border_block(const Json& card);

}  // namespace ovx
