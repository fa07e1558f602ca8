// "配置摘要.txt": each built card editor by its number in card_widgets, with
// its switch, mode, target, tracks, groups, lead tracks, takes and whether
// its folders are set; no path and no product name.
#include "modules/diag/sections/sections.h"

#include "common/values.h"

#include <QStringList>

#include <set>
#include <stdexcept>

namespace ovx::diag {

namespace {

// Kept as UTF-8 bytes and decoded with fromUtf8 where it is printed.
const char* const NO_WINDOW = "（取不到主窗口引用，本段略）";

// A record value as an integer: false-like values give `fallback`; an integer
// as it is, a real cut toward zero, a text of a whole number; else ValueError.
long long int_reading(const Json& v, const char* what, long long fallback)
{
    // This test comes first, so a missing key, which key_of hands over as null, takes the fallback
    // and never reaches the throw.
    if (!json_truthy(v))
        return fallback;
    if (const auto n = int_of(v))
        return *n;
    throw ValueError(std::string("invalid literal for int() with base 10: ") + what + " " + json_dump(v));
}

// Returns a reference, so a missing key needs an object that outlives the call: the static null.
// `present` tells a missing key from a key stored as null, which both read as null.
const Json& key_of(const Json& obj, const char* key, bool& present)
{
    static const Json null;
    const auto it = obj.find(key);
    present = it != obj.end();
    return present ? *it : null;
}

// Only a missing key prints "?"; a key that is there, even with null, goes through str_of.
QString printed(const Json& obj, const char* key)
{
    bool present = false;
    const Json& v = key_of(obj, key, present);
    return present ? str_of(v) : QStringLiteral("?");
}

// The numbers keep the order of the list: 1 and 3 give "1、3".
QString joined(const QList<long long>& l)
{
    QStringList s;
    for (long long v : l)
        s << QString::number(v);
    return s.join(QStringLiteral("、"));
}

// Writes one editor's block to `out`, or throws with the reason, which _cards_text turns into a
// line for that card. The checks run from the editor to its record to its tracks, as each later
// step reads what the earlier one has confirmed.
void card_block(QStringList& out, int k, const EditorSnap& e)
{
    if (!e.params_error.isEmpty())
        throw std::runtime_error(e.params_error.toStdString());
    if (!e.record || !e.record->is_object())
        throw std::runtime_error("card editor has no record");
    // `enabled` is dereferenced for the heading below, so an editor without a switch value must
    // leave here.
    if (!e.enabled)
        throw std::runtime_error(e.gone.toStdString());
    const Json& rec = *e.record;
    bool present = false;
    const Json& tv = key_of(rec, "tracks", present);
    if (json_truthy(tv) && !tv.is_array())
        throw std::runtime_error("tracks is not a list");
    // A false-like "tracks" becomes an empty list, so the card still gets its block, with 0 tracks
    // and no group, lead or take lines.
    const Json tracks = json_truthy(tv) ? tv : Json::array();
    int enabled = 0;
    std::set<long long> groups;
    QList<long long> leads;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Json& t = tracks[i];
        if (!t.is_object())
            throw std::runtime_error("track is not a map");
        bool has = false;
        // A track is off only when "enabled" is there and false-like. Tracks with true, no key and
        // false count as 2 enabled out of 3.
        const Json& en = key_of(t, "enabled", has);
        if (!has || json_truthy(en))
            ++enabled;
        // Groups of 0 and below are not listed. The set drops repeats and sorts, so tracks in
        // groups 3, 0, 1 and 3 print "1、3".
        const long long g = int_reading(key_of(t, "group", has), "group", 0);
        if (g > 0)
            groups.insert(g);
        // Lead tracks go by their place in the whole list, counted from 1, with switched-off
        // tracks counted too.
        if (json_truthy(key_of(t, "lead", has)))
            leads << (long long)(i) + 1;
    }
    out << QStringLiteral("#%1  [%2]").arg(k).arg(*e.enabled ? QStringLiteral("启用") : QStringLiteral("关闭"));
    out << QStringLiteral("    模式        %1").arg(printed(rec, "dedup_mode"));
    out << QStringLiteral("    目标条数    %1").arg(printed(rec, "count"));
    out << QStringLiteral("    轨道        %1 条（启用 %2）").arg(tracks.size()).arg(enabled);
    if (!groups.empty())
        out << QStringLiteral("    组          %1").arg(joined(QList<long long>(groups.begin(), groups.end())));
    if (!leads.isEmpty())
        out << QStringLiteral("    开头候选    轨 %1").arg(joined(leads));
    // Takes are listed for enabled tracks only, so a value's place in the line is not the track's
    // number: takes 2, 5 (off) and 3 print "2、3".
    QList<long long> takes;
    for (const Json& t : tracks) {
        bool has = false;
        const Json& en = key_of(t, "enabled", has);
        if (has && !json_truthy(en))
            continue;
        takes << int_reading(key_of(t, "take", has), "take", 1);
    }
    if (!takes.isEmpty())
        out << QStringLiteral("    各轨「拿」   %1").arg(joined(takes));
    // Reports only whether the folder value is filled in; the path itself must not reach the text.
    auto set_mark = [&](const char* key) {
        bool has = false;
        return json_truthy(key_of(rec, key, has)) ? QStringLiteral("已设置") : QStringLiteral("**未设置**");
    };
    out << QStringLiteral("    素材目录     %1").arg(set_mark("src_dir"));
    out << QStringLiteral("    产出目录     %1").arg(set_mark("out_dir"));
    out << QString();
}

}  // namespace

QString _cards_text(const std::optional<DiagSnapshot>& snap)
{
    const QString rule(60, '=');
    QStringList out{rule, QStringLiteral("卡片配置摘要（不含路径与产品名）"), rule, QString()};
    if (!snap || !snap->has_card_widgets) {
        out << QString::fromUtf8(NO_WINDOW);
        return out.join('\n');
    }
    const std::vector<EditorSnap>& editors = snap->editors;
    int on = 0;
    // The total line needs every switch, so this pass runs before any block is written. One editor
    // without a switch value ends the whole section with its reason.
    for (const EditorSnap& e : editors) {
        if (!e.enabled) {
            out << QStringLiteral("（本段生成失败：%1）").arg(e.gone);
            return out.join('\n');
        }
        on += *e.enabled ? 1 : 0;
    }
    out << QStringLiteral("卡片总数：%1（启用 %2）").arg(editors.size()).arg(on) << QString();
    int k = 0;
    for (const EditorSnap& e : editors) {
        ++k;
        // Failures are caught card by card, so one unreadable card does not cost the others their
        // blocks. `k` has already moved on, which keeps the numbers in step with the editors'
        // places.
        try {
            card_block(out, k, e);
        } catch (const std::exception& x) {
            out << QStringLiteral("#%1  （读配置失败：%2）").arg(k).arg(QString::fromUtf8(x.what())) << QString();
        }
    }
    return out.join('\n');
}

}  // namespace ovx::diag
