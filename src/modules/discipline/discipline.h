#pragma once
// The prompt checker: reads a prompt for the video model and lists the house
// writing rules it breaks (length, long dialogue lines, "快速", background
// music, the two global constraints and where they stand, sales talk in
// dialogue). Pure functions; lengths are counted in code points of the text
// as typed, nothing trimmed.

#include <QString>
#include <QStringList>

#include <vector>

namespace ovx::discipline {

inline constexpr int LIMIT_SOFT = 300;
inline constexpr int LIMIT_HARD = 400;
// In report order.
const QStringList& _GLOBAL_WORDS();
// In the order the sales-talk rule tries them.
const QStringList& _AD_WORDS();

struct CheckItem {
    QString level;  // "warn" or "info"
    QString msg;
    bool operator==(const CheckItem&) const = default;
};

// The findings, in rule order; empty when nothing was found or the prompt is
// blank.
std::vector<CheckItem> check(const QString& prompt);

// "⚠ w 处建议处理 · i 条可选优化" (either part left out when its count is 0);
// empty for a report with neither.
QString summary(const std::vector<CheckItem>& report);

}  // namespace ovx::discipline
