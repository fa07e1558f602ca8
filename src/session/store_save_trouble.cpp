/*
 * Builds the operator's messages about changes whose files could not be written: the standing
 * line, the question at close, the log line and the notice at the next start. A store's path,
 * error and reason go through trouble_of, and the resulting trouble supplies both the cause and
 * the advice, so the two agree. A store with an empty `what` is passed over by the standing line
 * and the close question, while the log line gives it a general name. The functions here keep no
 * state, and `now` is handed in.
 */
#include "session/store_save_trouble.h"

#include "engine/mix_engine/stores/record_trouble.h"

#include <QDir>

namespace ovx {

namespace {

mix::RecordTrouble trouble_of(const BehindStore& s)
{
    return mix::record_trouble_of(s.path, s.err, s.reason);
}

// "14:05 以后改的", or "" when the time is not known.
QString since_part(const QDateTime& since, const QDateTime& now)
{
    // The phrase ends in 的 so that the list of changes can follow it directly; an unknown time
    // drops the whole phrase.
    const QString at = unsaved_since_text(since, now);
    return at.isEmpty() ? QString() : at + QStringLiteral(" 以后改的");
}

QString what_text(const BehindStore& s)
{
    return s.what.join(QStringLiteral("、"));
}

QString then_words(const mix::RecordTrouble& t)
{
    // Promises an automatic rewrite, for the line shown while the window stays open; first_words
    // asks for a click on the retry button instead.
    return mix::record_trouble_is_full(t)      ? QStringLiteral("腾出空间后自动补写")
           : mix::record_trouble_is_refused(t) ? QStringLiteral("改好权限后自动补写")
                                               : QStringLiteral("排除问题后自动补写");
}

QString first_words(const mix::RecordTrouble& t)
{
    return mix::record_trouble_is_full(t)
               ? QStringLiteral("先腾出空间（删掉这个盘上不要的文件、清空回收站），再点「再试一次」")
           : mix::record_trouble_is_refused(t) ? QStringLiteral("先改好程序文件夹的权限，再点「再试一次」")
                                               : QStringLiteral("排除问题后点「再试一次」");
}

}  // namespace

QString stores_unsaved_word(const std::vector<BehindStore>& behind, const QDateTime& now)
{
    QStringList lines;
    for (const BehindStore& s : behind) {
        if (s.what.isEmpty())
            continue;
        const mix::RecordTrouble t = trouble_of(s);
        lines << QStringLiteral("⚠ ") + mix::record_trouble_cause(t, kept_store_title(s.store)) +
                     QStringLiteral(" —— ") + since_part(s.since, now) + what_text(s) + QStringLiteral("还没存下，") +
                     then_words(t) + QStringLiteral("（") + QDir::toNativeSeparators(s.path) + QStringLiteral("）");
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList unsaved_lines(const std::optional<CardsBehind>& cards, const std::vector<BehindStore>& stores)
{
    QStringList out;
    if (cards)
        out << QStringLiteral("卡片：") + unsaved_cards_text(cards->lost);
    for (const BehindStore& s : stores)
        if (!s.what.isEmpty())
            out << kept_store_title(s.store) + QStringLiteral("：") + what_text(s);
    return out;
}

UnsavedCloseQuestion unsaved_close_question(const std::optional<CardsBehind>& cards,
                                            const std::vector<BehindStore>& stores, const QDateTime& now)
{
    std::vector<const BehindStore*> named;
    for (const BehindStore& s : stores)
        if (!s.what.isEmpty())
            named.push_back(&s);
    // A store with an empty `what` does not count here, so cards plus such a store still give the
    // cards' own question, through the overload that takes the file, the losses and the time.
    if (cards && named.empty())
        return unsaved_close_question(cards->file, cards->lost, now);

    UnsavedCloseQuestion q;
    q.title = cards ? QStringLiteral("卡片和设置没保存") : QStringLiteral("设置没保存");
    q.retry = QStringLiteral("再试一次");
    q.drop = QStringLiteral("不保存，关闭");
    q.stay = QStringLiteral("取消");
    QStringList causes, lost, files;
    // The first trouble met, cards before stores, picks the closing advice. With the cards' disk
    // full and the settings refused, both causes are listed but the text says to free space first.
    std::optional<mix::RecordTrouble> first;
    if (cards) {
        const mix::RecordTrouble t = mix::record_trouble_of(cards->file.path, cards->file.err, cards->file.reason);
        first = t;
        causes << mix::record_trouble_cause(t, QStringLiteral("卡片")) + QStringLiteral("。");
        const QString at = unsaved_since_text(cards->file.since, now);
        lost << QStringLiteral("· 卡片：") + (at.isEmpty() ? QString() : at + QStringLiteral(" 以后的")) +
                    unsaved_cards_text(cards->lost);
        files << QDir::toNativeSeparators(cards->file.path);
    }
    for (const BehindStore* s : named) {
        const mix::RecordTrouble t = trouble_of(*s);
        if (!first)
            first = t;
        causes << mix::record_trouble_cause(t, kept_store_title(s->store)) + QStringLiteral("。");
        lost << QStringLiteral("· ") + kept_store_title(s->store) + QStringLiteral("：") + since_part(s->since, now) +
                    what_text(*s);
        files << QDir::toNativeSeparators(s->path);
    }
    // The same losses as in the text, but on one line and without the times.
    q.lost = unsaved_lines(cards, stores).join(QStringLiteral("；"));
    q.text = causes.join(QLatin1Char('\n')) + QStringLiteral("\n\n现在关闭，这些改动就没了：\n") +
             lost.join(QLatin1Char('\n')) + QStringLiteral("\n下次打开还是改之前的样子。\n\n") +
             (first ? first_words(*first) : QStringLiteral("排除问题后点「再试一次」")) +
             QStringLiteral("；不要这些改动就点「") + q.drop + QStringLiteral("」。\n写不进去的文件：") +
             files.join(QStringLiteral("、"));
    return q;
}

QString store_dropped_line(const BehindStore& s, const QDateTime& now, const QString& how)
{
    // The three-argument arg fills its places in one pass, so a %1 inside a title or a change's
    // name stays as written; `how`, joined outside the pattern, is untouched too.
    return how + QStringLiteral("，%1%2没有存下：%3 · ")
                     .arg(since_part(s.since, now), kept_store_title(s.store),
                          s.what.isEmpty() ? QStringLiteral("程序自己的记录") : what_text(s)) +
           mix::record_trouble_cause(trouble_of(s), kept_store_title(s.store));
}

QString lost_at_exit_word(const LostAtExit& lost, const QDateTime& now)
{
    if (lost.lines.isEmpty())
        return {};
    QStringList about;
    if (!lost.how.isEmpty())
        about << lost.how;
    // For a loss on 30 December at 21:05, a `now` on that day gives 今天 21:05 and another day
    // 12月30日 21:05. An invalid time is left out, and with no `how` either, the brackets go too.
    if (lost.at.isValid())
        about << (lost.at.date() == now.date() ? QStringLiteral("今天 ") + lost.at.toString(QStringLiteral("HH:mm"))
                                               : lost.at.toString(QStringLiteral("M月d日 HH:mm")));
    return QStringLiteral("⚠ 上次退出时") +
           (about.isEmpty() ? QString() : QStringLiteral("（") + about.join(QStringLiteral("，")) + QStringLiteral("）")) +
           QStringLiteral("这些改动没存下，需要再做一遍：") + lost.lines.join(QStringLiteral("；"));
}

}  // namespace ovx
