#pragma once
// The operator's other stores (settings, effect parameters, presets) while
// their files cannot be written, in the words the cards use: the window's
// line, the close's question (which names the cards and the settings behind
// together), the log line of what went unsaved, and what the next start says
// of what an end that asked nobody lost.

#include "common/kept_stores.h"
#include "session/card_save_trouble.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ovx {

// The window's line, one per store the operator changed ("" when none is
// behind): "⚠ 设置写不进去：程序文件夹所在的磁盘满了（只剩 12 KB） —— 14:05 以后改的
// 「自动清理记录」的勾选、定时计划还没存下，腾出空间后自动补写（<file>）".
QString stores_unsaved_word(const std::vector<BehindStore>& behind, const QDateTime& now);

// What a close now would lose, one line per file: "卡片：「面膜」的改动",
// "设置：「自动清理记录」的勾选、定时计划". Stores of the program's bookkeeping
// alone are left out.
QStringList unsaved_lines(const std::optional<CardsBehind>& cards, const std::vector<BehindStore>& stores);

// The close's question over everything behind. With the cards alone behind it
// is the cards' own question.
UnsavedCloseQuestion unsaved_close_question(const std::optional<CardsBehind>& cards,
                                            const std::vector<BehindStore>& stores, const QDateTime& now);

// The log line of one store's changes that went without being saved.
QString store_dropped_line(const BehindStore& s, const QDateTime& now, const QString& how);

// What the next start says of a note an earlier end left:
// "⚠ 上次退出时（程序被要求退出，12月30日 21:05）这些改动没存下，需要再做一遍：设置：…".
QString lost_at_exit_word(const LostAtExit& lost, const QDateTime& now);

}  // namespace ovx
