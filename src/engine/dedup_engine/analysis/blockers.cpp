/*
 * Turns a list of probe records into short texts that say why the clips cannot be joined by stream
 * copy. Each record that is a map is first reduced to a signature, and the signatures are compared
 * field by field; further checks then read the records themselves for frame rate, interlacing,
 * edits, tails and bit rate. Records and signatures share one index, and the position stored
 * beside each record leads back to its path. The texts come out in the fixed order of the checks,
 * and an empty list means that no check found anything.
 */
#include "engine/dedup_engine/analysis/blockers.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/signature.h"
#include "engine/model/probe.h"
#include "engine/normalize/fps_target.h"
#include "engine/normalize/footage_words.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ovx::dedup {

namespace {

// Clip lists inside a text show the first three entries only.
QString first_three(const QStringList& items, const QString& sep)
{
    return items.mid(0, 3).join(sep);
}

// The index counts from 0 over the full probe list, so without a path index 2 reads "#3". A path
// list shorter than the probe list is allowed: clips past its end fall back to the number.
QString clip_label(const QStringList& paths, int original_index)
{
    if (!paths.isEmpty() && original_index < paths.size())
        return base_name(paths[original_index]);
    return QStringLiteral("#%1").arg(original_index + 1);
}

// Needs only equality, not an order or a hash, and keeps the values in the order first seen.
std::vector<Json> distinct(const std::vector<Json>& values)
{
    std::vector<Json> out;
    for (const Json& v : values)
        if (std::find(out.begin(), out.end(), v) == out.end())
            out.push_back(v);
    return out;
}

// Code-point order of texts is the byte order of their UTF-8 forms.
bool by_text(const Json& a, const Json& b)
{
    return u8(str_of(a)) < u8(str_of(b));
}

// Element by element; numbers by value, texts by code point.
bool tuple_less(const Json& a, const Json& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Json& x = a[i];
        const Json& y = b[i];
        if (x == y)
            continue;
        if (x.is_number() && y.is_number())
            return x.get<double>() < y.get<double>();
        if (x.is_string() && y.is_string())
            return x.get_ref<const std::string&>() < y.get_ref<const std::string&>();
        // Elements of different kinds, such as null against a text, fall back to Json's own order,
        // so the sort still gets a consistent answer.
        return x < y;
    }
    // When all shared elements are equal, the shorter list goes first.
    return a.size() < b.size();
}

QString general_value(const Json& v)
{
    const QString t = str_of(v);
    // 30 code points stay whole; 31 become 27 plus three dots, so a shown value is never longer
    // than 30.
    return textform::cp_len(t) > 30 ? textform::cp_left(t, 27) + QStringLiteral("...") : t;
}

}  // namespace

QStringList join_blockers(const Json& probes, double target_fps, long long min_bitrate, const QStringList& paths)
{
    // Kept records with their position in `probes`, so a label names the
    // right clip even when some entries were skipped.
    std::vector<std::pair<int, const Json*>> kept;
    if (probes.is_array()) {
        int i = 0;
        for (const Json& p : probes) {
            // The pointers lead into the caller's `probes`, which must stay unchanged during the
            // call. For [null, A, B] the kept pairs are (1, A) and (2, B).
            if (p.is_object())
                kept.emplace_back(i, &p);
            ++i;
        }
    }
    if (kept.empty())
        return {};

    std::vector<ClipSignature> sigs;
    sigs.reserve(kept.size());
    for (const auto& k : kept)
        sigs.push_back(clip_signature(*k.second));
    auto name = [&](std::size_t j) { return clip_label(paths, kept[j].first); };

    QStringList out;

    QStringList no_avcc;
    // Checked apart from the comparison below: when the digest at position 10 is empty for every
    // clip, the clips agree on it and the comparison would report nothing.
    for (std::size_t j = 0; j < sigs.size(); ++j)
        if (is_empty(sigs[j][10]))
            no_avcc << name(j);
    if (!no_avcc.isEmpty())
        out << QStringLiteral("avcc 读不出 %1").arg(first_three(no_avcc, QStringLiteral("、")));

    // A field gives a text only when the clips disagree on it, so one clip alone never gets past
    // the size test in this loop.
    for (const SigField& f : COPY_FIELDS) {
        std::vector<Json> at;
        at.reserve(sigs.size());
        for (const ClipSignature& s : sigs)
            at.push_back(s[f.pos]);
        std::vector<Json> vals = distinct(at);
        if (vals.size() <= 1)
            continue;
        const QString key = QString::fromLatin1(f.key);
        if (key == u"avcc") {
            out << QStringLiteral("avcc %1种").arg(vals.size());
        } else if (key == u"rot") {
            // One turn holds for a whole copy-joined output: the clips that
            // differ from the first are named in the page's words.
            QStringList turned;
            for (std::size_t j = 0; j < sigs.size(); ++j)
                if (sigs[j][f.pos] != sigs[0][f.pos]) {
                    // A clip that differs from the first may itself be unturned: with turns 90 and
                    // 0 the second clip is named, and the fallback words give it a text where
                    // there are no rotation words.
                    const QString w = normalize::rotation_words(sigs[j][f.pos].get<long long>());
                    turned << QStringLiteral("%1 %2").arg(name(j), w.isEmpty() ? QStringLiteral("旋转标记（0°）") : w);
                }
            out << QStringLiteral("rot %1").arg(first_three(turned, QStringLiteral("、")));
        } else if (key == u"size") {
            // Sorted so that the text does not depend on the join order, and by number: 720x1280
            // comes before 1080x1920, which a text order would reverse.
            std::sort(vals.begin(), vals.end(), tuple_less);
            QStringList parts;
            for (const Json& v : vals)
                parts << QStringLiteral("%1x%2").arg(str_of(v[0]), str_of(v[1]));
            out << QStringLiteral("size %1").arg(parts.join(QLatin1Char('/')));
        } else if (key == u"audio") {
            std::sort(vals.begin(), vals.end(), tuple_less);
            QStringList parts;
            for (const Json& v : vals)
                parts << QStringLiteral("%1·%2·%3ch").arg(str_of(v[0]), str_of(v[1]), str_of(v[2]));
            out << QStringLiteral("audio %1").arg(parts.join(QLatin1Char('/')));
        } else if (key == u"dur") {
            // The signature keeps only the OK or BAD verdict, so the two lengths come from the
            // probe records. The 0.2 limit must stay the same as in clip_signature; then exactly
            // the BAD clips are listed, and at least one exists because the verdicts differ.
            QStringList bad;
            for (std::size_t j = 0; j < kept.size(); ++j) {
                const model::ProbeView v(*kept[j].second);
                if (v.dur_gap() > 0.2)
                    bad << QStringLiteral("%1 容器%2/视频%3")
                               .arg(name(j), textform::fixed(v.covered_whole(), 1), textform::fixed(v.picture_own(), 1));
            }
            out << QStringLiteral("dur %1").arg(first_three(bad, QStringLiteral("；")));
        } else {
            // Here the values may be null, texts or numbers, so they are ordered by the text they
            // are shown as. Rates of 30 and 25 give "fps 25.00/30.00".
            std::stable_sort(vals.begin(), vals.end(), by_text);
            QStringList parts;
            for (const Json& v : vals)
                parts << general_value(v);
            out << QStringLiteral("%1 %2").arg(key, parts.join(QLatin1Char('/')));
        }
    }

    if (target_fps != 0.0) {
        QStringList off;
        for (std::size_t j = 0; j < kept.size(); ++j) {
            const Json& p = *kept[j].second;
            const Json& fps = member(p, "fps");
            const Json& avg = member(p, "avg_fps");
            // The average rate is what gets judged and shown; the nominal rate stands in only when
            // no average is held.
            const Json& avg_or_fps = !is_empty(avg) ? avg : fps;
            if (normalize::fps_blocked(fps, avg_or_fps, target_fps))
                off << QStringLiteral("%1 %2").arg(name(j), textform::fixed(require_num_or0(avg_or_fps, "avg_fps"), 2));
        }
        if (!off.isEmpty())
            out << QStringLiteral("fps 目标%1 · %2").arg(textform::fixed(target_fps, 0), first_three(off, QStringLiteral("、")));
    }

    QStringList vfr;
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const Json& p = *kept[j].second;
        const double a = require_num_or0(member(p, "avg_fps"), "avg_fps");
        const double r = require_num_or0(member(p, "fps"), "fps");
        // An average of 0 means unknown and is passed over. A nominal 30 with an average of 29.97
        // differs by 0.03 and passes; an average of 28.5 is listed as "30.00/28.50".
        if (a > 0 && std::fabs(a - r) > 0.1)
            vfr << QStringLiteral("%1 %2/%3").arg(name(j), textform::fixed(r, 2), textform::fixed(a, 2));
    }
    if (!vfr.isEmpty())
        out << QStringLiteral("vfr %1").arg(first_three(vfr, QStringLiteral("、")));

    QStringList inter;
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const Json& fo = member(*kept[j].second, "field_order");
        const QString t = (is_empty(fo) ? QString() : str_of(fo)).toLower();
        // Unlike the field comparison above, this also reports clips that all share the same
        // interlaced order. The test ignores letter case, while the text shows the value as the
        // record holds it.
        if (!t.isEmpty() && t != u"progressive" && t != u"unknown")
            inter << QStringLiteral("%1 %2").arg(name(j), str_of(fo));
    }
    if (!inter.isEmpty())
        out << QStringLiteral("interlace %1").arg(first_three(inter, QStringLiteral("、")));

    // A clip trimmed without re-encoding keeps frames or sound it does not
    // play: a copy join would play them.
    QStringList cut;
    for (std::size_t j = 0; j < kept.size(); ++j)
        if (!normalize::cut_words(*kept[j].second).isEmpty())
            cut << name(j);
    if (!cut.isEmpty())
        out << QStringLiteral("edit %1 %2").arg(normalize::EDIT_CUT_LABEL, first_three(cut, QStringLiteral("、")));

    // A sound that ends apart from its picture: the joined output's tracks
    // would end apart too, and its check refuses it.
    QStringList tail;
    for (std::size_t j = 0; j < kept.size(); ++j)
        if (normalize::cut_words(*kept[j].second).isEmpty())
            if (const QString w = normalize::tail_words_of_probe(*kept[j].second); !w.isEmpty())
                tail << QStringLiteral("%1 %2").arg(name(j), w);
    if (!tail.isEmpty())
        out << QStringLiteral("tail %1").arg(first_three(tail, QStringLiteral("、")));

    if (min_bitrate != 0) {
        QStringList low;
        for (std::size_t j = 0; j < kept.size(); ++j) {
            const double br = require_num_or0(member(*kept[j].second, "bit_rate"), "bit_rate");
            // A rate of 0 means unknown and is not called low. The shown value is cut, not
            // rounded: with a minimum of 1500000, a rate of 1499999 reads "1499k" and so stays
            // visibly below "1500k".
            if (br > 0 && br < double(min_bitrate))
                low << QStringLiteral("%1 %2k").arg(name(j), QString::number(static_cast<long long>(std::trunc(br / 1000))));
        }
        if (!low.isEmpty())
            out << QStringLiteral("lowbr %1k %2")
                       .arg(QString::number(min_bitrate / 1000), first_three(low, QStringLiteral("、")));
    }
    return out;
}

}  // namespace ovx::dedup
