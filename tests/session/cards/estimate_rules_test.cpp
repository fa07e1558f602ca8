// Why a card cannot make outputs: the verdict a run leaves on the card and
// when it stands, and the exclusions that leave a track empty.
#include "session/cards/estimate_rules.h"

#include "engine/model/card.h"
#include "platform/file_stamp.h"
#include "support/json_text.h"
#include "support/temp_dirs.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

using namespace ovx;
using namespace ovx::test;

namespace {

Json card()
{
    return J(R"({"uid": "u1", "product": "P", "dedup_mode": "final", "out_bitrate": "small",
                 "tracks": [{"name": "A", "clips": ["/s/a1.mp4", "/s/a2.mp4"], "take": 1},
                            {"name": "B", "clips": ["/s/b1.mp4"]}]})");
}

const QString kDir = QStringLiteral("/out/P/25年3月7日");

mix::BatchStop stop_of(mix::BatchStop::Kind k)
{
    mix::BatchStop s;
    s.kind = k;
    s.streak = 20;
    s.low_rate_bps = 964000;
    return s;
}

// The machine a full disk's verdict is held against: the disks a run would
// write its temporary files on, and what each has free (missing: it cannot
// be told).
struct Machine {
    QStringList disks;
    std::map<QString, long long> bytes, files;
    VerdictLook look() const
    {
        return VerdictLook{[this](const QString&) { return disks; },
                           [this](const QString& disk, bool in_files) -> std::optional<long long> {
                               const std::map<QString, long long>& m = in_files ? files : bytes;
                               const auto it = m.find(disk);
                               if (it == m.end())
                                   return std::nullopt;
                               return it->second;
                           }};
    }
};

constexpr long long MiB = 1LL << 20;

}  // namespace

TEST(RunVerdict, WhatARunLeaves)
{
    using K = mix::BatchStop::Kind;
    const QList<QPair<QString, QString>> none, one_bad{{"/s/a1.mp4", "坏了"}};
    struct Case {
        const char* label;
        long long made;
        mix::BatchStop stop;
        mix::OutputTally tally;
        QList<QPair<QString, QString>> excluded;
        const char* kind;  // nullptr: leaves none; "": clears the record's
        bool folder_used_up = false;
    };
    mix::BatchStop read_only = stop_of(K::unwritable);
    read_only.err = EROFS;
    read_only.folder = kDir;
    mix::BatchStop refused = read_only;
    refused.err = EACCES;
    mix::BatchStop scratch = stop_of(K::disk_full);
    scratch.disk = mix::BatchStop::Disk::scratch;
    scratch.folder = QStringLiteral("/tmp/ovx-0/ovy_join_1");
    scratch.mount = QStringLiteral("/tmp");
    scratch.free_bytes = 0;
    mix::BatchStop unknown_disk = scratch;
    unknown_disk.mount = QStringLiteral("/mnt/gone");
    const Machine machine{{"/tmp", "/data"}, {{"/tmp", 3 * MiB}}, {}};
    const Case cases[] = {
        {"every combination made", 0, stop_of(K::used_up), {}, none, "used_up"},
        {"the floor's streak", 0, stop_of(K::below_floor), {20, 20, 964000}, none, "below_floor"},
        {"every output it tried under the floor", 0, {}, {3, 3, 964000}, none, "below_floor"},
        {"some failed otherwise", 0, {}, {3, 2, 964000}, none, nullptr},
        {"clips excluded too", 0, {}, {3, 3, 964000}, one_bad, nullptr},
        {"a full disk is not the card's", 0, stop_of(K::disk_full), {1, 0, 0}, none, nullptr},
        {"nothing known", 0, {}, {}, none, nullptr},
        {"it made one", 1, stop_of(K::below_floor), {20, 20, 964000}, none, ""},
        {"it made some, then every combination was made", 7, stop_of(K::used_up), {}, none, "used_up"},
        // Its target reached with the folder's last combination.
        {"its outputs took the last combinations", 3, {}, {}, none, "used_up", true},
        {"a disk found read-only", 0, read_only, {}, none, "read_only"},
        {"a folder without permission is the operator's to mend", 0, refused, {}, none, nullptr},
        {"a full scratch disk", 0, scratch, {}, none, "scratch_full"},
        {"a full scratch disk after some outputs", 2, scratch, {}, none, "scratch_full"},
        {"a full disk no run writes its temporary files on", 0, unknown_disk, {}, none, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<Json> v =
            verdict_after_run(card(), kDir, c.made, c.stop, c.tally, c.excluded, c.folder_used_up, machine.look());
        if (!c.kind) {
            EXPECT_FALSE(v);
            continue;
        }
        ASSERT_TRUE(v);
        if (!*c.kind) {
            EXPECT_TRUE(v->is_null());
            continue;
        }
        EXPECT_EQ((*v)["kind"], c.kind);
        const std::string kind = c.kind;
        EXPECT_EQ((*v)["key"], u8(kind == "read_only"      ? folder_verdict_key(kDir)
                                  : kind == "scratch_full" ? scratch_verdict_key(kDir, QStringLiteral("/tmp"))
                                                           : run_verdict_key(card(), kDir)));
        // What the disk has free once the run is over, not what the stop saw.
        if (kind == "scratch_full") {
            EXPECT_EQ((*v)["free_bytes"], 3 * MiB);
        }
    }
}

// What the estimate and the checks say of a folder a run used up, and of a
// disk found read-only: the first stands for the card as it was, the second
// for the folder whatever the card.
TEST(RunVerdict, AUsedUpFolderAndAReadOnlyDiskSaySo)
{
    Json rec = card();
    model::CardEdit(rec).set_run_verdict(*verdict_after_run(rec, kDir, 3, {}, {}, {}, true));
    const std::optional<RunVerdict> used = standing_verdict(rec, kDir);
    ASSERT_TRUE(used);
    EXPECT_TRUE(used->why().startsWith(QStringLiteral("这个产出目录里能出的组合都出过了"))) << used->why().toStdString();

    mix::BatchStop ro;
    ro.kind = mix::BatchStop::Kind::unwritable;
    ro.err = EROFS;
    ro.folder = kDir;
    model::CardEdit(rec).set_run_verdict(*verdict_after_run(rec, kDir, 0, ro, {}, {}));
    Json more_clips = rec;
    more_clips["tracks"][1]["clips"].push_back("/s/b2.mp4");
    const std::optional<RunVerdict> read_only = standing_verdict(more_clips, kDir);
    ASSERT_TRUE(read_only) << "the disk's, whatever the clips";
    EXPECT_EQ(read_only->kind, RunVerdict::Kind::read_only);
    EXPECT_TRUE(read_only->why().contains(QStringLiteral("所在的盘是只读的"))) << read_only->why().toStdString();
    EXPECT_FALSE(standing_verdict(rec, QStringLiteral("/other/P/25年3月7日"))) << "another folder";
}

// A full temporary-file disk is said before the next run, not 可直接开跑:
// stored for the disk that filled, it stands wherever a run would write its
// temporary files there (its held picture's copy on the private temporary
// folder's disk, while its joins would work on the output's) and while that
// disk has no more room than the run left it.
TEST(RunVerdict, AFullTempDiskStandsWhileARunWouldWriteThereAndItIsThatFull)
{
    mix::BatchStop bytes_out;
    bytes_out.kind = mix::BatchStop::Kind::disk_full;
    bytes_out.disk = mix::BatchStop::Disk::scratch;
    bytes_out.err = ENOSPC;
    bytes_out.folder = QStringLiteral("/tmp/ovx-0/ovy_held/1");
    bytes_out.mount = QStringLiteral("/tmp");
    bytes_out.free_bytes = 0;
    mix::BatchStop files_out = bytes_out;
    files_out.free_files = 0;
    // After the run: the temporary folder's disk holds 2 MB (the half-made
    // copy gone), or 10 files; the output's disk, where the joins go, has room.
    const Machine after{{"/tmp", "/data"}, {{"/tmp", 2 * MiB}, {"/data", 900 * MiB}}, {{"/tmp", 10}, {"/data", 5000}}};
    const auto with = [&](const std::function<void(Machine&)>& change) {
        Machine m = after;
        change(m);
        return m;
    };
    struct Case {
        const char* label;
        const mix::BatchStop* stop;
        Machine now;
        QString dir;
        bool stands;
    };
    const Case cases[] = {
        {"the disk as the run left it", &bytes_out, after, kDir, true},
        {"its joins alone on it (no room on the output's disk)", &bytes_out,
         with([](Machine& m) { m.disks = {"/tmp"}; }), kDir, true},
        {"a few megabytes come and gone", &bytes_out, with([](Machine& m) { m.bytes["/tmp"] += 6 * MiB; }), kDir,
         true},
        {"fuller still", &bytes_out, with([](Machine& m) { m.bytes["/tmp"] = 0; }), kDir, true},
        {"room made", &bytes_out, with([](Machine& m) { m.bytes["/tmp"] += 20 * MiB; }), kDir, false},
        {"no run writes there now", &bytes_out, with([](Machine& m) { m.disks = {"/data"}; }), kDir, false},
        {"its free space cannot be told", &bytes_out, with([](Machine& m) { m.bytes.erase("/tmp"); }), kDir, false},
        {"another folder", &bytes_out, after, QStringLiteral("/other/P/25年3月7日"), false},
        {"out of files, as left", &files_out, after, kDir, true},
        {"out of files, bytes freed", &files_out, with([](Machine& m) { m.bytes["/tmp"] += 400 * MiB; }), kDir, true},
        {"out of files, files freed", &files_out, with([](Machine& m) { m.files["/tmp"] += 1000; }), kDir, false},
    };
    Json more_clips = card();
    more_clips["tracks"][1]["clips"].push_back("/s/b2.mp4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json rec = card();
        const std::optional<Json> v = verdict_after_run(rec, kDir, 0, *c.stop, {1, 0, 0}, {}, false, after.look());
        ASSERT_TRUE(v && v->is_object());
        model::CardEdit(rec).set_run_verdict(*v);
        const std::optional<RunVerdict> full = standing_verdict(rec, c.dir, c.now.look());
        EXPECT_EQ(bool(full), c.stands);
        if (!full)
            continue;
        EXPECT_EQ(full->kind, RunVerdict::Kind::scratch_full);
        EXPECT_TRUE(full->why().startsWith(QStringLiteral("上次运行：临时文件所在的盘") +
                                           (c.stop == &files_out ? QStringLiteral("放不下更多文件了（/tmp")
                                                                 : QStringLiteral("满了（/tmp 只剩 0 MB）"))))
            << full->why().toStdString();
        EXPECT_FALSE(full->why().contains(QStringLiteral("重置已用")));
        Json other = more_clips;
        other["run_verdict"] = rec["run_verdict"];
        EXPECT_TRUE(standing_verdict(other, c.dir, c.now.look())) << "the disk's, whatever the clips";
    }

    // Stored without what the disk had free, or under a key without the disk
    // (older ones): it stands for nothing.
    Json rec = card();
    model::CardEdit(rec).set_run_verdict(*verdict_after_run(rec, kDir, 0, bytes_out, {}, {}, false, after.look()));
    Json no_free = rec;
    no_free["run_verdict"].erase("free_bytes");
    EXPECT_FALSE(standing_verdict(no_free, kDir, after.look()));
    Json older = rec;
    older["run_verdict"]["key"] = u8(folder_verdict_key(kDir));
    EXPECT_FALSE(standing_verdict(older, kDir, after.look()));
}

// A verdict is about the clips' files as the run found them: a clip rewritten
// in place under its name (the page's conversion of the clips a copy run
// left out) is another clip, and the verdict goes; the same files keep it.
TEST(RunVerdict, StandsWhileTheClipsFilesAreAsTheyWere)
{
    TempDir src;
    const QString a1 = src.write("A/a1.mp4", "standard clip");
    const QString a2 = src.write("A/a2.mp4", "clip of another standard");
    const QString b1 = src.write("B/b1.mp4", "standard clip");
    const auto fresh = [&] {
        Json rec = card();
        rec["tracks"][0]["clips"] = Json::array({u8(a1), u8(a2)});
        rec["tracks"][1]["clips"] = Json::array({u8(b1)});
        return rec;
    };
    const auto age = [](const QString& path, int seconds) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime));
    };
    struct Case {
        const char* label;
        std::function<void()> change;
        bool stands;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, true},
        {"a clip converted in place", [&] { src.write("A/a2.mp4", "the same clip, converted to the standard"); }, false},
        {"a clip of the same size written again later", [&] { age(b1, 120); }, false},
        {"a clip gone", [&] { QFile::remove(a1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        src.write("A/a1.mp4", "standard clip");
        src.write("A/a2.mp4", "clip of another standard");
        src.write("B/b1.mp4", "standard clip");
        for (const QString& p : {a1, a2, b1})
            age(p, -3600);
        Json rec = fresh();
        model::CardEdit(rec).set_run_verdict(*verdict_after_run(rec, kDir, 0, stop_of(mix::BatchStop::Kind::used_up), {}, {}));
        c.change();
        EXPECT_EQ(bool(standing_verdict(rec, kDir)), c.stands);
    }

    // A verdict stored before the files were part of its key (the clips by
    // their paths alone) reads, and stands for nothing: the next run learns
    // it again.
    Json rec = fresh();
    Json old_key = Json::object();
    old_key["uid"] = "u1";
    old_key["mode"] = "final";
    old_key["compress"] = false;
    old_key["rate"] = "small";
    old_key["dir"] = u8(kDir);
    old_key["tracks"] = Json::array({Json{{"take", 1}, {"clips", Json::array({u8(a1), u8(a2)})}},
                                     Json{{"take", 1}, {"clips", Json::array({u8(b1)})}}});
    old_key["excluded"] = Json::array();
    const QByteArray text = QByteArray::fromStdString(old_key.dump());
    rec["run_verdict"] = Json{{"kind", "used_up"},
                              {"cause", "这个产出目录里能出的组合都出过了"},
                              {"key", u8(QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex()))}};
    EXPECT_FALSE(standing_verdict(rec, kDir));
}

// A verdict stands while the card, its clips and its folder are as they
// were; anything a way out changes lets it go.
TEST(RunVerdict, StandsOnlyForTheCardAsItWas)
{
    Json rec = card();
    const std::optional<Json> v =
        verdict_after_run(rec, kDir, 0, stop_of(mix::BatchStop::Kind::below_floor), {20, 20, 964000}, {});
    ASSERT_TRUE(v);
    model::CardEdit(rec).set_run_verdict(*v);
    const std::optional<RunVerdict> standing = standing_verdict(rec, kDir);
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->why(), QStringLiteral("上次运行：连续 20 条成片都因码率不足被丢弃（视频码率只有 964 kbps，低于最低 "
                                              "1000 kbps）：换有细节、有动作的素材，或把卡片的输出码率调高后再跑"));
    // Keys a run does not look at change nothing.
    Json renamed = rec;
    renamed["count"] = 99;
    renamed["tracks"][0]["count"] = 7;
    EXPECT_TRUE(standing_verdict(renamed, kDir));

    struct Case {
        const char* label;
        const char* patch;  // merged into the record
        QString dir;
    };
    const Case cases[] = {
        {"another day's folder", "{}", QStringLiteral("/out/P/25年3月8日")},
        {"another output rate", R"({"out_bitrate": "8000"})", kDir},
        {"compression on", R"({"compress": true})", kDir},
        {"another mode", R"({"dedup_mode": "qing"})", kDir},
        {"an exclusion", R"({"excluded": [{"path": "/s/a2.mp4", "reason": "坏了"}]})", kDir},
    };
    for (const Case& c : cases) {
        Json changed = rec;
        changed.update(J(c.patch));
        EXPECT_FALSE(standing_verdict(changed, c.dir)) << c.label;
    }
    Json more_clips = rec;
    more_clips["tracks"][1]["clips"].push_back("/s/b2.mp4");
    EXPECT_FALSE(standing_verdict(more_clips, kDir)) << "a clip more";
    Json other_take = rec;
    other_take["tracks"][0]["take"] = 2;
    EXPECT_FALSE(standing_verdict(other_take, kDir)) << "another take";
    // A verdict the program did not write stands for nothing.
    for (const char* odd : {R"("x")", R"({"kind": "odd", "cause": "c", "key": ""})", R"({"kind": "used_up"})"}) {
        Json bad = rec;
        bad["run_verdict"] = J(odd);
        EXPECT_FALSE(standing_verdict(bad, kDir)) << odd;
    }
}

TEST(ExcludedTrackBlock, ATrackLeftWithoutClipsIsNamed)
{
    const Json tracks = card()["tracks"];
    Json kept;
    EXPECT_FALSE(excluded_track_block(tracks, {}, &kept));
    EXPECT_EQ(kept, tracks);
    EXPECT_FALSE(excluded_track_block(tracks, {QStringLiteral("/s/a1.mp4")}, &kept));
    EXPECT_EQ(kept[0]["clips"].size(), 1u);
    EXPECT_EQ(excluded_track_block(tracks, {QStringLiteral("/s/b1.mp4")}, &kept).value_or(QString()),
              QStringLiteral("轨道「B」的素材都已排除（b1.mp4）：换上完好的素材，或在「排除」里移出后再跑"));
}

// Copies the analysis found cut short leave the counts while each file is
// the one it read; a track left with none of its clips is named.
TEST(CutTrackBlock, CutCopiesLeaveTheCountsWhileTheirFilesAreTheOnesRead)
{
    TempDir d;
    const QString a1 = d.write("A/a1.mp4", "1111"), a2 = d.write("A/a2.mp4", "22"), b1 = d.write("B/b1.mp4", "333");
    auto stamped = [](const QString& p) {
        const auto st = platform::file_stamp(p);
        return Json::array({st->size, st->mtime_ns / 1000000000});
    };
    Json tracks = Json::array({Json{{"name", "A"}, {"clips", {a1.toStdString(), a2.toStdString()}}},
                               Json{{"name", "B"}, {"clips", {b1.toStdString()}}}});
    const Json analysis{{"cut_clips", {{a2.toStdString(), stamped(a2)}, {b1.toStdString(), stamped(b1)}}}};
    Json kept;
    EXPECT_EQ(cut_track_block(tracks, analysis, &kept).value_or(QString()),
              QStringLiteral("轨道「B」的素材都不完整（b1.mp4）：多半没拷完或已损坏，换上完整的素材后再跑"));
    EXPECT_EQ(kept[0]["clips"], Json::array({a1.toStdString()}));
    tracks[1]["enabled"] = false;  // a track out of the run holds no card back
    EXPECT_FALSE(cut_track_block(tracks, analysis, &kept));
    tracks[1]["enabled"] = true;
    d.write("B/b1.mp4", "333333");  // copied again whole
    EXPECT_FALSE(cut_track_block(tracks, analysis, &kept));
    EXPECT_EQ(kept[1]["clips"].size(), 1u);
    EXPECT_FALSE(cut_track_block(tracks, Json::object(), &kept));
    EXPECT_EQ(kept, tracks);
}
