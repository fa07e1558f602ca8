#pragma once
// The folder scan: how the clips of one folder (or one clip) stand against a
// normalisation target. The clips are probed on a pool of its own and graded
// one at a time on the scan's thread, in the order the probes finish; the
// results leave through three queued signals: counted, then stats (only when
// the folder holds a clip), then done, exactly once.

#include "engine/normalize/standard.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ovx::asset_normalize {

using normalize::ClipInfo;

// The counts of a scan. Every clip taken in adds 1 to exactly one of land,
// ok, bad and unreadable; sizes counts readable clips per "%d×%d" in the order
// each size was first met.
struct ScanStats {
    int total = 0;
    int land = 0;  // wider than high: not graded
    int ok = 0;
    int bad = 0;
    int unreadable = 0;
    QList<QPair<QString, int>> sizes;
    // Why clips count against the folder: (file name, reasons), the first
    // OFF_KEPT of them in the order their probes finished; off_more counts
    // the rest.
    QList<QPair<QString, QStringList>> off;
    int off_more = 0;

    int size_count(const QString& key) const;
    void add_off(const QString& name, const QStringList& why);
};
inline constexpr int OFF_KEPT = 30;

class ScanTh : public QThread {
    Q_OBJECT

public:
    using ProbeFn = std::function<std::optional<ClipInfo>(const QString& path, const std::function<bool()>& stop)>;

    // `target` null: the standard; `ref_avcc` is handed to the grading, which
    // does not read it. `probe` replaces the clip probe (tests).
    explicit ScanTh(QString path, Json target = nullptr, Json ref_avcc = nullptr, ProbeFn probe = {},
                    QObject* parent = nullptr);
    ~ScanTh() override;

    // Asks the scan to stop: it leaves at its next probe result without
    // waiting for the probes still running, which end within a moment.
    void stop();
    bool stop_requested() const { return stop_->load(); }

    const QString path;
    const Json target;
    const Json ref_avcc;

Q_SIGNALS:
    void counted(const QString& path, int total);
    // total and bad are 0 after an error; err is "", "__stopped__" or the error's text.
    void done(const QString& path, int total, int bad, const QString& err);
    void stats(const QString& path, const ovx::asset_normalize::ScanStats& st);

protected:
    void run() override;

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    ProbeFn probe_;
};

}  // namespace ovx::asset_normalize

Q_DECLARE_METATYPE(ovx::asset_normalize::ScanStats)
