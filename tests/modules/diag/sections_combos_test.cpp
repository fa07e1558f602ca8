// The combinations report: its frame without the stores, today's counts per
// card, the day files' records by folder and round with each card's round,
// the run-log conclusions, and the report over the engine's real stores.
#include "modules/diag/sections/combos.h"
#include "modules/diag/sections/sections.h"

#include "common/app_files.h"
#include "common/values.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/stores/used_store.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"
#include "diag_test_util.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;
using test::write_file;

namespace {

// Both rules are 60 characters wide and are compared as text, so a change of width in the report
// breaks the expectations that contain one.
const QString RULE_EQ(60, '=');
const QString RULE_DASH(60, '-');

// The fixed opening of the report, up to its first section. The test without stores compares it
// whole; the others look for parts of the text.
QString header()
{
    return RULE_EQ + QStringLiteral("\n组合与已用记录（判断\"素材够不够出这么多条\"）\n") + RULE_EQ +
           QStringLiteral("\n\n说明：本段只给数量和结论，**不列素材文件名 / 目录路径 / 产品名**。\n"
                          "      数据来源：程序目录下的次数账本、组合记录、运行日志（只读）。\n"
                          "      不做排列重算，也不扫全部历史：组合只看最近 14 天。\n\n");
}

// Takes the place of the per-card rows when there is nothing to count, which here includes stores
// that could not be opened.
const QString NO_COUNTS = QStringLiteral("  今天没有次数记录（跨天会自动清零），或账本文件不存在 ⇒ 无法判断用量");

// The third section when no log line matches: its three groups keep their rows and each says that
// nothing can be judged.
QString no_conclusions()
{
    return QStringLiteral("三、最近一次结论（从运行日志摘录，已抹去路径与文件名）\n") + RULE_DASH +
           QStringLiteral("\n  次数用尽 / 可出不足：无法判断（日志里没有这类记录）\n"
                          "  撞名跳过（正式名已被占用）：无法判断（日志里没有这类记录）\n"
                          "  目录已有成片 / 轮次：无法判断（日志里没有这类记录）\n");
}

// Identities run from 1 in argument order, so two cards with equal JSON would still be separate
// entries. The position matters too: the report numbers cards by it, and the second argument comes
// out as 卡片 #2.
DiagSnapshot cards_snapshot(std::initializer_list<const char*> cards)
{
    DiagSnapshot s;
    quintptr id = 1;
    for (const char* c : cards)
        s.list_entries.push_back({std::make_shared<const Json>(Json::parse(c)), id++});
    return s;
}

// Stores that answer from fixed data; the round keys are the engine's own.
struct FakeStores {
    // Read through the seam when a report is made, so a test can change this between two reports
    // without installing the seam again.
    Json used = Json::object();
    Json rounds = Json::object();
    FakeStores()
    {
        // The closures hold the address of this object, so it must stay where it is, neither
        // copied nor moved, while the seam is set.
        combo_stores_seam() = [this] {
            ComboStores s;
            s.load_used_scoped = [this] { return used; };
            // Keys that a test computes with mix::round_key_of therefore equal the ones the report
            // looks up.
            s.round_key_of = [](const QString& a, const QString& b, const QString& c, const QString& d) {
                return mix::round_key_of(a, b, c, d);
            };
            s.rounds_load = [this] { return rounds; };
            return s;
        };
    }
    // Clearing the seam keeps a later test from calling closures over a dead object, also when an
    // exception leaves the test.
    ~FakeStores() { combo_stores_seam() = {}; }
};

}  // namespace

TEST(DiagCombos, WithoutStoresOrWindow)
{
    test::ScopedBaseDir base;
    // The failure is raised by the factory itself, before any store exists. Its message must land
    // in the report, and the sections after it must still be written.
    combo_stores_seam() = []() -> ComboStores { throw std::runtime_error("no stores"); };
    EXPECT_EQ(_combos_text(std::nullopt),
              QString(header() + QStringLiteral("（无法读取账本模块：no stores）\n\n一、次数（按卡片 / 轨道汇总）\n") + RULE_DASH + '\n' +
                  NO_COUNTS + QStringLiteral("\n\n二、组合记录（只看最近 14 天与当前相关产出目录）\n") + RULE_DASH +
                  QStringLiteral("\n  最近 14 天没有组合记录文件 ⇒ 无法判断（可能还没跑过，或记录被清理过）\n\n") + no_conclusions()));
    // Day files without the stores: nothing can be attributed.
    write_file(base.file(QStringLiteral("mix_combos_2024-05-06.jsonl")), "{\"c\": [], \"d\": \"/data/Out\"}\n{\"c\": []}\n");
    // The first record's folder is exactly the card's out_dir, yet it is counted under other
    // folders: without the stores the report has no card folders to compare with, as its last row
    // says. The second record has neither folder nor key.
    const QString t = _combos_text(cards_snapshot({R"({"uid": "u", "out_dir": "/data/Out"})"}));
    // Reset by hand, since no FakeStores object does it in this test.
    combo_stores_seam() = {};
    EXPECT_TRUE(t.contains(RULE_DASH + QStringLiteral("\n  读取：最近 14 天 1 个记录文件 · 共 2 条\n  当前相关：0 条（按卡片的素材键 / 产出目录归属）\n"
                                                      "  其它目录/其它卡：1 条（不展开）\n  无法归属：1 条（旧记录没有产出目录/素材键）⇒ 无法判断归属\n"
                                                      "  近 14 天有记录的成功产出：无法判断（当前相关目录里没有带目录信息的记录）\n"
                                                      "  ⚠ 取不到卡片的产出目录/素材目录 ⇒ 只能按记录里的素材键归属\n\n三、")))
        << t.toStdString();
}

TEST(DiagCombos, TodaysCountsPerCard)
{
    test::ScopedBaseDir base;
    FakeStores stores;
    // For u2 the counts add up to 15 for A, 6 for B and 4 for C, 25 in all; the "t" of a5 is not
    // added. There are 5 + 6 + 6 = 17 records, because c5 without a count and c6 with 0 still
    // count as records.
    stores.used = Json::parse(R"({
        "u2": {"A": {"a1": {"n": 3}, "a2": {"n": 3}, "a3": {"n": 3}, "a4": {"n": 4}, "a5": {"n": 2, "t": 1}},
               "B": {"b1": {"n": 1}, "b2": {"n": 1}, "b3": {"n": 1}, "b4": {"n": 1}, "b5": {"n": 1}, "b6": {"n": 1}},
               "C": {"c1": {"n": 1}, "c2": {"n": 1}, "c3": {"n": 1}, "c4": {"n": 1}, "c5": {}, "c6": {"n": 0}}},
        "gone": {"T": {"x": {"n": 2}}},
        "": {}})");
    // Card u1 has no counts and gets no row, but it still takes number 1. Of u2's tracks four are
    // enabled, since a missing "enabled" means on and just E is off. D is enabled without having a
    // record.
    const DiagSnapshot s = cards_snapshot({R"({"uid": "u1", "tracks": []})",
                                           R"({"uid": "u2", "tracks": [{"tid": "A", "use": 3}, {"tid": "B", "use": 0},
                                               {"tid": "C", "use": 5}, {"tid": "D"}, {"tid": "E", "enabled": false}]})"});
    // No track is at its limit yet: a5 stands at 2 of 3, and B's "use" of 0 does not count as a
    // limit reached. The uids "gone" and "" belong to no card in the snapshot but are still in the
    // totals: 3 cards, 17 + 1 + 0 records, 25 + 2 uses.
    const QString t = _combos_text(s);
    EXPECT_TRUE(t.contains(QStringLiteral("一、次数（按卡片 / 轨道汇总）\n") + RULE_DASH +
                           QStringLiteral("\n  卡片 #2  轨道 3 条 · 有记录 17 条 · 次数合计 25 · 启用轨道 4 条 · 已到上限 0 条\n"
                                          "  卡片（未在界面加载）  轨道 1 条 · 有记录 1 条 · 次数合计 2\n"
                                          "  卡片（未在界面加载）  轨道 0 条 · 有记录 0 条 · 次数合计 0\n"
                                          "  合计：3 张卡有记录 · 18 条素材记录 · 累计使用 27 次\n\n二、")))
        << t.toStdString();
    // With every clip of A at its limit of 3, A is at the cap.
    stores.used["u2"]["A"]["a5"]["n"] = 3;
    EXPECT_TRUE(_combos_text(s).contains(QStringLiteral("卡片 #2  轨道 3 条 · 有记录 17 条 · 次数合计 26 · 启用轨道 4 条 · 已到上限 1 条")));
    // A count that is no number fails the whole report.
    stores.used["u2"]["A"]["a5"]["n"] = "many";
    EXPECT_THROW(_combos_text(s), ValueError);
}

TEST(DiagCombos, RecordsByFolderAndRoundAndEachCardsRound)
{
    test::ScopedBaseDir base;
    FakeStores stores;
    const char* card1 = R"({"uid": "c1", "src_dir": "/src/A", "product": "A", "dedup_mode": "direct", "out_dir": "/data/Out"})";
    const char* card2 = R"({"uid": "c2", "src_dir": "/src/B", "product": "B", "dedup_mode": "final", "out_dir": "/data/X/"})";
    const QString k1 = mix::round_key_of(QStringLiteral("/src/A"), QStringLiteral("A"), QStringLiteral("c1"), QStringLiteral("direct"));
    const QString k2 = mix::round_key_of(QStringLiteral("/src/B"), QStringLiteral("B"), QStringLiteral("c2"), QStringLiteral("final"));
    // The key from source folder and product alone, without uid and mode. Card 2's round state is
    // stored under this key and not under k2.
    const QString plain2 = mix::round_key_of(QStringLiteral("/src/B"), QStringLiteral("B"));
    // Both keys go in through one arg() call, which fills the places in a single pass, so a
    // percent sign inside a key cannot be taken for a place. The entry for card 2 has no round,
    // and the report then gives round 1.
    stores.rounds = Json::parse(QStringLiteral(R"({"version": 1, "spaces": {"%1": {"round": 4, "last_dir": "/data/Out/d1"},
        "%2": {"last_dir": "/elsewhere"}}})").arg(k1, plain2).toStdString());
    QByteArray newest;
    // Seven records for folder d1. The empty string leaves "r" out; that one, the 0 and the "x"
    // are the three without a round, while the quoted "3" is read as round 3.
    for (const char* r : {"1", "1", "2", "", "0", "\"3\"", "\"x\""})
        newest += *r ? QByteArray("{\"c\": [], \"d\": \"/data/Out/d1\", \"r\": ") + r + "}\n"
                     : QByteArray("{\"c\": [], \"d\": \"/data/Out/d1\"}\n");
    newest += "{\"c\": [], \"k\": \"" + k2.toUtf8() + "\", \"r\": 1}\n";  // by key, no folder
    // OutX must not pass for a folder below Out, so this is the one record of another folder. The
    // blank line, the plain words and the array are skipped and not even counted as read; the
    // object with neither folder nor key is the one that cannot be attributed.
    newest += "{\"c\": [], \"d\": \"/data/OutX/y\", \"r\": 1}\n   \nplain words\n[1, 2]\n{\"c\": []}\n";
    // The path needs normalising before it falls under /data/Out, and the last line has no line
    // feed but must still be read.
    newest += "{\"c\": [], \"d\": \"/data/Out/../Out/d2\"}";
    write_file(base.file(QStringLiteral("mix_combos_2024-05-06.jsonl")), newest);
    QByteArray older;
    // Starting at 3 makes the name match the number the folder gets in the report, after d1 and d2
    // from the newer file. Ten such folders also show that f10 is not sorted in front of f3.
    for (int i = 3; i <= 12; ++i)
        older += "{\"c\": [], \"d\": \"/data/X/f" + QByteArray::number(i) + "\", \"r\": 1}\n";
    write_file(base.file(QStringLiteral("mix_combos_2024-05-05.jsonl")), older);
    // A folder with a day file's name fails to open as a file. It still counts among the 3 files
    // but adds no records.
    QDir().mkpath(base.file(QStringLiteral("mix_combos_2024-05-04.jsonl")));  // cannot be read
    write_file(base.file(QStringLiteral("mix_combos.json")), "{}");

    // The 21 records are 7 for d1, 1 by key, 1 in OutX, 1 without attribution, 1 for d2 and 10 in
    // the older file. Related are 7 + 1 + 1 + 10 = 19. The folder rows add up to 18, because the
    // record found by key has no folder to be listed under.
    QString want = QStringLiteral("二、组合记录（只看最近 14 天与当前相关产出目录）\n") + RULE_DASH +
                   QStringLiteral("\n  （发现旧版 mix_combos.json：已停用，不计入下面的统计）\n"
                                  "  读取：最近 14 天 3 个记录文件 · 共 21 条\n"
                                  "  当前相关：19 条（按卡片的素材键 / 产出目录归属）\n"
                                  "  其它目录/其它卡：1 条（不展开）\n"
                                  "  无法归属：1 条（旧记录没有产出目录/素材键）⇒ 无法判断归属\n"
                                  "  近 14 天有记录的成功产出（按当前相关目录 + 轮次）：\n"
                                  "    输出目录#1  轮次未记录 3 条、第 1 轮 2 条、第 2 轮 1 条、第 3 轮 1 条\n"
                                  "    输出目录#2  轮次未记录 1 条\n");
    for (int i = 3; i <= 12; ++i)
        want += QStringLiteral("    输出目录#%1  第 1 轮 1 条\n").arg(i);
    // A last folder that has a number in this report is shown by that number; /elsewhere has none,
    // so its path is replaced by the redaction mark.
    want += QStringLiteral("  轮次状态：\n    卡片 #1  当前第 4 轮 · 上次产出目录 输出目录#1\n"
                           "    卡片 #2  当前第 1 轮 · 上次产出目录 （已脱敏）\n\n三、");
    const QString t = _combos_text(cards_snapshot({card1, card2}));
    EXPECT_TRUE(t.contains(want)) << t.toStdString();
    EXPECT_TRUE(t.endsWith(QStringLiteral("记录）\n")));

    // A round in the round state that is no number fails the whole report.
    stores.rounds["spaces"][u8(k1)]["round"] = "four";
    EXPECT_THROW(_combos_text(cards_snapshot({card1, card2})), ValueError);
}

TEST(DiagCombos, RunLogConclusions)
{
    test::ScopedBaseDir base;
    FakeStores stores;
    // The product name between 跳过 and the colon must come out as <对象>, while the time stamp stays.
    write_file(base.file(QStringLiteral("ovx_ui.log")),
               "[2025-03-01 10:00:00] 跳过 产品A：可出 0 条\n[2025-03-01 10:05:00] ↻ 上一轮已跑完 ⇒ 按新目录开新一轮\n   \n");
    write_file(base.file(QStringLiteral("ovx_engine.log")),
               "⚠ 撞名跳过 2 条（正式名已被占用，旧片保留）：a.mp4、b.mp4\n素材规格一致，本次最多能出 5 条（目标 10）\n");
    // The rotated log is not read: its line holds the word 撞名 but is absent from the expected
    // group.
    write_file(base.file(QStringLiteral("ovx_ui.log.old")), "撞名 只在旧日志里\n");
    // An empty snapshot is not the same as none. With it the log lines are quoted after stripping;
    // with std::nullopt below, each group that found something gets the placeholder row instead.
    const QString with = _combos_text(DiagSnapshot{});
    EXPECT_TRUE(with.endsWith(QStringLiteral("三、最近一次结论（从运行日志摘录，已抹去路径与文件名）\n") + RULE_DASH +
                              QStringLiteral("\n  次数用尽 / 可出不足：\n    [界面日志] [2025-03-01 10:00:00] 跳过 <对象>：可出 0 条\n"
                                             "  撞名跳过（正式名已被占用）：\n    [引擎日志] ⚠ 撞名跳过 2 条（正式名已被占用，旧片保留） …（文件名已省略）\n"
                                             "  目录已有成片 / 轮次：\n    [界面日志] [2025-03-01 10:05:00] ↻ 上一轮已跑完 ⇒ 按新目录开新一轮\n")))
        << with.toStdString();
    const QString hidden = QStringLiteral("    （未取得卡片信息，日志原文不在此展示，避免带出产品名；详见「日志_UI.txt」）\n");
    const QString without = _combos_text(std::nullopt);
    EXPECT_TRUE(without.endsWith(QStringLiteral("  次数用尽 / 可出不足：\n") + hidden + QStringLiteral("  撞名跳过（正式名已被占用）：\n") +
                                 hidden + QStringLiteral("  目录已有成片 / 轮次：\n") + hidden))
        << without.toStdString();
    // Names the scrubber knows come out as placeholders.
    write_file(base.file(QStringLiteral("ovx_ui.log")), "run_one: 旗舰店甲 点击\n跳过 3 条：旗舰店甲 的素材不够\n");
    // The snapshot has no cards, so the run_one line is the one input here that names the shop.
    // The stripping of 跳过 leaves a count such as "3 条" alone, so the placeholder has to come from
    // the scrubber.
    EXPECT_TRUE(_combos_text(DiagSnapshot{}).contains(QStringLiteral("[界面日志] 跳过 3 条：<产品1> 的素材不够\n")));
}

TEST(DiagCombos, OverTheEnginesStores)
{
    test::ScopedBaseDir base;
    const QString src = QStringLiteral("/素材/店A"), product = QStringLiteral("店A"), uid = QStringLiteral("card-uid-1");
    const QString tid = QStringLiteral("track-1"), dated = QStringLiteral("/成片/店A/24年5月6日");
    const QString scoped = mix::round_key_of(src, product, uid, QStringLiteral("direct"));

    mix::UsedStore used(mix::UsedStorePaths::in_folder(base.path()));
    // The same two clips are recorded twice, which gives 2 records with a count of 2 each, 4 uses
    // in all. With the card's "use" of 2 the track is at its limit.
    used.record_used_batch({src + QStringLiteral("/t/a.mp4"), src + QStringLiteral("/t/b.mp4")}, true, 50, uid, tid);
    used.record_used_batch({src + QStringLiteral("/t/a.mp4"), src + QStringLiteral("/t/b.mp4")}, true, 50, uid, tid);
    mix::RoundStore rounds(base.file(QStringLiteral("mix_rounds.json")));
    // Opens round 1 for the key and notes the dated folder, which the round row later shows as
    // 输出目录#1.
    rounds.begin_round_run(scoped, dated);
    {
        mix::ComboHistory hist(base.path());
        for (int i = 0; i < 3; ++i) {
            mix::RecordMeta meta;
            meta.out_dir = dated;
            meta.out_name = QStringLiteral("店A_%1.mp4").arg(i);
            meta.round_id = 1;
            meta.space_key = scoped;
            // The clip c0, c1 or c2 makes the three combinations differ, so the day file gets
            // three records.
            hist.record_combo_batch({src + QStringLiteral("/t/a.mp4"), src + QStringLiteral("/t/c%1.mp4").arg(i)}, false, 50, meta);
        }
        hist.flush_pending();
        // Records are written in the background. The report reads the day file from disk, so the
        // writers must be done before it is made.
        ASSERT_TRUE(hist.wait_writers(ovx::test::test_limit_s(30.0)));
    }
    // The closures refer to the local stores, so the seam has to be cleared before those go out of
    // scope.
    combo_stores_seam() = [&] {
        ComboStores s;
        s.load_used_scoped = [&] { return used.load_used_scoped(); };
        s.round_key_of = [](const QString& a, const QString& b, const QString& c, const QString& d) {
            return mix::round_key_of(a, b, c, d);
        };
        s.rounds_load = [&] { return rounds.rounds_load(); };
        return s;
    };
    // The card's output root is elsewhere now: its records are found by its key.
    Json card = Json::object();
    card["uid"] = u8(uid);
    card["src_dir"] = u8(src);
    card["product"] = u8(product);
    card["dedup_mode"] = "direct";
    card["out_dir"] = "/另一个/输出";
    card["tracks"] = Json::array({Json::object({{"tid", u8(tid)}, {"use", 2}})});
    DiagSnapshot s;
    s.list_entries.push_back({std::make_shared<const Json>(card), 1});
    const QString t = _combos_text(s);
    combo_stores_seam() = {};
    EXPECT_TRUE(t.contains(QStringLiteral("  卡片 #1  轨道 1 条 · 有记录 2 条 · 次数合计 4 · 启用轨道 1 条 · 已到上限 1 条\n"))) << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("  读取：最近 14 天 1 个记录文件 · 共 3 条\n  当前相关：3 条（按卡片的素材键 / 产出目录归属）\n"
                                          "  近 14 天有记录的成功产出（按当前相关目录 + 轮次）：\n    输出目录#1  第 1 轮 3 条\n"
                                          "  轮次状态：\n    卡片 #1  当前第 1 轮 · 上次产出目录 输出目录#1\n")))
        << t.toStdString();
}
