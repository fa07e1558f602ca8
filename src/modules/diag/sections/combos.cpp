/*
 * Builds the text that tells whether the material suffices, from the use ledger, the combination
 * day files with the round state, and the logs. _combos_text gathers the stores, the cards and the
 * base folder once, and three sections append their lines to one Report in turn. A card's number
 * is its place in the card list counted from 1, and sections one and two share it. Folders appear
 * only as numbered labels, and log lines only after names and paths are masked. Failed reads
 * mostly shorten the text, while a count that is no whole number throws ValueError out to the
 * caller.
 */
#include "modules/diag/sections/combos.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/stores/used_store.h"
#include "modules/diag/diag.h"
#include "modules/diag/names.h"
#include "modules/diag/sections/card_data.h"
#include "modules/diag/sections/combo_files.h"
#include "modules/diag/sections/log_lines.h"
#include "modules/diag/sections/sections.h"
#include "modules/diag/text_read.h"
#include "platform/outside_file.h"

#include "common/text_forms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <map>
#include <optional>
#include <stdexcept>

namespace ovx::diag {

// Holds the factory for the stores and returns it by reference, so assigning to it replaces them.
// While it is empty, _combos_text uses program_stores.
std::function<ComboStores()>& combo_stores_seam()
{
    static std::function<ComboStores()> seam;
    return seam;
}

namespace {

const QString RULE_EQ(60, '=');
const QString RULE_DASH(60, '-');

// Each member is a lambda that calls the store when invoked, so building this loads nothing. A
// load failure therefore shows up in the section that asks for the data.
ComboStores program_stores()
{
    ComboStores s;
    s.load_used_scoped = [] { return mix::load_used_scoped(); };
    s.round_key_of = [](const QString& src, const QString& product, const QString& uid, const QString& mode) {
        return mix::round_key_of(src, product, uid, mode);
    };
    s.rounds_load = [] { return mix::round_store().rounds_load(); };
    return s;
}

// A missing key and a value that is no map both give the static null, so callers can read optional
// fields without checks of their own. The result refers into `obj` and must not outlive it.
const Json& member_of(const Json& obj, const char* key)
{
    static const Json null;
    if (!obj.is_object())
        return null;
    const auto it = obj.find(key);
    return it == obj.end() ? null : *it;
}

// The text form of a record value ("" for false-like values).
QString text_of(const Json& v)
{
    if (!json_truthy(v))
        return {};
    return v.is_string() ? qs(v.get<std::string>()) : str_of(v);
}

// A count or limit: false-like values are 0; otherwise a whole number or ValueError.
long long whole(const Json& v, const char* what)
{
    if (!json_truthy(v))
        return 0;
    if (const auto n = int_of(v))
        return *n;
    throw ValueError(std::string(what) + " is no whole number: " + json_dump(v));
}

// A false-like record counts as 0 uses, and so does a map without "n". Any other kind of value
// throws, so that a damaged ledger does not pass as a low count.
long long uses_of(const Json& rec)
{
    if (!json_truthy(rec))
        return 0;
    if (!rec.is_object())
        throw ValueError("use record is no map: " + json_dump(rec));
    return whole(member_of(rec, "n"), "n");
}

// Collects the lines of all sections in order; _combos_text joins them with line breaks at the
// end.
struct Report {
    QStringList L;
    void A(const QString& line) { L << line; }
};

// ---- section 一 ----

void section_uses(Report& r, const std::optional<ComboStores>& me, const std::vector<RecordCopy>& cards)
{
    r.A(QStringLiteral("一、次数（按卡片 / 轨道汇总）"));
    r.A(RULE_DASH);
    // Maps card uid to track id to clip to use record. It stays empty when the stores are absent,
    // the load throws or the result is no map, and all three end in the "no records" lines below.
    Json scopes = Json::object();
    if (me) {
        try {
            Json s = me->load_used_scoped();
            if (s.is_object())
                scopes = std::move(s);
        } catch (const std::exception& e) {
            r.A(QStringLiteral("  次数账本读取失败：%1").arg(QString::fromUtf8(e.what())));
        }
    }
    // Card numbers start at 1, which leaves 0 free for "not loaded". Of two cards with the same
    // uid the later one keeps the entry, and a card without a uid gets none. The pointers are
    // dereferenced untested because _diag_card_data passes on only records that are objects.
    QHash<QString, int> uid_idx;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const QString key = text_of(member_of(*cards[i], "uid"));
        if (!key.isEmpty())
            uid_idx.insert(key, int(i) + 1);
    }
    if (scopes.empty()) {
        r.A(QStringLiteral("  今天没有次数记录（跨天会自动清零），或账本文件不存在 ⇒ 无法判断用量"));
        r.A(QString());
        return;
    }
    long long total_clips = 0, total_uses = 0;
    for (auto it = scopes.begin(); it != scopes.end(); ++it) {
        // The conditional yields a temporary, a copy of the map or an empty one, and binding it to
        // the reference keeps it alive for this round of the loop.
        const Json& tracks = json_truthy(it.value()) ? it.value() : Json::object();
        if (!tracks.is_object())
            throw ValueError("track map of a card is no map");
        long long tc = 0, tn = 0;
        for (auto t = tracks.begin(); t != tracks.end(); ++t) {
            const Json& clips = t.value();
            if (!json_truthy(clips))
                continue;
            if (!clips.is_object())
                throw ValueError("clip map of a track is no map");
            tc += (long long)(clips.size());
            for (auto c = clips.begin(); c != clips.end(); ++c)
                tn += uses_of(c.value());
        }
        total_clips += tc;
        total_uses += tn;
        // The ledger may hold cards that are not loaded now. They get 0 here and a line with
        // totals only, as limits and switches are known from the card record alone.
        const int num = uid_idx.value(qs(it.key()), 0);
        QString line = QStringLiteral("  %1  轨道 %2 条 · 有记录 %3 条 · 次数合计 %4")
                           .arg(num ? QStringLiteral("卡片 #%1").arg(num) : QStringLiteral("卡片（未在界面加载）"))
                           .arg(tracks.size())
                           .arg(tc)
                           .arg(tn);
        if (num) {
            const Json& card = *cards[std::size_t(num - 1)];
            const Json& ct = member_of(card, "tracks");
            QHash<QString, long long> limits;
            int en = 0;
            if (json_truthy(ct)) {
                if (!ct.is_array())
                    throw ValueError("tracks is no list");
                for (const Json& t : ct) {
                    if (!t.is_object())
                        continue;
                    // Limits are keyed by the text form of the track id, because the ledger's
                    // track keys, looked up below, are text as well.
                    limits.insert(mix::id_text(member_of(t, "tid")), whole(member_of(t, "use"), "use"));
                    const auto e = t.find("enabled");
                    if (e == t.end() || json_truthy(*e))
                        ++en;
                }
            }
            int full = 0;
            for (auto t = tracks.begin(); t != tracks.end(); ++t) {
                const long long lim = limits.value(qs(t.key()), 0);
                const Json& clips = t.value();
                // A track without a positive limit, or one the card does not list, cannot be at
                // its cap and is passed over.
                if (lim <= 0 || !json_truthy(clips))
                    continue;
                // A track is at its cap when no recorded clip is below the limit. With a limit of
                // 3, clips used 3 and 4 times count as full, while 3 and 2 do not, and the loop
                // stops at the 2.
                bool at_cap = true;
                for (auto c = clips.begin(); c != clips.end(); ++c)
                    if (uses_of(c.value()) < lim) {
                        at_cap = false;
                        break;
                    }
                if (at_cap)
                    ++full;
            }
            line += QStringLiteral(" · 启用轨道 %1 条 · 已到上限 %2 条").arg(en).arg(full);
        }
        r.A(line);
    }
    r.A(QStringLiteral("  合计：%1 张卡有记录 · %2 条素材记录 · 累计使用 %3 次")
            .arg(scopes.size())
            .arg(total_clips)
            .arg(total_uses));
    r.A(QString());
}

// ---- section 二 ----

// One card's round keys: the key its worker records (source folder, product,
// mode and card identity) and the older key of source folder and product.
struct CardKeys {
    // Tried first when the round state is looked up.
    QString scoped;
    // Made with an empty uid and mode, so cards with the same source folder and product share it.
    QString plain;
};

// A stored round number as the records spell it: none when it is missing,
// null or does not convert.
std::optional<long long> round_of(const Json& v)
{
    if (v.is_null())
        return std::nullopt;
    return int_of(v);
}

// Attributes records to the loaded cards by round key or output folder, counts them per folder and
// round, then lists each card's round state. The folder labels given while reading the records are
// used again for the round state, so the records must come first.
void section_combos(Report& r, const std::optional<ComboStores>& me, const std::vector<RecordCopy>& cards,
                    const QString& base)
{
    const int days = _MAX_COMBO_DAYS;
    r.A(QStringLiteral("二、组合记录（只看最近 %1 天与当前相关产出目录）").arg(days));
    r.A(RULE_DASH);

    // Round keys to card numbers, in the order first met (a key that several
    // cards share ends with the last of them).
    std::vector<QString> key_order;
    // QHash keeps no order, so key_order holds the sequence for the round lines below.
    QHash<QString, int> keys;
    std::vector<CardKeys> card_keys(cards.size());
    QStringList roots;
    auto put_key = [&](const QString& k, int num) {
        if (k.isEmpty())
            return;
        if (!keys.contains(k))
            key_order.push_back(k);
        keys.insert(k, num);
    };
    if (me) {
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const Json& c = *cards[i];
            const QString src = text_of(member_of(c, "src_dir"));
            const QString product = text_of(member_of(c, "product"));
            CardKeys ck;
            // The two keys are made separately, so a failure in one leaves it empty without losing
            // the other; put_key drops empty keys.
            quietly([&] { ck.scoped = me->round_key_of(src, product, text_of(member_of(c, "uid")), text_of(member_of(c, "dedup_mode"))); });
            quietly([&] { ck.plain = me->round_key_of(src, product, QString(), QString()); });
            put_key(ck.scoped, int(i) + 1);
            put_key(ck.plain, int(i) + 1);
            card_keys[i] = ck;
            const QString out = text_of(member_of(c, "out_dir"));
            // Kept as normalised keys because key_within compares text.
            if (!out.isEmpty())
                roots << _diag_norm_dir(out);
        }
    }

    const QStringList files = _diag_combo_files(base, days);
    // This name lacks the "_" that the day files' prefix ends in, so _diag_combo_files never
    // returns it; it is only mentioned.
    if (QFileInfo::exists(QDir(base).filePath(QStringLiteral("mix_combos.json"))))
        r.A(QStringLiteral("  （发现旧版 mix_combos.json：已停用，不计入下面的统计）"));

    // Folder text to label, numbered in the order first met. It is declared outside the branch
    // because the round state below reads it too.
    QHash<QString, QString> dir_lbl;
    if (files.isEmpty()) {
        r.A(QStringLiteral("  最近 %1 天没有组合记录文件 ⇒ 无法判断（可能还没跑过，或记录被清理过）").arg(days));
    } else {
        long long n_all = 0, n_hit = 0, n_other = 0, n_nodir = 0;
        std::map<int, std::map<long long, long long>> per_dir;  // label number -> round -> records
        // Records repeat the same folders, so each folder text is normalised and compared with the
        // roots only once.
        QHash<QString, bool> dir_within;  // folder text -> attributed by folder
        for (const QString& path : files) {
            // A file that vanished or fails to read: its rest is left out.
            quietly([&] {
                QFile f(path);
                if (!platform::open_outside(f))
                    return;
                LineReader lr(f);
                QByteArray raw;
                bool ended = false;
                while (lr.next(raw, ended)) {
                    // The raw line is parsed as it stands first; decoding and stripping are left
                    // for lines where that fails.
                    std::optional<Json> rec = json_parse(raw);
                    if (!rec) {
                        // Undecodable bytes or Unicode blanks around the record.
                        const QString t = textform::strip(decode_utf8(raw));
                        if (t.isEmpty())
                            continue;
                        rec = json_parse(t.toUtf8());
                    }
                    // Lines that give no map are left out before counting, so the total covers
                    // usable records only.
                    if (!rec || !rec->is_object())
                        continue;
                    ++n_all;
                    const QString d = text_of(member_of(*rec, "d"));
                    const QString k = text_of(member_of(*rec, "k"));
                    // 0 stands for a missing or unreadable round and is printed as "not recorded"
                    // further down.
                    const long long round = round_of(member_of(*rec, "r")).value_or(0);
                    // A known key settles the matter, and the folder is looked at only without
                    // one. With the root "/out/a", a record with an unknown key in "/out/a/day1"
                    // still counts as related, and one in "/out/ab" does not.
                    bool hit = !k.isEmpty() && keys.contains(k);
                    if (!hit && !d.isEmpty()) {
                        auto w = dir_within.find(d);
                        if (w == dir_within.end()) {
                            const QString nd = _diag_norm_dir(d);
                            bool in = false;
                            for (const QString& root : roots)
                                if (key_within(nd, root)) {
                                    in = true;
                                    break;
                                }
                            w = dir_within.insert(d, in);
                        }
                        hit = w.value();
                    }
                    if (!hit) {
                        // An unmatched record with a folder belongs elsewhere; one without a
                        // folder cannot be attributed.
                        ++(d.isEmpty() ? n_nodir : n_other);
                        continue;
                    }
                    ++n_hit;
                    // A record matched by key but without a folder has no label to go under, so
                    // the per-folder counts can add up to less than n_hit.
                    if (d.isEmpty())
                        continue;
                    auto lbl = dir_lbl.find(d);
                    if (lbl == dir_lbl.end())
                        lbl = dir_lbl.insert(d, QStringLiteral("输出目录#%1").arg(dir_lbl.size() + 1));
                    // The label's number is read back from the text after "#", so "输出目录#12" goes
                    // under 12. Numeric keys make the map list 2 before 10.
                    ++per_dir[lbl.value().mid(lbl.value().lastIndexOf('#') + 1).toInt()][round];
                }
            });
        }
        r.A(QStringLiteral("  读取：最近 %1 天 %2 个记录文件 · 共 %3 条").arg(days).arg(files.size()).arg(n_all));
        r.A(QStringLiteral("  当前相关：%1 条（按卡片的素材键 / 产出目录归属）").arg(n_hit));
        if (n_other > 0)
            r.A(QStringLiteral("  其它目录/其它卡：%1 条（不展开）").arg(n_other));
        if (n_nodir > 0)
            r.A(QStringLiteral("  无法归属：%1 条（旧记录没有产出目录/素材键）⇒ 无法判断归属").arg(n_nodir));
        if (!per_dir.empty()) {
            r.A(QStringLiteral("  近 14 天有记录的成功产出（按当前相关目录 + 轮次）："));
            for (const auto& [num, rounds] : per_dir) {
                QStringList parts;
                for (const auto& [round, n] : rounds)
                    parts << (round == 0 ? QStringLiteral("轮次未记录 %1 条").arg(n)
                                         : QStringLiteral("第 %1 轮 %2 条").arg(round).arg(n));
                r.A(QStringLiteral("    输出目录#%1  %2").arg(num).arg(parts.join(QStringLiteral("、"))));
            }
        } else {
            r.A(QStringLiteral("  近 14 天有记录的成功产出：无法判断（当前相关目录里没有带目录信息的记录）"));
        }
        // Without roots and keys no record can match, so this line explains a related count of 0.
        if (roots.isEmpty() && keys.isEmpty())
            r.A(QStringLiteral("  ⚠ 取不到卡片的产出目录/素材目录 ⇒ 只能按记录里的素材键归属"));
    }

    // Round state: one line per card, from the space its worker uses (the
    // scoped key), else from its older space.
    Json st = Json::object();
    // A failed load or a missing "spaces" map leaves `st` empty, and the round lines are then left
    // out.
    if (me) {
        quietly([&] {
            const Json all = me->rounds_load();
            const Json& sp = member_of(all, "spaces");
            if (sp.is_object())
                st = sp;
        });
    }
    if (!st.empty() && !keys.isEmpty()) {
        QStringList lines;
        QSet<int> done;
        // Each card is listed once, at the first key that leads to it. If cards 1 and 2 share only
        // the plain key, the order is scoped 1, plain, scoped 2; the plain key now points to card
        // 2, so card 1 is listed first and card 2 next.
        for (const QString& key : key_order) {
            const int num = keys.value(key);
            if (done.contains(num))
                continue;
            done.insert(num);
            // The card's own pair of keys is used, not the key that led here, so the scoped space
            // wins even when the plain key came first.
            const CardKeys& ck = card_keys[std::size_t(num - 1)];
            const Json* space = nullptr;
            for (const QString& k : {ck.scoped, ck.plain}) {
                if (k.isEmpty())
                    continue;
                const auto it = st.find(u8(k));
                if (it != st.end() && it->is_object()) {
                    // Points into `st`, which must stay unchanged while the lines are built.
                    space = &*it;
                    break;
                }
            }
            if (!space)
                continue;
            const Json& rv = member_of(*space, "round");
            // A space without a round value counts as round 1, whereas a value that is there but
            // no whole number throws.
            long long round = 1;
            if (json_truthy(rv)) {
                const auto n = int_of(rv);
                if (!n)
                    throw ValueError("round of a space is no whole number: " + json_dump(rv));
                round = *n;
            }
            QString line = QStringLiteral("    卡片 #%1  当前第 %2 轮").arg(num).arg(round);
            const QString last = text_of(member_of(*space, "last_dir"));
            // The folder is shown by the label its records got above. If no related record had
            // exactly this folder text, a fixed masked note stands in, so the path is not printed.
            if (!last.isEmpty())
                line += QStringLiteral(" · 上次产出目录 %1").arg(dir_lbl.value(last, QStringLiteral("（已脱敏）")));
            lines << line;
        }
        if (!lines.isEmpty()) {
            r.A(QStringLiteral("  轮次状态："));
            for (const QString& l : lines)
                r.A(l);
        }
    }
    r.A(QString());
}

// ---- section 三 ----

void section_logs(Report& r, const std::optional<DiagSnapshot>& snap, const QString& base)
{
    r.A(QStringLiteral("三、最近一次结论（从运行日志摘录，已抹去路径与文件名）"));
    r.A(RULE_DASH);
    // Stays empty without a snapshot or when building the scrubber fails. Names could then not be
    // removed, so matching log lines are announced but not quoted.
    std::optional<NameScrubber> ns;
    if (snap)
        quietly([&] { ns = _build_name_scrubber(snap); });
    // The lines are read once here and searched again for each reason. The order matters too: the
    // first log with a match wins, so an engine line is used only when the interface log has none.
    const std::pair<QString, QStringList> cache[] = {
        // The log this user wrote beside ovx_ui.log while that was not theirs comes after it.
        {QStringLiteral("界面日志"), _diag_log_lines(QDir(base).filePath(QStringLiteral("ovx_ui.log"))) +
                                        _diag_log_lines(QDir(base).filePath(ui_log_own_name()))},
        {QStringLiteral("引擎日志"), _diag_log_lines(QDir(base).filePath(QStringLiteral("ovx_engine.log")))},
    };
    for (const DiagReason& reason : _DIAG_REASONS()) {
        std::optional<std::pair<QString, QString>> hit;
        for (const auto& [label, lines] : cache) {
            // Runs from the end, so the last matching line of a log is the one reported; `!hit`
            // ends the search at that line.
            for (qsizetype i = lines.size() - 1; i >= 0 && !hit; --i) {
                const QString t = textform::strip(lines[i]);
                if (t.isEmpty())
                    continue;
                for (const QString& kw : reason.keywords)
                    if (t.contains(kw)) {
                        hit = std::make_pair(label, t);
                        break;
                    }
            }
            if (hit)
                break;
        }
        if (!hit) {
            r.A(QStringLiteral("  %1：无法判断（日志里没有这类记录）").arg(reason.label));
            continue;
        }
        r.A(QStringLiteral("  %1：").arg(reason.label));
        if (ns)
            // Names first: a path cut at a blank would keep the rest of a
            // name that holds one.
            r.A(QStringLiteral("    [%1] %2").arg(hit->first, _diag_strip_names((*ns)(hit->second))));
        else
            r.A(QStringLiteral("    （未取得卡片信息，日志原文不在此展示，避免带出产品名；详见「日志_UI.txt」）"));
    }
    r.A(QString());
}

}  // namespace

// Without stores the report still goes through: section one finds no records, section two has no
// keys or roots to match by, and the log section does not depend on them.
QString _combos_text(const std::optional<DiagSnapshot>& snap)
{
    Report r;
    r.A(RULE_EQ);
    r.A(QStringLiteral("组合与已用记录（判断\"素材够不够出这么多条\"）"));
    r.A(RULE_EQ);
    r.A(QString());
    r.A(QStringLiteral("说明：本段只给数量和结论，**不列素材文件名 / 目录路径 / 产品名**。"));
    r.A(QStringLiteral("      数据来源：程序目录下的次数账本、组合记录、运行日志（只读）。"));
    r.A(QStringLiteral("      不做排列重算，也不扫全部历史：组合只看最近 %1 天。").arg(_MAX_COMBO_DAYS));
    r.A(QString());
    std::optional<ComboStores> me;
    try {
        // Building the stores is the only step guarded here. A failure leaves `me` empty, which
        // the sections test before each use.
        const auto& seam = combo_stores_seam();
        me = seam ? seam() : program_stores();
    } catch (const std::exception& e) {
        r.A(QStringLiteral("（无法读取账本模块：%1）").arg(QString::fromUtf8(e.what())));
        r.A(QString());
    }
    // One list serves sections one and two, so "#2" means the same card in both.
    const std::vector<RecordCopy> cards = _diag_card_data(snap);
    const QString base = base_dir();
    section_uses(r, me, cards);
    section_combos(r, me, cards, base);
    section_logs(r, snap, base);
    return r.L.join('\n');
}

}  // namespace ovx::diag
