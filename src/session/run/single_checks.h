#pragma once
// What stops the run of one card before its worker starts, decided from the
// card's record without widgets; the window shows the box and, for tracks
// whose copied source is unconfirmed, the card's status.

#include "common/json.h"

#include <QString>

#include <optional>

namespace ovx {

struct RunBlock {
    QString title;
    QString text;
    bool warning = false;          // a warning box, else an information box
    bool unconfirmed_copies = false;  // the card shows it and is unlocked
};

// Checked first: no tracks (a source folder out of reach, or one without
// usable clips), no enabled track, tracks whose copied source waits for
// confirmation.
std::optional<RunBlock> tracks_block(const Json& card);
// Checked last: a clean-water card without its ad-review picture file.
std::optional<RunBlock> border_block(const Json& card);

}  // namespace ovx
