// Screenshots of the side card list with 500 cards of both blocks in five
// groups, listed without editors as the card store lists them: the mix block's
// all view with the first card open, a group view with a pressed card, the
// "清水" filter, the final block, the list scrolled half way, an entry's
// context menu and running, finished and failed entries.
//
// Usage (under xvfb-run): list_shots <output folder>
#include "common/app_files.h"
#include "ui/app/app_access.h"
#include "support/card_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_list_item_face.h"
#include "ui/cards/card_list_view.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <clocale>
#include <cstdio>

using namespace ovx;

namespace {

// Builds 500 card records, hands them to the real window as pending entries and saves numbered
// pictures of the whole screen while it changes group, mode, block and scroll position. main is
// one straight sequence in which every picture depends on the state left by the steps before it,
// so moving a step changes later pictures. The application's own loop is never started; settle
// runs the events between a change and its picture. The shoot results are gathered in one flag
// that becomes the exit code.
const char* const kMixGroups[] = {"A组·直播间", "B组·短视频", "C组·清仓"};
const char* const kFinalGroups[] = {"主推终版", "备选终版"};

void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// grabWindow(0) takes the whole screen rather than one widget, so a popup menu, which is a window
// of its own, is in the picture too.
bool shoot(const QString& out, const char* name)
{
    const QString path = QDir(out).filePath(QStringLiteral("list_%1.png").arg(QString::fromLatin1(name)));
    QScreen* screen = QGuiApplication::primaryScreen();
    const bool ok = screen && screen->grabWindow(0).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

Json card(int i)
{
    Json c = test::fixture_card(i, QStringLiteral("/素材库"));
    Json groups = Json::array();
    // Cards 5, 11, 17 and so on get an empty group list. The others cycle: card 7 gets
    // kMixGroups[1], or kFinalGroups[1] if its record is in final mode.
    if (i % 6 != 5)
        groups.push_back(c["dedup_mode"] == "final" ? kFinalGroups[i % 2] : kMixGroups[i % 3]);
    c["groups"] = std::move(groups);
    // Cards 4, 15 and 26 get copy_index 3, 2 and 4; the value stays within 2 to 4.
    if (i % 11 == 4)
        c["copy_index"] = 2 + i % 3;
    return c;
}

void press(QWidget* w, Qt::MouseButton b = Qt::LeftButton)
{
    QMouseEvent ev(QEvent::MouseButtonPress, QPointF(20, 20), w->mapToGlobal(QPointF(20, 20)), b, b, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // QApplication takes the locale from the environment on Unix, so this comes after it: C number
    // parsing and printing keep the decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: list_shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    test::TempDir folder;
    Json mix = Json::array(), fin = Json::array();
    for (const char* g : kMixGroups)
        mix.push_back(Json{{"name", g}, {"out", ""}});
    for (const char* g : kFinalGroups)
        fin.push_back(Json{{"name", g}, {"out", ""}});
    // The names come from the same arrays card() picks from, so the groups in the settings and on
    // the cards cannot drift apart.
    folder.write(QStringLiteral("halvane_settings.json"),
                 json_dump_bytes(Json{{"output_root", "/输出"}, {"card_groups", Json{{"mix", mix}, {"final", fin}}}}));
    set_base_dir(folder.path());
    install_soft_dialogs();

    auto* win = new HalvaneApp();
    win->_rebuild_group_btns();
    QList<CardListItem*> items;
    // Entries are kept in card order, so items[i] is the entry of card(i). The indexes 5, 11 and
    // 17 used next are all cards without a group.
    for (int i = 0; i < 500; ++i)
        items << win->_pend_card(std::make_shared<Json>(card(i)));
    // Run looks on a few entries of the all view.
    items[5]->set_running(true);
    items[5]->set_status(QStringLiteral("3/10"));
    items[11]->set_cached_status(QStringLiteral("✅ 完成 10 条"));
    items[11]->set_status(items[11]->cached_status(), QStringLiteral("#8fd08f"));
    items[17]->set_cached_status(QStringLiteral("❌ 失败：素材目录不存在，请检查后重试"));
    items[17]->set_status(items[17]->cached_status(), QStringLiteral("#e08080"));
    win->_apply_mode_filter();
    win->show();
    win->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    settle(1500);
    bool ok = shoot(out, "1_mix_all");

    win->_switch_group(QString::fromUtf8(kMixGroups[0]));
    settle(300);
    const QList<CardListItem*> shown = AppAccess::state(*win).list.visible_items;
    auto* view = win->findChild<CardListView*>();
    if (shown.size() > 2)
        press(view->face_for(shown[2]));
    settle(800);
    // shoot stands left of && so that the picture is still taken after an earlier one failed.
    ok = shoot(out, "2_group_pressed") && ok;

    win->_switch_mode(QStringLiteral("qing"));
    settle(500);
    ok = shoot(out, "3_group_qing") && ok;

    win->findChild<QPushButton*>(QStringLiteral("block_btn_final"))->click();
    settle(800);
    ok = shoot(out, "4_final") && ok;

    win->findChild<QPushButton*>(QStringLiteral("block_btn_mix"))->click();
    win->_switch_mode(QString());
    win->_switch_group(QString());
    settle(300);
    auto* scroll = win->findChild<QScrollArea*>(QStringLiteral("list_scroll"));
    // Half of the bar's range, not of the content's height: a maximum of 9000 gives 4500. The
    // settle before it lets the layout bring the range up to date.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    settle(300);
    ok = shoot(out, "5_scrolled") && ok;

    // An entry's menu: shot while it is open, then closed.
    CardListItem* entry = AppAccess::state(*win).list.visible_items.value(3);
    // value(3) gives null when fewer than four entries are visible; the menu picture is then
    // skipped and the result stays as it was.
    CardListFace* target = entry ? view->face_for(entry) : nullptr;
    if (target) {
        // Armed before the event is sent: a menu run with exec() holds sendEvent until it closes,
        // so the picture and the closing must happen inside that nested loop.
        QTimer::singleShot(600, [&] {
            ok = shoot(out, "6_entry_menu") && ok;
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(30, 20), target->mapToGlobal(QPoint(30, 20)));
        QApplication::sendEvent(target, &ev);
    }
    settle(300);
    delete win;
    return ok ? 0 : 1;
}
