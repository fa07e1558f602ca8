#pragma once
// The cards while their files cannot be written: what the window says, and
// what a close asks before it drops what the file does not hold yet.
//
// The words are those of a record that cannot be written
// (engine/mix_engine/stores/record_trouble.h), with the cards as what could
// not be written: "卡片写不进去：程序文件夹所在的磁盘满了（只剩 12 KB）". What a close
// would lose is the window's cards against the cards file as it is on disk,
// card by card (by identity), so the question names the cards, not a count.

#include "common/json.h"
#include "session/card_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ovx {

// What the cards file on disk lacks of the window's cards.
struct UnsavedCards {
    QStringList changed;  // cards the file holds otherwise (their names)
    QStringList added;    // cards the file does not hold
    QStringList removed;  // cards the file holds and the window no longer does
    bool order = false;   // the same cards, in another order
    bool any() const { return order || !changed.isEmpty() || !added.isEmpty() || !removed.isEmpty(); }
};

// "「面膜」的改动、新加的「洗面奶」；删掉的「旧款」会回来".
QString unsaved_cards_text(const UnsavedCards& lost);
// "14:05", or "3月9日 14:05" when `since` is not on the day of `now` ("" when not valid).
QString unsaved_since_text(const QDateTime& since, const QDateTime& now);

// The window's records (`held`, list order) against the cards file's bytes
// (none: it cannot be read, so none of its cards count as kept).
UnsavedCards unsaved_cards(const std::vector<const Json*>& held, const std::optional<QByteArray>& on_disk);

// The cards file behind the window: why, and what a close now would lose.
struct CardsBehind {
    UnsavedFile file;
    UnsavedCards lost;
};
// None while the cards file took every text, or holds what `held` (the
// window's records) holds after all.
std::optional<CardsBehind> cards_behind(const CardStore& store, const std::vector<const Json*>& held);

// The window's word while a file is behind it ("" when none is):
// "⚠ 卡片写不进去：程序文件夹所在的磁盘满了（只剩 12 KB） —— 14:05 以后的改动还没存下，
// 腾出空间后自动补写（<file>）". The free space is measured now.
QString cards_unsaved_word(const SaveTrouble& trouble, const QDateTime& now);

// The question of a close while the cards file is behind the window.
struct UnsavedCloseQuestion {
    QString title;
    QString text;
    QString retry;  // the answer that tries again (after space is made)
    QString drop;   // the answer that closes without what is unsaved
    QString stay;   // the answer that keeps the window
    QString lost;   // what the close without it loses, for the log
};
UnsavedCloseQuestion unsaved_close_question(const UnsavedFile& cards, const UnsavedCards& lost, const QDateTime& now);

// The log line of changes that went without being saved, `how` saying why
// ("关闭时选了不保存", "程序被要求退出"): what was lost and the cause.
QString unsaved_dropped_line(const UnsavedFile& cards, const UnsavedCards& lost, const QDateTime& now,
                             const QString& how);

}  // namespace ovx
