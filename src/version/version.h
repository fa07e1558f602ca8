#pragma once
// Build version constants and the user-facing change log.

#include <QString>
#include <QStringList>
#include <QList>

namespace ovx {

inline const QString APP_VERSION = QStringLiteral("0.1.4.7");
inline const QString BUILD_TAG = QString();
inline constexpr bool RELEASE_BUILD = true;

struct ChangeLogEntry {
    QString version;  // without "v"
    QString date;     // "yyyy-MM-dd" or empty
    QStringList lines;
};

// Newest first.
const QList<ChangeLogEntry>& CHANGELOG_USER();

}  // namespace ovx
