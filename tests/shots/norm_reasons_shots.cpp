// The card editor's "why not standard" box for a card whose track holds a
// 720x1280 clip beside two clips that meet the standard (so the card is
// judged at 1080x1920), in the real main window
// with the normalisation's services installed as the program installs them.
//
// Usage: norm_reasons_shots <output folder> (run under xvfb-run)
#include "common/app_files.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_widget.h"
#include "ui/main.h"
#include "ui/widgets/soft_dialogs.h"
#include "ui/widgets/widgets.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include <clocale>
#include <cstdio>

using namespace ovx;

namespace {

// Builds a card whose one track holds three clips, puts an editor for it into the real window and
// saves two pictures: the editor after its scan, and the box that a click on its chip opens. The
// clips must be on disk before the editor scans them, and the scan must have a result before the
// chip is used. settle and the scan loop run the events, since the application's own loop is never
// started. The exit code needs both pictures and a box that had text.
void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Takes the whole screen, so a message box standing over the window is included, which a grab of
// the window alone would leave out.
bool shoot(const QString& path)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const bool ok = screen && screen->grabWindow(0).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Comes after QApplication, which sets the locale from the environment on Unix, so that C
    // number functions keep the decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: norm_reasons_shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    test::TempDir folder;
    set_base_dir(folder.path());
    install_soft_dialogs();
    install_norm_services();

    // A product folder with one track: a 720x1280 clip at 25 fps, and a clip to
    // the standard (1080x1920, 30 fps, Main, no B-frames, time base 1/30).
    const QString product = folder.file(QStringLiteral("素材/竖屏产品"));
    const QString track = product + QStringLiteral("/开头");
    QDir().mkpath(track);
    QFile::copy(test::make_clip(test::clip_spec(2.0, [](test::ClipSpec& s) {
                    s.width = 720;
                    s.height = 1280;
                    s.fps = "25";
                })),
                track + QStringLiteral("/small_720x1280.mp4"));
    // The standard clips are the normalisation's own products.
    const QString standard = folder.file(QStringLiteral("standard.mp4"));
    QFile::copy(test::make_clip(test::clip_spec(2.0, [](test::ClipSpec&) {})), standard);
    const auto info = asset_normalize::probe(standard, false, false);
    // When the probe gives nothing, an empty result is printed and the clip stays as it was made.
    // The conversion must come before the two copies below, which are taken from this path.
    const auto made = info ? asset_normalize::convert_one(standard, *info, false) : asset_normalize::ConvertResult{};
    std::printf("standard clip: %s %s\n", qPrintable(made.status), qPrintable(made.text));
    QFile::copy(standard, track + QStringLiteral("/standard_a.mp4"));
    QFile::copy(standard, track + QStringLiteral("/standard_b.mp4"));
    // The same three files that were put in the track folder, by full path; the track's count of 3
    // below has to agree with this list.
    const Json clips = Json::array({u8(track + QStringLiteral("/small_720x1280.mp4")),
                                    u8(track + QStringLiteral("/standard_a.mp4")),
                                    u8(track + QStringLiteral("/standard_b.mp4"))});
    auto card = std::make_shared<Json>(Json{
        {"uid", "norm-shot"},
        {"product", "竖屏产品"},
        {"count", 10},
        {"dedup_mode", "direct"},
        {"src_dir", u8(product)},
        {"out_dir", u8(folder.file(QStringLiteral("成片库/竖屏产品")))},
        {"tracks", Json::array({Json{{"name", "开头"}, {"path", u8(track)}, {"clips", clips}, {"count", 3}}})},
    });

    auto* win = new HalvaneApp();
    win->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    win->show();
    settle(1500);
    auto* stack = win->findChild<QStackedWidget*>(QStringLiteral("detail_stack"));
    if (!stack) {
        std::fprintf(stderr, "no detail stack in the window\n");
        return 1;
    }
    auto* editor = new CardWidget(card, win->card_host());
    auto* sc = new FlexScroll;
    sc->setWidgetResizable(true);
    sc->setFrameShape(QFrame::NoFrame);
    // Hands the editor to the scroll area, as addWidget then hands the scroll area to the stack.
    // Both therefore go with the window and need no delete of their own.
    sc->setWidget(editor);
    stack->addWidget(sc);
    stack->setCurrentWidget(sc);
    editor->set_scroll(sc);
    editor->bind_scroll_fit();

    // The compatibility scan probes the clips in the background.
    editor->face_start_scan_now();
    QDeadlineTimer scan(120000);
    // Waits for a result whose ok_clips is truthy, so an absent or empty value keeps it waiting.
    // After 120 s it goes on regardless and shoots what the editor shows.
    while (!scan.hasExpired() && !json_truthy(member(editor->same_result(), "ok_clips")))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Selected again because events handled during the scan may have brought another page of the
    // stack to the front.
    stack->setCurrentWidget(sc);
    settle(500);
    bool ok = shoot(QDir(out).filePath(QStringLiteral("norm_chip.png")));

    auto* chip = editor->findChild<QLabel*>(QStringLiteral("lbl_same_cnt"));
    if (!chip) {
        std::fprintf(stderr, "no compatibility chip\n");
        return 1;
    }
    std::printf("chip: %s\n", qPrintable(chip->text()));
    QString box_text;
    // Armed before the click: a modal box holds sendEvent until it is closed, so this runs inside
    // the box's own loop. It gives the box 400 ms to paint, keeps its text, shoots it and accepts
    // it, which lets sendEvent return. With no message box open, box_text stays empty.
    QTimer::singleShot(800, [&] {
        settle(400);
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_text = box->text();
            ok = shoot(QDir(out).filePath(QStringLiteral("norm_reasons_box.png"))) && ok;
            box->accept();
        }
    });
    // Only the release is sent, with no press before it. The button that changed is the left one,
    // while the buttons still held are none, as in a real release.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), chip->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chip, &release);
    std::printf("box:\n%s\n", qPrintable(box_text));
    delete win;
    // && binds tighter than ?:, so 0 is returned only when the pictures were saved and the box had
    // text.
    return ok && !box_text.isEmpty() ? 0 : 1;
}
