// Pictures of the effect editor (final, qing, direct) and of overlay rows, for
// a person to look at: written to $OVX_SHOT_DIR when it is set (run the test
// under a display server), skipped otherwise.
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "support/temp_dirs.h"
#include "ui/effects/effect_param_group.h"
#include "ui/effects/effects_support.h"
#include "ui/effects/overlay_row.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace ovx;
using ovx::test::TempDir;

namespace {

// Read from the environment on each call; an unset variable gives an empty string, which both
// tests take as the signal to skip.
QString shot_dir()
{
    return qEnvironmentVariable("OVX_SHOT_DIR");
}

// Spins the event loop for 150 ms by the clock instead of a single pass, so that layout, polish
// and repaints queued by show() have a chance to run before the picture is grabbed. It waits for
// time to pass, not for a condition.
void settle()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 150)
        QApplication::processEvents();
}

}  // namespace

TEST(Screenshots, EffectEditorInEachMode)
{
    if (shot_dir().isEmpty())
        GTEST_SKIP() << "OVX_SHOT_DIR not set";
    TempDir t;
    t.write("music/theme.mp3", "x");
    Json set = dedup::DEFAULT_PARAMS();
    set["den_min"] = 0.5;
    set["den_max"] = 1.2;
    set["grid_enable"] = true;
    set["bgm_enable"] = true;
    set["bgm_dir"] = u8(t.file("music"));
    set["bgm_volume"] = 0.35;
    for (const char* mode : {"final", "qing", "direct"}) {
        EffectParamGroup g;
        g.load(set);
        // The mode state comes after load(), which sets the ticks from the stored set, and may
        // clear them again. Since a later mode does not bring cleared ticks back, each mode gets a
        // newly built editor.
        g.set_param_state(mode);
        g.resize(640, g.sizeHint().height());
        g.show();
        settle();
        const QString path = QDir(shot_dir()).filePath(QString("editor_%1.png").arg(mode));
        EXPECT_TRUE(g.grab().save(path)) << path.toStdString();
    }
}

TEST(Screenshots, OverlayRows)
{
    if (shot_dir().isEmpty())
        GTEST_SKIP() << "OVX_SHOT_DIR not set";
    TempDir t;
    for (int i = 0; i < 9; ++i)
        t.write(QString("贴纸/%1.png").arg(QChar('a' + i)), "x");
    for (int i = 1; i <= 24; ++i)
        t.write(QString("flame/flame_%1.png").arg(i, 3, 10, QChar('0')), "x");
    t.write("调色/warm.cube", "x");
    const QString logo = t.write("logo.png", "x");
    Json used = Json::object();
    // Marks four of the nine stickers as used, keyed by full path in UTF-8, and saves that before
    // the rows are built.
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"})
        used[u8(t.file("贴纸") + "/" + n)] = Json{{"n", 1}, {"t", 1.0}};
    mix::save_ov_used(used);

    // Declared before the box on purpose: locals go in reverse order, so the rows, which the box
    // owns through its layout, are destroyed while the host they point to still exists.
    test::QuietRowHost host;
    QWidget box;
    auto* v = new QVBoxLayout(&box);
    // One row for each kind of source: a folder of stills, a single file, a numbered sequence, a
    // colour table that is switched off, and a row given no spec.
    const Json specs[] = {
        Json{{"dir", u8(t.file("贴纸"))}, {"enable", true}, {"alpha_min", 0.85}, {"use", 2}, {"key_mode", "auto"}},
        Json{{"dir", u8(logo)}, {"enable", true}, {"alpha_min", 1.0}, {"key_mode", "none"}},
        Json{{"dir", u8(t.file("flame"))}, {"enable", true}, {"alpha_min", 0.6}, {"key_mode", "black"}},
        Json{{"type", "lut"}, {"dir", u8(t.file("调色"))}, {"enable", false}, {"alpha_min", 0.25}},
        Json(nullptr),
    };
    for (const Json& s : specs)
        v->addWidget(new OverlayRow(&host, s));
    box.resize(460, box.sizeHint().height());
    box.show();
    settle();
    const QString path = QDir(shot_dir()).filePath("overlay_rows.png");
    EXPECT_TRUE(box.grab().save(path)) << path.toStdString();
}
