/*
 * Returns a fixed text for each section: a title between two 60-character rules, a blank line and
 * one constant sentence. The snapshot is never read, so the result is the same without a window.
 */
#include "modules/diag/sections/sections.h"

#include <QStringList>

namespace ovx::diag {

namespace {

QString titled(const QString& title)
{
    const QString rule(60, '=');
    return QStringList{rule, title, rule, QString(), QStringLiteral("（本段由后续版本生成）")}.join('\n');
}

}  // namespace

QString _cards_text(const std::optional<DiagSnapshot>&)
{
    return titled(QStringLiteral("卡片配置摘要（不含路径与产品名）"));
}

QString _combos_text(const std::optional<DiagSnapshot>&)
{
    return titled(QStringLiteral("组合与已用记录（判断\"素材够不够出这么多条\"）"));
}

QString _materials_text(const std::optional<DiagSnapshot>&)
{
    return titled(QStringLiteral("素材概况（只统计，不列文件名）"));
}

}  // namespace ovx::diag
