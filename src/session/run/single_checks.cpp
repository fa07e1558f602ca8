// What stops the run of one card before its worker starts.
#include "session/run/single_checks.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/clones.h"
#include "engine/model/card.h"
#include "engine/model/track.h"

#include <QFileInfo>

namespace ovx {

// Checks one card's data against the disk and returns the first obstacle as a RunBlock with title
// and text, or none when the run may go on. tracks_block looks in turn for missing tracks, no
// enabled track and copied tracks whose source awaits confirmation. border_block concerns only
// cards in "qing" mode and wants an existing picture file.
std::optional<RunBlock> tracks_block(const Json& data)
{
    const model::CardView card(data);
    const Json& list = card.tracks_value();
    if (!json_truthy(list)) {
        const QString src = textform::strip(value_text(card.src_dir_value()));
        // An unset folder skips this test and gets the next message, with a placeholder for the
        // path. A path that leads to a file also fails isDir and is reported as unreachable.
        if (!src.isEmpty() && !QFileInfo(src).isDir())
            return RunBlock{
                QStringLiteral("素材目录不存在"),
                QStringLiteral("素材目录现在访问不到：\n%1\n\n可能被改名 / 移动 / 盘符断连。\n点卡片上的「选目录」重新指定后再运行。")
                    .arg(src),
                true};
        return RunBlock{
            QStringLiteral("目录里没有可用素材"),
            QStringLiteral("目录能打开，但里面没扫到可用的素材段：\n%1\n\n检查一下目录结构（素材库/运营/产品名/本月/段号）对不对，或者点「重扫轨道」。")
                .arg(src.isEmpty() ? QStringLiteral("（未设置素材目录）") : src)};
    }
    // Entries that are not objects are passed over. A value that is not an array leaves this
    // false, so it is refused as having no enabled track.
    bool any_enabled = false;
    if (list.is_array())
        for (const Json& t : list)
            any_enabled = any_enabled || (t.is_object() && model::TrackView(t).enabled());
    if (!any_enabled)
        return RunBlock{QStringLiteral("提示"), QStringLiteral("没有启用的轨道，先勾选至少一个轨道")};
    const QStringList pending = mix::pending_clone_sources(list);
    if (!pending.isEmpty())
        return RunBlock{QStringLiteral("复制轨来源待确认"),
                        QStringLiteral("有复制轨来源待确认，请确认后再运行，或先停用该轨。\n\n待确认的轨：%1\n\n"
                                       "（素材根搬过 / 目录改过名，这条轨记的来源和现在的目录对不上；\n"
                                       "\u3000把老目录放回原处再「重扫」，它会自己恢复。）")
                            .arg(pending.join(QStringLiteral("、"))),
                        false, true};
    return std::nullopt;
}

std::optional<RunBlock> border_block(const Json& data)
{
    const model::CardView card(data);
    if (!card.mode_is("qing"))
        return std::nullopt;
    const QString border = textform::strip(value_text(card.qing_border_file_value()));
    // A path that is set but whose file is gone, or that names a folder, is refused just like an
    // empty one.
    if (!border.isEmpty() && QFileInfo(border).isFile())
        return std::nullopt;
    const QString product = card.has_product() ? str_of(card.product_value()) : QStringLiteral("?");
    return RunBlock{QStringLiteral("缺广审图"),
                    QStringLiteral("卡片「") + product +
                        QStringLiteral("」选了清水模式但没配广审图。\n\n请在卡片上点「选单图」选择本卡对应的广审图后重试。"),
                    true};
}

}  // namespace ovx
