/*
 * Works out what the cards file on disk lacks of the window's cards and words it for the window,
 * the close question and the log. The stored bytes are matched with the held records card by card,
 * and the result is rendered as a list of card names. A join of that result with the store's
 * recorded trouble decides whether there is anything to ask about at all. The cause and the advice
 * both come from the record_trouble helpers, so the texts agree on them. No state is kept between
 * calls, and the time is passed in.
 */
#include "session/card_save_trouble.h"

#include "common/atomic_file.h"
#include "engine/mix_engine/stores/record_trouble.h"
#include "engine/model/card.h"
#include "session/cards/card_names.h"

#include <QDir>

#include <map>
#include <string>

namespace ovx {

namespace {

// A record as the cards file holds it, so that a record and its stored
// form compare equal whatever the window keeps beside it (its cache).
std::string stored_form(const Json& rec)
{
    // The cards text leaves out cache keys and dropped fields, so a new scan result alone does not
    // make a card count as changed.
    return CardStore::cards_text({&rec});
}

}  // namespace

QString unsaved_cards_text(const UnsavedCards& lost)
{
    QStringList parts;
    if (!lost.changed.isEmpty())
        parts << cards_named(lost.changed) + QStringLiteral("的改动");
    if (!lost.added.isEmpty())
        parts << QStringLiteral("新加的") + cards_named(lost.added);
    // Order is named only when nothing else is: a moved card beside an edited one yields just the
    // edited one's text.
    if (lost.order && parts.isEmpty() && lost.removed.isEmpty())
        parts << QStringLiteral("卡片的排列顺序");
    QString out = parts.join(QStringLiteral("、"));
    // Removed cards are not lost but return at the next load, so they form a clause of their own;
    // the separator goes in only when something precedes it.
    if (!lost.removed.isEmpty())
        out += (out.isEmpty() ? QString() : QStringLiteral("；")) + QStringLiteral("删掉的") + cards_named(lost.removed) +
               QStringLiteral("会回来");
    return out;
}

QString unsaved_since_text(const QDateTime& since, const QDateTime& now)
{
    if (!since.isValid())
        return {};
    // Calendar days are compared, not elapsed time: 23:50 seen at 00:10 already gets its date.
    return since.date() == now.date() ? since.toString(QStringLiteral("HH:mm"))
                                      : since.toString(QStringLiteral("M月d日 HH:mm"));
}

namespace {

// "14:05 以后的", or "" when the time is not known.
QString since_part(const UnsavedFile& f, const QDateTime& now)
{
    const QString at = unsaved_since_text(f.since, now);
    return at.isEmpty() ? QString() : at + QStringLiteral(" 以后的");
}

mix::RecordTrouble trouble_of(const UnsavedFile& f)
{
    return mix::record_trouble_of(f.path, f.err, f.reason);
}

}  // namespace

UnsavedCards unsaved_cards(const std::vector<const Json*>& held, const std::optional<QByteArray>& on_disk)
{
    // Must outlive the map below, which holds pointers into this parsed array.
    std::optional<Json> stored;
    if (on_disk)
        stored = json_parse(*on_disk);
    // The file's cards by identity (a card without one is matched by nothing).
    std::map<QString, const Json*> kept;
    std::vector<QString> kept_order;
    // Missing bytes, a failed parse or a value that is no array leave the map empty, so every held
    // record counts as added.
    if (stored && stored->is_array())
        for (const Json& c : *stored)
            if (c.is_object())
                if (const QString uid = model::CardView(c).uid(); !uid.isEmpty()) {
                    // When an identity repeats in the file, its first card is the one compared.
                    kept.emplace(uid, &c);
                    kept_order.push_back(uid);
                }

    UnsavedCards out;
    std::vector<QString> held_order;
    std::map<QString, bool> seen;
    for (const Json* rec : held) {
        if (!rec || !rec->is_object())
            continue;
        const QString uid = model::CardView(*rec).uid();
        const auto it = uid.isEmpty() ? kept.end() : kept.find(uid);
        if (it == kept.end()) {
            out.added << _name_with_index(*rec);
            continue;
        }
        seen[uid] = true;
        held_order.push_back(uid);
        if (stored_form(*rec) != stored_form(*it->second))
            out.changed << _name_with_index(*rec);
    }
    std::vector<QString> still_kept;
    for (const QString& uid : kept_order) {
        if (seen.count(uid))
            still_kept.push_back(uid);
        else
            out.removed << _name_with_index(*kept.at(uid));
    }
    // Both lists hold only cards present on both sides, so adding or removing alone is no reorder.
    // File A, B, C against held C, X, A compares A, C with C, A: order is set, X is added, B is
    // removed.
    out.order = still_kept != held_order;
    return out;
}

std::optional<CardsBehind> cards_behind(const CardStore& store, const std::vector<const Json*>& held)
{
    const SaveTrouble trouble = store.save_trouble();
    if (!trouble.cards)
        return std::nullopt;
    UnsavedCards lost = unsaved_cards(held, read_file(store.paths().cards_file));
    // A failed write can stay on record while the file already matches, for instance after the
    // edit was undone; then a close loses nothing.
    if (!lost.any())
        return std::nullopt;
    return CardsBehind{*trouble.cards, std::move(lost)};
}

QString cards_unsaved_word(const SaveTrouble& trouble, const QDateTime& now)
{
    const bool cards = bool(trouble.cards);
    // The cards win when both files are in trouble.
    const std::optional<UnsavedFile>& f = cards ? trouble.cards : trouble.cache;
    if (!f)
        return {};
    const mix::RecordTrouble t = trouble_of(*f);
    // The promised automatic rewrite rests on save_pass, which forgets the text of a failed write
    // and so hands it over again on its next run.
    const QString then = mix::record_trouble_is_full(t)      ? QStringLiteral("腾出空间后自动补写")
                         : mix::record_trouble_is_refused(t) ? QStringLiteral("改好权限后自动补写")
                                                             : QStringLiteral("排除问题后自动补写");
    // The caches are the scans' results, made again by the next scan; the
    // cards are the operator's own work.
    const QString what = cards ? since_part(*f, now) + QStringLiteral("改动还没存下")
                               : QStringLiteral("卡片都存下了，素材参数缓存还没存下");
    return QStringLiteral("⚠ ") + mix::record_trouble_cause(t, cards ? QStringLiteral("卡片") : QStringLiteral("素材参数缓存")) +
           QStringLiteral(" —— ") + what + QStringLiteral("，") + then + QStringLiteral("（") +
           QDir::toNativeSeparators(f->path) + QStringLiteral("）");
}

UnsavedCloseQuestion unsaved_close_question(const UnsavedFile& cards, const UnsavedCards& lost, const QDateTime& now)
{
    const mix::RecordTrouble t = trouble_of(cards);
    UnsavedCloseQuestion q;
    q.title = QStringLiteral("卡片没保存");
    q.retry = QStringLiteral("再试一次");
    q.drop = QStringLiteral("不保存，关闭");
    q.stay = QStringLiteral("取消");
    q.lost = unsaved_cards_text(lost);
    const QString first = mix::record_trouble_is_full(t)
                              ? QStringLiteral("先腾出空间（删掉这个盘上不要的文件、清空回收站），再点「再试一次」")
                          : mix::record_trouble_is_refused(t)
                              ? QStringLiteral("先改好程序文件夹的权限，再点「再试一次」")
                              : QStringLiteral("排除问题后点「再试一次」");
    // Both values go in through one arg call, so a "%1" inside a card name is not taken for a
    // placeholder; the cause and the path are joined outside it.
    q.text = mix::record_trouble_cause(t, QStringLiteral("卡片")) + QStringLiteral("。\n\n") +
             QStringLiteral("现在关闭，%1卡片改动就没了：%2。下次打开还是改之前的样子。\n\n")
                 .arg(since_part(cards, now), q.lost) +
             first + QStringLiteral("；不要这些改动就点「") + q.drop + QStringLiteral("」。\n写不进去的文件：") +
             QDir::toNativeSeparators(cards.path);
    return q;
}

QString unsaved_dropped_line(const UnsavedFile& cards, const UnsavedCards& lost, const QDateTime& now,
                             const QString& how)
{
    return how + QStringLiteral("，%1卡片改动没有存下：%2 · ").arg(since_part(cards, now), unsaved_cards_text(lost)) +
           mix::record_trouble_cause(trouble_of(cards), QStringLiteral("卡片"));
}

}  // namespace ovx
