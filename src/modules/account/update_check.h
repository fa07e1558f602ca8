#pragma once
// The update manifest and the start-up update check thread.

#include <QString>
#include <QThread>
#include <QVariantMap>

#include <optional>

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

// Asks the service for its manifest; a record only when it names a version
// newer than `local_version`. The service client is not built yet: no answer.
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
