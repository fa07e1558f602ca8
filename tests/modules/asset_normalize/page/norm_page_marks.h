#pragma once
// The marked footage tables' common steps: the card's standard clip with a
// flash and a beep every second and a frame clock, the re-encoding roads a
// card takes, and an output held against the clip as it played.
#include "norm_page_table.h"

#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/normalize/standard.h"
#include "support/av_marks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <utility>
#include <vector>

namespace ovx::test {

inline constexpr double kEverySecond = 1.0;  // a flash and a beep every second, from 0.5 s on
inline constexpr double kTableFrame = 1.0 / 30.0;

// The card's standard with a mark every second and a key frame every `gop`
// frames (2 s: where the segment muxer cuts).
inline ClipSpec marked_table_clip(double seconds, int gop = 60)
{
    ClipSpec s = table_clip(seconds, "main");
    s.marks_every = kEverySecond;
    s.frame_clock = true;
    s.gop = gop;
    return s;
}

// A card's road and how it scales time (see the sync table of the worker).
struct CardRoad {
    const char* label;
    const char* mode;
    bool compress;
    double rate;  // the final set's fixed rate; 0: none
    int drop_step;
    bool music;
    double scale;
    int drop_frames;
    double rate_or_1() const { return rate > 0 ? rate : 1.0; }
};

// The worker's options for one batch on `road` (music from `music_dir` when it asks for it).
inline mix::MixWorkerOptions road_run(const CardRoad& road, const char* uid, const char* tag, const QString& src,
                                      const QString& music_dir = {})
{
    mix::MixWorkerOptions wo = table_run(uid, tag, src, road.compress);
    wo.dedup_mode = road.mode;
    if (road.rate > 0)
        wo.dedup_params = Json{{"final", dedup::build_params({{"rate_min", road.rate},
                                                              {"rate_max", road.rate},
                                                              {"min_step", road.drop_step},
                                                              {"max_step", road.drop_step},
                                                              {"encoder", "libx264"}})}};
    if (road.music)
        wo.bgm = Json{{"dir", u8(music_dir)}, {"volume", 0.15}, {"fade", 0.5}};
    return wo;
}

inline QString marks_text(const AvMarks& m)
{
    QStringList lags;
    for (const MarkOffset& o : mark_offsets(m, kEverySecond))
        lags << QString::number(o.lag * 1000.0, 'f', 0);
    return QStringLiteral("%1 s (picture %2 s), lag ms %3")
        .arg(m.length(), 0, 'f', 3)
        .arg(m.picture_end, 0, 'f', 3)
        .arg(lags.join('/'));
}

// An output of a copy join or a product of the page against its clip as it
// played: as long (within a frame and the sound coder's closing frame), each
// flash against its beep within a frame, nothing standing that the clip does
// not hold still. What it published, for the table.
inline QString expect_plays_as(const QString& out, const AvMarks& clip, int clip_standing)
{
    const std::optional<AvMarks> got = measure_marks(out);
    if (!got) {
        ADD_FAILURE() << out.toStdString() << " cannot be measured";
        return {};
    }
    EXPECT_NEAR(got->length(), clip.length(), kTableFrame + 1024.0 / 44100);
    const std::vector<MarkOffset> lags = mark_offsets(*got, kEverySecond);
    const std::vector<MarkOffset> want = mark_offsets(clip, kEverySecond);
    EXPECT_EQ(lags.size(), want.size()) << marks_text(*got).toStdString();
    for (std::size_t i = 0; i < std::min(lags.size(), want.size()); ++i)
        EXPECT_NEAR(lags[i].lag, want[i].lag, kTableFrame + 0.001) << "mark " << i;
    const int standing = standing_frames(out);
    EXPECT_LE(standing, clip_standing + 1) << "frames shown standing";
    return marks_text(*got) + QStringLiteral(", %1 standing").arg(standing);
}

// An output of a re-encoding road against its clip: in step as the road
// scales time, and no more frames standing than the clip holds still and the
// road's slower play repeats. What it published, for the table.
inline QString expect_road_plays(const QString& out, const CardRoad& road, const AvMarks& clip, int clip_standing)
{
    const std::optional<AvMarks> got = measure_marks(out);
    if (!got) {
        ADD_FAILURE() << out.toStdString() << " cannot be measured";
        return {};
    }
    // A sound that leads its picture by less than a frame (a coder's
    // priming the container keeps) has the road start a frame before the
    // picture: up to that frame more.
    expect_in_step(*got, {clip}, road.scale, road.drop_frames, kEverySecond, kTableFrame);
    const int standing = standing_frames(out);
    const double stretched = std::max(0.0, 1.0 - 1.0 / road.rate_or_1());
    EXPECT_LE(standing, std::ceil(clip_standing * road.rate_or_1() + got->picture_end * 30.0 * stretched) + 1)
        << "frames shown standing";
    return marks_text(*got) + QStringLiteral(", %1 standing").arg(standing);
}

// One clip of a marked table, as it played and what each road published.
struct MarkedRow {
    QString what, name;
    bool whole = true;  // false: it holds less than it states (no road may make anything of it)
    AvMarks clip = {};
    int standing = 0;
    QByteArray before = {};
    std::map<QString, QString> seen = {};  // road -> what it published
};

// The row an output of a table's card was made of (named after its clip).
inline MarkedRow& row_of_output(std::vector<MarkedRow>& rows, const QString& out)
{
    const QString stem = QFileInfo(out).fileName().chopped(QStringLiteral("_out.mp4").size());
    for (MarkedRow& r : rows)
        if (QFileInfo(r.name).completeBaseName() == stem)
            return r;
    ADD_FAILURE() << "no row for " << out.toStdString();
    return rows.front();
}

// The page's products of the card's target, 3 s and 6 s, their fingerprint
// the target's products' in `store`.
inline std::pair<QString, QString> marked_products(const TempDir& scratch, const Json& target,
                                                   normalize::FingerprintStore& store, const QString& home)
{
    const QString std3 = table_product(scratch, "std3.mp4", marked_table_clip(3.0), target);
    const QString std6 = table_product(scratch, "std6.mp4", marked_table_clip(6.0), target);
    const QString fp = dedup::avcc_hash_and_refs(std3).first;
    EXPECT_FALSE(fp.isEmpty());
    store.save(Json{{u8(normalize::target_key(normalize::eff_target(target))), Json::array({u8(fp)})}}, home);
    return {std3, std6};
}

// What a direct card's analysis makes of each of `rows` in `folder`: "直接拼接" or why not.
inline void direct_verdicts(std::vector<MarkedRow>& rows, const QString& folder, const QStringList& clips,
                            const Json& target, const QString& column)
{
    dedup::AnalyzeOptions ao;
    ao.target = target;
    ao.copy_strict = true;
    const Json an = dedup::analyze_card_params(Json::array({one_track("a", clips)}), Json::object(), ao).result;
    for (MarkedRow& r : rows) {
        if (!clips.contains(folder + r.name))
            continue;
        const std::string k = u8(folder + r.name);
        const bool ok = an["ok_clips"].value(k, false) && an["copy_ok"].value(k, false);
        const Json miss = an["miss"].value(k, Json::array());
        r.seen[column] = ok ? QStringLiteral("直接拼接")
                            : QStringLiteral("不直接拼接：") +
                                  (miss.is_array() && !miss.empty() ? qs(miss[0].get<std::string>()) : QString());
    }
}

// The table, as the closing note quotes it.
inline void print_marked_table(const std::vector<MarkedRow>& rows, const QStringList& columns)
{
    std::cout << "\n| clip | as it plays (start) | " << columns.join(" | ").toStdString() << " |\n|---|---|";
    for (int i = 0; i < columns.size(); ++i)
        std::cout << "---|";
    std::cout << "\n";
    for (const MarkedRow& r : rows) {
        const QString played = r.whole ? marks_text(r.clip) + QStringLiteral(" (%1 s)").arg(r.clip.start, 0, 'f', 3)
                                       : QStringLiteral("holds less than it states");
        std::cout << "| " << r.what.toStdString() << " | " << played.toStdString();
        for (const QString& c : columns)
            std::cout << " | " << (r.seen.count(c) ? r.seen.at(c) : QString()).toStdString();
        std::cout << " |\n";
    }
}

}  // namespace ovx::test
