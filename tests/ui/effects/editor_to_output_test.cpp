// What the editors write is what the outputs are made from: the effect editor's
// collect() and the overlay rows' specs, laid over a mode's stored set the way
// the card editor does, go through the engine's parameter set, variation draw
// and command assembly unchanged.
#include "config/tools.h"
#include "engine/dedup_engine/variation/command.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/variation.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/effects/effect_param_group.h"
#include "ui/effects/effects_support.h"
#include "ui/effects/file_dialogs.h"
#include "ui/effects/mode_params.h"
#include "ui/effects/overlay_row.h"
#include "ui/workers/preview_frame.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>

#include <gtest/gtest.h>

using namespace ovx;
using ovx::test::TempDir;

TEST(EditorToOutput, BrightnessAndOneStickerReachTheEncodeCommand)
{
    TempDir t;
    QImage sticker(64, 64, QImage::Format_ARGB32);
    sticker.fill(QColor(255, 0, 0, 128));
    const QString png = t.file("stickers/star.png");
    QDir().mkpath(t.file("stickers"));
    ASSERT_TRUE(sticker.save(png));

    EffectParamGroup g;
    g.load(Json::object());  // every row off
    g.ui().ck_bri->setChecked(true);
    g.ui().sp_bri_min->setValue(0.2);
    g.ui().sp_bri_max->setValue(0.2);

    test::QuietRowHost host;
    OverlayRow row(&host);
    detail::file_dialog_answer = [&](const FileDialogAsk&) { return t.file("stickers"); };
    row.ui().act_dir->trigger();
    detail::file_dialog_answer = nullptr;

    const Json p = dedup::build_params(mode_params_from(dedup::DEFAULT_PARAMS(), g, {&row}));
    const Json plan = dedup::build_filters(p, 25.0);
    ASSERT_EQ(plan["overlays"].size(), 1u);
    EXPECT_EQ(plan["overlays"][0]["path"], u8(png));

    dedup::AssembleArgs a;
    a.fps = 25.0;
    a.sw = dedup::CONCAT_W;
    a.sh = dedup::CONCAT_H;
    const QStringList cmd =
        dedup::_assemble_cmd({"-i", t.file("clip.mp4")}, t.file("out.mp4"), plan, p, a);
    const QString graph = cmd.join(' ');
    EXPECT_TRUE(graph.contains("eq=brightness=0.2000:contrast=1.0000:saturation=1.0000")) << graph.toStdString();
    const qsizetype i = cmd.indexOf(media_arg(png));
    ASSERT_GT(i, 0) << graph.toStdString();
    EXPECT_EQ(cmd[i - 1], "-i");

    // The preview frame is drawn from the same set and carries the same texts.
    test::ClipSpec spec;
    spec.width = 320;
    spec.height = 568;
    const QString clip = test::make_clip(spec);
    ASSERT_FALSE(clip.isEmpty());
    const QString preview_graph = _preview_args(clip, dedup::build_filters(p, 25.0), t.file("p.jpg")).join(' ');
    EXPECT_TRUE(preview_graph.contains("eq=brightness=0.2000")) << preview_graph.toStdString();
    EXPECT_TRUE(preview_graph.contains(media_arg(png)));
    ASSERT_TRUE(_render_preview_frame(clip, p, t.file("p.jpg")));
    EXPECT_EQ(QImage(t.file("p.jpg")).size(), QSize(540, 960));
}
