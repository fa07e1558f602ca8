/*
 * Builds program cards as JSON purely from a card number and writes a folder of them with matching
 * settings. write_card_folder sets the clip root, calls fixture_card for each number, and then
 * writes settings whose group names must agree with those the cards carry.
 */
#include "support/card_fixtures.h"

#include "common/atomic_file.h"

#include <QDir>

namespace ovx::test {

namespace {

const char* const kTracks[] = {"开场钩子", "产品卖点", "细节特写", "结尾引导"};
const char* const kProducts[] = {"春季连衣裙", "保温杯", "蓝牙耳机", "儿童书包", "护手霜", "登山鞋", "电动牙刷", "茶具套装"};

// Eight hex digits of salt and 24 of i make a 32-digit id: card 5 with salt 0xca4d gives 0000ca4d
// followed by 23 zeros and a 5. Different salts keep card and track ids apart.
QString hex_id(int i, int salt)
{
    return QStringLiteral("%1%2").arg(salt, 8, 16, QLatin1Char('0')).arg(i, 24, 16, QLatin1Char('0'));
}

}  // namespace

Json fixture_card(int i, const QString& clips_root)
{
    // Every fourth card belongs to the final block; the others alternate
    // between the two mix modes. Some cards sit in a group of their block.
    const bool final = i % 4 == 3;
    const char* mode = final ? "final" : (i % 2 == 0 ? "direct" : "qing");
    const QString product = QStringLiteral("%1 %2号").arg(QString::fromUtf8(kProducts[i % 8])).arg(i + 1);
    const QString src = QDir(clips_root).filePath(product);
    Json groups = Json::array();
    // Groups follow the block: cards 7 and 15 are final and grouped, card 3 is final without a
    // group, card 5 falls in the first mix group and card 1 in the second.
    if (final && i % 8 == 7)
        groups.push_back("主推终版");
    else if (!final && i % 5 == 0)
        groups.push_back("A组·直播间");
    else if (!final && i % 5 == 1)
        groups.push_back("B组·短视频");

    Json tracks = Json::array();
    int t = 0;
    for (const char* name : kTracks) {
        Json clips = Json::array();
        const QString folder = QDir(src).filePath(QString::fromUtf8(name));
        for (int c = 1; c <= 50; ++c)
            clips.push_back(u8(QDir(folder).filePath(QStringLiteral("片段_%1.mp4").arg(c, 2, 10, QLatin1Char('0')))));
        Json tr = Json::object();
        tr["name"] = name;
        tr["path"] = u8(folder);
        tr["clips"] = std::move(clips);
        tr["count"] = 50;
        tr["excluded_count"] = 0;
        // Four ids are set aside per card, so card 2 uses 8 to 11. A fifth track would collide
        // with the next card's first.
        tr["tid"] = u8(hex_id(i * 4 + t, 0x7a11));
        tr["enabled"] = true;
        tr["take"] = 1;
        tr["use"] = 0;
        tracks.push_back(std::move(tr));
        ++t;
    }

    Json card = Json::object();
    card["uid"] = u8(hex_id(i, 0xca4d));
    card["product"] = u8(product);
    card["enabled"] = i % 7 != 6;
    card["operator"] = "小林";
    card["count"] = 100;
    card["dedup_mode"] = mode;
    card["src_dir"] = u8(src);
    // Steps out of the clip root to its sibling, which is the output_root that write_card_folder
    // states.
    card["out_dir"] = u8(QDir(clips_root).filePath(QStringLiteral("../输出/") + product));
    card["groups"] = std::move(groups);
    card["tracks"] = std::move(tracks);
    return card;
}

void write_card_folder(const QString& dir, int cards)
{
    const QString clips_root = QDir(dir).filePath(QStringLiteral("素材库"));
    Json list = Json::array();
    for (int i = 0; i < cards; ++i)
        list.push_back(fixture_card(i, clips_root));
    atomic_write(QDir(dir).filePath(QStringLiteral("halvane_cards.json")), json_dump_bytes(list, JsonStyle::compact()));

    Json settings = Json::object();
    settings["output_root"] = u8(QDir(dir).filePath(QStringLiteral("输出")));
    Json mix = Json::array();
    // These names must match the ones fixture_card gives out, or cards would name groups the
    // settings do not list.
    for (const char* g : {"A组·直播间", "B组·短视频"})
        mix.push_back(Json{{"name", g}, {"out", ""}});
    Json fin = Json::array();
    fin.push_back(Json{{"name", "主推终版"}, {"out", ""}});
    settings["card_groups"] = Json{{"mix", mix}, {"final", fin}};
    atomic_write(QDir(dir).filePath(QStringLiteral("halvane_settings.json")),
                 json_dump_bytes(settings, JsonStyle::pretty(1)));
}

}  // namespace ovx::test
