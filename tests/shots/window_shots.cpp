// Screenshots of the main window: builds the real window on a program folder
// of 200 cards, saves it at the size it opens with, then shows it maximised on
// the X screen it runs on and saves the whole screen for each block. scripts/screenshots.sh runs it under xvfb-run at
// the screen sizes operators use.
//
// Usage: window_shots <output folder> <name prefix>
#include "common/app_files.h"
#include "support/card_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <clocale>
#include <cstdio>

using namespace ovx;

namespace {

void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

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
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_shots <output folder> <name prefix>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);

    test::TempDir folder;
    test::write_card_folder(folder.path(), 200);
    set_base_dir(folder.path());
    install_soft_dialogs();

    auto* win = new HalvaneApp();
    win->show();
    // Long enough for the first encoder reading to reach its chip.
    settle(6000);

    // The window at the size it opens with at first start.
    const QString first = QDir(out).filePath(QStringLiteral("%1_first_start.png").arg(prefix));
    bool ok = win->grab().save(first);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(first));

    // Under a bare X server no window manager maximises: take the screen.
    win->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    settle(300);

    const char* const blocks[] = {"mix", "final", "video", "norm"};
    for (const char* b : blocks) {
        if (auto* btn = win->findChild<QPushButton*>(QStringLiteral("block_btn_") + QString::fromLatin1(b)))
            btn->click();
        settle(400);
        ok = shoot(QDir(out).filePath(QStringLiteral("%1_%2.png").arg(prefix, QString::fromLatin1(b)))) && ok;
    }
    delete win;
    return ok ? 0 : 1;
}
