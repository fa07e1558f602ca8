// The launch's look at the output drive.
#include "session/run/launch_checks.h"

#include <QFileInfo>

namespace ovx {

// Chooses which folder to measure and turns the measured bytes into a go, ask or refuse; the
// measuring itself falls to the caller, between the two calls.
QString free_space_probe(const QString& batch_dir, const QString& root)
{
    if (QFileInfo(batch_dir).isDir())
        return batch_dir;
    const QString parent = QFileInfo(batch_dir).path();
    if (batch_dir.isEmpty() || parent.isEmpty())
        return root.isEmpty() ? QStringLiteral(".") : root;
    return parent;
}

DiskVerdict disk_verdict(const std::optional<quint64>& free_bytes, const QString& batch_dir, bool silent)
{
    if (!free_bytes)
        return {};
    const double gb = double(*free_bytes) / 1073741824.0;
    const QString gbs = QString::asprintf("%.2f", gb);
    // The unrounded figure is compared, so 0.499 GB is refused though its text reads 0.50;
    // `silent` does not lift this limit.
    if (gb < 0.5)
        return {DiskVerdict::Refuse,
                QStringLiteral("产出盘空间不足，只剩 ") + gbs + QStringLiteral(" GB（") + batch_dir + QStringLiteral("）")};
    if (gb < 2.0 && !silent)
        return {DiskVerdict::Ask, QStringLiteral("产出盘只剩 ") + gbs + QStringLiteral(" GB，是否继续运行这张卡？")};
    return {};
}

}  // namespace ovx
