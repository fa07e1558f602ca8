// The anonymised copy of the cards: what is masked, what stays, the cache key
// numbering and the cards left out.
#include "modules/diag/cards_json.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;

namespace {

// A scrubber that marks every text it was given, so the test sees which
// values went through it.
QString mark(const QString& s)
{
    return QStringLiteral("«") + s + QStringLiteral("»");
}

// An empty params_error stands for an editor whose parameters could be read; a text there keeps
// its card out of the copy.
EditorSnap editor(const Json& rec, const QString& params_error = {})
{
    EditorSnap e;
    e.enabled = true;
    e.record = std::make_shared<const Json>(rec);
    e.params_error = params_error;
    return e;
}

}  // namespace

TEST(DiagCardsJson, AnoKeyTable)
{
    // Folders and files are numbered apart, each in order of first sight, and one AnoKey carries
    // both tables from call to call, so these lines depend on their order. B/x.mp4 gets f1 again:
    // the number stands for a file name, not for one file.
    AnoKey ano;
    EXPECT_EQ(ano(QStringLiteral("A/x.mp4|100")), QStringLiteral("d1/f1|100"));
    EXPECT_EQ(ano(QStringLiteral("A/y.mp4|200")), QStringLiteral("d1/f2|200"));
    EXPECT_EQ(ano(QStringLiteral("B/x.mp4|100")), QStringLiteral("d2/f1|100"));
    EXPECT_EQ(ano(QStringLiteral("B/z.mp4")), QStringLiteral("d2/f3|"));
    EXPECT_EQ(ano(QStringLiteral("A/sub/x.mp4|5")), QStringLiteral("d1/f4|5"));  // the file part is all after the first "/"
    EXPECT_EQ(ano(QStringLiteral("no-slash|9")), QStringLiteral("<K>"));
    EXPECT_EQ(AnoKey()(QStringLiteral("C/q|1")), QStringLiteral("d1/f1|1"));  // a new card starts again
}

// The track that is no record still counts, so the one after it is number 3. Picked clips are
// written by their position in clips: b.mp4 is f2, /s/./d.mp4 is matched to d.mp4 as f4, and a
// clip not in the list is f?. The parts items and extra share one numbering, so b.mp4 is d1/f2 in
// both. The slashless keys bad and worse fall on the same placeholder, where the later value, 2,
// stays.
TEST(DiagCardsJson, MaskTable)
{
    const Json rec = Json::parse(R"({
        "uid": "u1", "product": "张三旗舰店", "operator": "小王", "count": 100, "name_prefix": "张三",
        "src_dir": "/home/zs/素材", "out_dir": "   ", "qing_border_file": "/home/zs/b.png",
        "out_dir_by_group": {"早班": "/a", "晚班": "/b", "周末": "/c"},
        "tracks": [
            {"name": "主图视频", "path": "/home/zs/素材/主图视频", "clips": ["/s/a.mp4", "/s/b.mp4", "/s/c.mp4", "/s/d.mp4"],
             "picked": ["/s/b.mp4", "/s/gone.mp4", "/s/./d.mp4"], "take": 2, "use": 3, "enabled": true, "lead": true, "group": 1},
            "不是记录",
            {"name": "口播", "tid": "t3"}
        ],
        "excluded": [{"file": "坏片.mp4", "path": "/s/坏片.mp4", "reason": "解码失败 /s/坏片.mp4", "date": "2024-05-06"}],
        "param_cache": {"_v": 6, "items": {"主图视频/a.mp4|100": {"br": 1500.5}, "主图视频/b.mp4|200": {"br": 1}},
                        "extra": {"主图视频/b.mp4|200": {"dur": 3.25}, "口播/a.mp4|100": {"dur": 1}, "bad": 1, "worse": 2}}
    })");
    const Json out = mask_card(rec, mark);
    const Json want = Json::parse(R"({
        "uid": "«u1»", "count": 100, "name_prefix": "«张三»",
        "src_dir": "<PATH>", "out_dir": "", "qing_border_file": "<PATH>",
        "out_dir_by_group": {"<G1>": "<PATH>", "<G2>": "<PATH>", "<G3>": "<PATH>"},
        "tracks": [
            {"name": "轨1", "path": "<PATH>", "clips": ["f1", "f2", "f3", "f4"], "picked": ["f2", "f?", "f4"],
             "take": 2, "use": 3, "enabled": true, "lead": true, "group": 1},
            "«不是记录»",
            {"name": "轨3", "tid": "«t3»", "path": "<PATH>", "clips": []}
        ],
        "excluded": [{"file": "x1", "path": "<PATH>", "reason": "«解码失败 /s/坏片.mp4»", "date": "«2024-05-06»"}],
        "param_cache": {"_v": 6, "items": {"d1/f1|100": {"br": 1500.5}, "d1/f2|200": {"br": 1}},
                        "extra": {"d1/f2|200": {"dur": 3.25}, "d2/f1|100": {"dur": 1}, "<K>": 2}},
        "groups": []
    })");
    // Comparing the written texts makes key order count too: the groups list the card lacks must
    // be added last.
    EXPECT_EQ(json_dump(out), json_dump(want));
}

// Two of the five editors are written. The others have a parameter error, a groups value that is a
// number, or no record at all, and each is dropped without spoiling its neighbours.
TEST(DiagCardsJson, CardsLeftOutAndTheText)
{
    DiagSnapshot snap;
    snap.editors.push_back(editor(Json::parse(R"({"product": "a", "groups": ["g1", "g2"], "count": 5})")));
    snap.editors.push_back(editor(Json::parse(R"({"product": "b"})"), QStringLiteral("widgets gone")));
    snap.editors.push_back(editor(Json::parse(R"({"product": "c", "groups": 7})")));  // groups without a length
    snap.editors.push_back(editor(Json::parse(R"({"tracks": [], "src_dir": ""})")));
    EditorSnap gone;
    snap.editors.push_back(gone);
    const QString text = _cards_json_text(snap, mark);
    EXPECT_EQ(text, QStringLiteral("[\n  {\n    \"groups\": [\n      \"<G1>\",\n      \"<G2>\"\n    ],\n    \"count\": 5\n  },\n"
                                   "  {\n    \"tracks\": [],\n    \"src_dir\": \"\",\n    \"groups\": []\n  }\n]"));
    // Without a window, or without editors in it, the text is still a valid JSON array.
    EXPECT_EQ(_cards_json_text(std::nullopt, mark), QStringLiteral("[]"));
    EXPECT_EQ(_cards_json_text(DiagSnapshot{}, mark), QStringLiteral("[]"));
}
