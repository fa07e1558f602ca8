#pragma once
// Full Unicode case folding, the form in which output names are compared: two
// names that differ only in letter case are one name on the operator's disks,
// and "Straße.mp4" and "STRASSE.mp4" are the same name. QString::toCaseFolded
// does only the one-to-one folding, so "ß" would stay apart from "ss".

#include <QString>

namespace ovx {

QString fold_case(const QString& s);

}  // namespace ovx
