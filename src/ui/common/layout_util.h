#pragma once
// Small helpers of the window's layout files.

#include <QMetaObject>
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

// Whether a page offers an operation, by its normalised signature
// ("save_block(QString)"): the window reaches the module pages only through
// what they declare invokable.
inline bool has_method(const QObject* o, const char* signature)
{
    return o && o->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

}  // namespace ovx
