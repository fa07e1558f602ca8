#pragma once
// The update manifest and the start-up update check thread.

#include <QString>
#include <QThread>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace ovx {

struct UpdateInfo {
    QString version;  // stripped, never empty in a reported update
    QString url;      // installer address, may be empty
    qint64 size = 0;
    QString sha256;
    QString notes;
    QString upcoming;

    QVariantMap to_map() const;
    static UpdateInfo from_map(const QVariantMap& m);
};

// The version key: the leading digits of each dotted part after leading "v"s
// are stripped (1.2b -> 1, 2; 1..2 -> 1, 0, 2; "" -> 0). Keys compare element
// by element; of two keys where one begins the other, the longer is greater.
std::vector<long long> _ver_key(const QString& v);

// The time-out of each of the manifest request's two attempts: a silent host
// is told within about 2 x 5 + 1.5 s, not the 32 s of the general one.
inline constexpr double UPDATE_CHECK_TIMEOUT_S = 5;

// GET /version; an UpdateInfo only when the manifest names a version newer
// than `local_version`. A failed request throws its ServiceError. After every
// fetch the updater removes installers of other versions, before anything is
// compared. Throws (ValueError) for a manifest that is not an object (before
// the clean-up) and for a "size" that is no whole number (after it).
std::optional<UpdateInfo> fetch_update(const QString& local_version);
// fetch_update, where a failed request gives none (the start-up check, which
// shows nothing when the service cannot be reached).
std::optional<UpdateInfo> check_update(const QString& local_version);

// Runs check_update once and emits `found` (UpdateInfo::to_map) when there is
// a newer version.
class UpdateChecker : public QThread {
    Q_OBJECT
public:
    explicit UpdateChecker(const QString& local_version, QObject* parent = nullptr);

Q_SIGNALS:
    void found(const QVariantMap& info);

protected:
    void run() override;

private:
    QString local_version_;
};

}  // namespace ovx
