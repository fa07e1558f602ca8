#pragma once
// A product name guessed from a track folder's place in the footage library,
// and the default folder of finished videos.

#include <QString>
#include <QStringList>

namespace ovx::naming {

// From the first path (made absolute, links and ".." resolved): the folder
// before a "本月" folder; else the second folder after a "素材库" folder; else
// the third component from the end; else the last one. Empty for an empty list.
QString detect_product_name(const QStringList& track_paths);

// Without one trailing "(digits)" and then one trailing "段", trimmed.
QString _clean_product(const QString& name);

// "成片库" in the program folder.
QString DEFAULT_FILM_LIB();

}  // namespace ovx::naming
