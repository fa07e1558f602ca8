// Screenshots of the timed runs: the plans dialog with three plans, the
// missed-run bar, the schedule chip switched on and off, and the check
// report. The window's clock stands at 12:00 on a day whose 08:00 plan did
// not run. scripts/schedule_shots.sh runs it under xvfb-run.
//
// Usage: schedule_shots <output folder>
#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/stores.h"
#include "session/schedule/precheck.h"
#include "support/card_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/schedule/plans_dialog.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFrame>
#include <QMessageBox>
#include <QScreen>
#include <QTimeZone>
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

bool save(const QPixmap& pic, const QString& path)
{
    const bool ok = !pic.isNull() && pic.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

bool shoot_screen(const QString& path)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && save(screen->grabWindow(0), path);
}

// Shoots the next modal message box on screen and closes it.
void shoot_next_box(const QString& path, bool* ok)
{
    QTimer::singleShot(600, [path, ok] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *ok = shoot_screen(path) && *ok;
            box->accept();
        } else {
            *ok = false;
        }
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: schedule_shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    test::TempDir folder;
    test::write_card_folder(folder.path(), 12);
    set_base_dir(folder.path());
    Json settings = load_settings();
    settings["schedule_enable"] = true;
    settings["schedule_plans"] = Json::parse(R"([
        {"time": "08:00", "block": "mix", "group": "A组·直播间", "mode": "direct", "enabled": true, "last": "", "skipped": ""},
        {"time": "21:00", "block": "final", "group": "主推终版", "mode": "", "enabled": true, "last": "2025-03-06 21:00", "skipped": ""},
        {"time": "22:30", "block": "", "group": "", "mode": "", "enabled": false, "last": "", "skipped": ""}])");
    save_settings(settings);
    install_soft_dialogs();

    const QDateTime noon(QDate(2025, 3, 7), QTime(12, 0), QTimeZone("Europe/Berlin"));
    HalvaneApp::seams.clock = [noon] { return noon; };
    HalvaneApp::seams.run_all = [](const QString&, const QString&, const std::optional<QString>&) {};

    auto* win = new HalvaneApp();
    win->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    win->show();
    settle(2500);
    bool ok = true;

    // The 08:00 plan was missed: the bar under the notice line, the chip on.
    win->_check_schedule();
    settle(300);
    ok = shoot_screen(QDir(out).filePath(QStringLiteral("schedule_missed_bar.png"))) && ok;
    auto* chip = win->findChild<QFrame*>(QStringLiteral("schChip"));
    ok = chip && save(chip->grab(), QDir(out).filePath(QStringLiteral("schedule_chip_on.png"))) && ok;

    // The plans dialog over the window.
    QTimer::singleShot(700, [&] {
        ok = shoot_screen(QDir(out).filePath(QStringLiteral("schedule_plans_dialog.png"))) && ok;
        if (QWidget* d = win->state().schedule.plans_dialog)
            d->close();
    });
    win->_open_schedule_plans();

    // The check report of cards that would fail: the fixture's cards have no
    // source folders on this machine.
    QList<schedule::PlanCard> scope;
    for (int i = 0; i < 6; ++i)
        scope << schedule::PlanCard{test::fixture_card(i, folder.path()), nullptr};
    scope[1].record["src_dir"] = u8(folder.path());
    scope[1].record["out_dir"] = "";
    schedule::CheckHooks hooks;
    hooks.resolve_out_root = [win](const Json& c, const QString& g) { return win->resolve_out_root(c, g); };
    const schedule::Report rep =
        schedule::report(schedule::check_cards(scope, hooks), schedule::scope_note(int(scope.size()), 10));
    shoot_next_box(QDir(out).filePath(QStringLiteral("schedule_check_report.png")), &ok);
    SoftMessageBox::warning(win, QStringLiteral("定时检查"), rep.text);

    // The check of plans that match no card, through the window.
    shoot_next_box(QDir(out).filePath(QStringLiteral("schedule_check_nomatch.png")), &ok);
    win->_precheck_schedule_dialog(win->_schedule_plans(), true);

    // Timed runs switched off: the chip turns amber.
    win->state().settings.values.schedule_enable = false;
    win->_refresh_schedule_dot();
    settle(200);
    ok = chip && save(chip->grab(), QDir(out).filePath(QStringLiteral("schedule_chip_off.png"))) && ok;

    delete win;
    return ok ? 0 : 1;
}
