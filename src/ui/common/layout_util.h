#pragma once
// Small helpers of the window's layout files.

#include <QObject>
#include <QString>

namespace ovx {

// Gives a widget its member's name as object name, so that tests and style
// sheets find it.
template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace ovx
