#pragma once
// The window's capacity estimate of one card, as its card editor reads it:
// how many more outputs the card can make today against the count it asks
// for, and whether that figure is final yet.

#include "engine/mix_engine/generator/big_uint.h"

#include <QString>

namespace ovx {

struct CardEstimate {
    mix::BigUInt space;    // distinct combinations the card's rules allow
    long long used = 0;    // of them, made today
    mix::BigUInt avail;    // outputs still possible today
    long long target = 0;  // the count the card asks for
    bool ok = true;        // avail reaches target
    QString why;           // the operator's reason when avail falls short; may be empty
    // The reason is what the card's last run learned (estimate_rules.h), not
    // a count: a run may still go ahead when the operator asks for it.
    bool from_run = false;
    // "ok" when the figures are final; "noscan" or "partial" while the card's
    // clips are still being checked.
    QString status = QStringLiteral("ok");
};

}  // namespace ovx
