#pragma once
// Values the run side passes between the window's parts.

#include "engine/mix_engine/generator/capacity.h"

#include <QString>

namespace ovx {

// The capacity of one card as the window reads it.
struct CardEstimate {
    mix::BigUInt space;       // combinations the card's tracks allow
    long long made = 0;       // combinations already made, counted against the space
    mix::BigUInt avail;       // outputs still possible now
    long long target = 0;     // the card's count
    bool ok = true;           // avail reaches the target, or no verdict yet
    QString why;              // why it falls short; empty when nothing to say
    QString state;            // of the clip-parameter check ("ok" once it has a verdict)
};

}  // namespace ovx
