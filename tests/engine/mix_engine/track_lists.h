#pragma once
// Lists read out of track records in the mix engine tests.

#include "common/json.h"

#include <QStringList>

namespace ovx::test {

// The names of a list of tracks, in order.
inline QStringList names_of(const Json& tracks)
{
    QStringList out;
    for (const Json& t : tracks)
        out << qs(t["name"].get<std::string>());
    return out;
}

// The clips of one track, in order.
inline QStringList clips_of(const Json& track)
{
    QStringList out;
    for (const Json& c : track["clips"])
        out << qs(c.get<std::string>());
    return out;
}

}  // namespace ovx::test
