// The rules a card must pass before its worker starts.
#include "session/run/card_checks.h"

#include "common/values.h"
#include "engine/mix_engine/generator/bgm_picker.h"
#include "engine/mix_engine/tracks/clones.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "engine/model/card.h"
#include "engine/model/track.h"

namespace ovx {

namespace {

// An empty path is answered as missing before either lookup runs, so a caller's own `kind_of`
// never has to handle an empty string. An unset `kind_of` falls back to the file system.
platform::FileKind kind_at(const QString& path, const KindOf& kind_of)
{
    if (path.isEmpty())
        return platform::FileKind::missing;
    return kind_of ? kind_of(path) : platform::kind_at(path);
}

}  // namespace

// The path is filled in whatever the mode, while `needed` depends on the mode alone. A card
// outside "qing" with no picture therefore has `present` false and still is not `missing()`.
BorderCheck border_check(const Json& record, const PictureOf& picture_of)
{
    const model::CardView card(record);
    BorderCheck c;
    c.needed = card.mode_is("qing");
    c.path = value_text_or_empty(card.qing_border_file_value());
    // Returning here leaves `present` false and `why` empty. For a "qing" card that already counts
    // as missing, and `problem()` tells this case apart by the empty path.
    if (c.path.isEmpty())
        return c;
    const core::PictureAt at = picture_of ? picture_of(c.path) : core::picture_at(c.path);
    c.present = at.ok();
    c.why = at.why;
    return c;
}

// Reads only `path` and `why`, not `needed` or `present`, so the text makes sense only after
// `missing()` has said yes, as border_block does it.
QString BorderCheck::problem() const
{
    if (path.isEmpty())
        return QStringLiteral("没配广审图");
    return QStringLiteral("广审图「") + path + QStringLiteral("」") + why;
}

std::optional<QString> border_picture(const Json& record)
{
    const QString path = value_text_or_empty(model::CardView(record).qing_border_file_value());
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> music_lost(const Json& music)
{
    const QString path = value_text_or_empty(member(music, "dir"));
    // No stored folder means no music was asked for, so there is nothing to lose and the disk is
    // not looked at.
    if (path.isEmpty())
        return std::nullopt;
    const mix::MusicLook look = mix::look_at_music(path);
    if (look.usable)
        return std::nullopt;
    return mix::music_lost_words(look.why);
}

SourceCheck source_check(const Json& record, const KindOf& kind_of)
{
    SourceCheck c;
    c.path = value_text_or_empty(model::CardView(record).src_dir_value());
    // Only a folder counts: a regular file standing at the stored path leaves `reachable` false,
    // and the card is then reported as having its source missing.
    c.reachable = kind_at(c.path, kind_of) == platform::FileKind::folder;
    return c;
}

// The tests run from the broadest to the narrowest and the first that fails decides the kind. `ok`
// is never assigned: it is the initial value that stays when none of them fails.
TracksCheck tracks_check(const Json& tracks)
{
    TracksCheck c;
    if (!json_truthy(tracks)) {
        c.kind = TracksCheck::Kind::none;
        return c;
    }
    bool any_enabled = false;
    // A value that is not an array, or entries that are not objects, enable nothing, so a
    // malformed but non-empty value ends as `none_enabled` and not as `none`.
    if (tracks.is_array())
        for (const Json& t : tracks)
            any_enabled = any_enabled || (t.is_object() && model::TrackView(t).enabled());
    if (!any_enabled) {
        c.kind = TracksCheck::Kind::none_enabled;
        return c;
    }
    c.copies = mix::pending_clone_sources(tracks);
    if (!c.copies.isEmpty())
        c.kind = TracksCheck::Kind::unconfirmed_copies;
    return c;
}

RootCheck root_check(const QString& root, const KindOf& kind_of)
{
    // Must come before the lookup: kind_at reports an empty path as missing, and missing is `ok`
    // below. Only a regular file in the folder's place is refused; a root that does not exist yet
    // passes.
    if (root.isEmpty())
        return RootCheck::empty;
    return kind_at(root, kind_of) == platform::FileKind::regular ? RootCheck::is_file : RootCheck::ok;
}

std::optional<RunBlock> tracks_block(const Json& data)
{
    const model::CardView card(data);
    const TracksCheck tracks = tracks_check(card.tracks_value());
    switch (tracks.kind) {
    case TracksCheck::Kind::ok:
        return std::nullopt;
    case TracksCheck::Kind::none: {
        // The source folder is looked at only when there are no tracks, to choose between the two
        // texts. A card that still has its tracks is not stopped here for a folder out of reach.
        const SourceCheck src = source_check(data);
        if (src.missing())
            return RunBlock{
                QStringLiteral("素材目录不存在"),
                QStringLiteral("素材目录现在访问不到：\n%1\n\n可能被改名 / 移动 / 盘符断连。\n点卡片上的「选目录」重新指定后再运行。")
                    .arg(src.path),
                true};
        // Also reached when no source folder is set, because `missing()` needs a set path; the
        // text then names the unset folder in place of a path.
        return RunBlock{
            QStringLiteral("目录里没有可用素材"),
            QStringLiteral("目录能打开，但里面没扫到可用的素材段：\n%1\n\n检查一下目录结构（素材库/运营/产品名/本月/段号）对不对，或者点「重扫轨道」。")
                .arg(src.set() ? src.path : QStringLiteral("（未设置素材目录）"))};
    }
    case TracksCheck::Kind::none_enabled:
        return RunBlock{QStringLiteral("提示"), QStringLiteral("没有启用的轨道，先勾选至少一个轨道")};
    case TracksCheck::Kind::unconfirmed_copies:
        // The closing `false, true` are `warning` and `unconfirmed_copies`: an information box,
        // plus the flag that has the card show it.
        return RunBlock{QStringLiteral("复制轨来源待确认"),
                        QStringLiteral("有复制轨来源待确认，请确认后再运行，或先停用该轨。\n\n待确认的轨：%1\n\n"
                                       "（素材根搬过 / 目录改过名，这条轨记的来源和现在的目录对不上；\n"
                                       "\u3000把老目录放回原处再「重扫」，它会自己恢复。）")
                            .arg(tracks.copies.join(QStringLiteral("、"))),
                        false, true};
    }
    return std::nullopt;
}

std::optional<RunBlock> root_block(const Json& data, const QString& root)
{
    // Only an empty root gives a box; `is_file` returns none here just as `ok` does.
    if (root_check(root) != RootCheck::empty)
        return std::nullopt;
    // Which folder: a card of the dedup block writes only to the block's own.
    const bool block_root = model::CardView(data).mode_is("final");
    return RunBlock{QStringLiteral("提示"),
                    QStringLiteral("先选输出目录") +
                        (block_root ? QStringLiteral("：去重版块的卡都出到版块底部的「产出目录」，那里还没选")
                                    : QStringLiteral("：这张卡的产出目录和底部的「输出目录」都还没选"))};
}

std::optional<RunBlock> border_block(const Json& data)
{
    const BorderCheck border = border_check(data);
    if (!border.missing())
        return std::nullopt;
    const model::CardView card(data);
    const QString product = card.has_product() ? str_of(card.product_value()) : QStringLiteral("?");
    // Two texts for one failed rule: no path stored, or a path whose content does not count as a
    // picture. Only the second has something to name, through `problem()`.
    if (border.path.isEmpty())
        return RunBlock{QStringLiteral("缺广审图"),
                        QStringLiteral("卡片「") + product +
                            QStringLiteral("」选了清水模式但没配广审图。\n\n请在卡片上点「选单图」选择本卡对应的广审图后重试。"),
                        true};
    // What stands there, so that the operator sees why a file that is set does not count.
    return RunBlock{QStringLiteral("缺广审图"),
                    QStringLiteral("卡片「") + product + QStringLiteral("」选了清水模式，但") + border.problem() +
                        QStringLiteral("。\n\n请在卡片上点「选单图」重新选一张图片后重试。"),
                    true};
}

}  // namespace ovx
