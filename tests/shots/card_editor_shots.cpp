// Screenshots of a card editor in the real main window: a card of a product
// folder with four track folders, a clone, a group, lost picks and excluded
// clips, hosted in the window's detail area as the card list will host it.
// Shots: the editor as built ("direct"), after a switch to "qing", after a
// rescan of its folder, and in "final" with its effect-parameter area.
//
// Usage: card_editor_shots <output folder> (run under xvfb-run)
#include "common/app_files.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"
#include "ui/widgets/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>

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

QString make_product(const QString& root)
{
    const QString product = QDir(root).filePath(QStringLiteral("7月产品A段(50)"));
    const char* const tracks[] = {"开头", "产品特写", "使用场景", "结尾"};
    int k = 0;
    for (const char* t : tracks) {
        const QString dir = QDir(product).filePath(QString::fromUtf8(t));
        QDir().mkpath(dir);
        for (int i = 0; i < 6 + 3 * k; ++i) {
            QFile f(QDir(dir).filePath(QStringLiteral("clip_%1.mp4").arg(i, 2, 10, QLatin1Char('0'))));
            if (f.open(QIODevice::WriteOnly))
                f.write("x");
        }
        ++k;
    }
    return product;
}

Json track_of(const QString& product, const char* name, int n, const Json& more = Json::object())
{
    const QString dir = QDir(product).filePath(QString::fromUtf8(name));
    Json t{{"name", name}, {"path", u8(dir)}, {"clips", Json::array()}, {"count", n}};
    for (int i = 0; i < n; ++i)
        t["clips"].push_back(u8(QDir(dir).filePath(QStringLiteral("clip_%1.mp4").arg(i, 2, 10, QLatin1Char('0')))));
    for (auto& [k, v] : more.items())
        t[k] = v;
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: card_editor_shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    test::TempDir folder;
    set_base_dir(folder.path());
    install_soft_dialogs();
    const QString product = make_product(folder.file(QStringLiteral("素材")));

    auto card = std::make_shared<Json>(Json{
        {"uid", "shot"},
        {"product", "牙膏"},
        {"name_prefix", "A组-"},
        {"operator", "小王"},
        {"count", 120},
        {"dedup_mode", "direct"},
        {"src_dir", u8(product)},
        {"out_dir", u8(folder.file(QStringLiteral("成片库/牙膏")))},
        {"excluded", Json::array({Json{{"file", "clip_03.mp4"},
                                       {"path", u8(product + QStringLiteral("/开头/clip_03.mp4"))},
                                       {"reason", "读不出"},
                                       {"date", "2026-03-05"}}})},
        {"tracks", Json::array({
                       track_of(product, "开头", 6, Json{{"lead", true}}),
                       track_of(product, "产品特写", 9, Json{{"take", 2}, {"group", 1}}),
                       track_of(product, "产品特写", 9,
                                Json{{"name", "产品特写-2"}, {"clone_of", "产品特写"}, {"group", 1},
                                     {"clone_path", u8(product + QStringLiteral("/产品特写"))}}),
                       track_of(product, "使用场景", 12,
                                Json{{"picked", Json::array()}, {"pick_needs_review", true}, {"use", 3}}),
                       track_of(product, "结尾", 15, Json{{"picked", Json::array({u8(product + "/结尾/clip_01.mp4")})}}),
                   })},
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
    sc->setWidget(editor);
    stack->addWidget(sc);
    stack->setCurrentWidget(sc);
    editor->set_scroll(sc);
    editor->bind_scroll_fit();
    settle(600);
    bool ok = shoot(QDir(out).filePath(QStringLiteral("card_editor_direct.png")));

    editor->mode_combo()->setCurrentIndex(editor->mode_combo()->findData(QStringLiteral("qing")));
    stack->setCurrentWidget(sc);  // the list filter shows the empty page while the card list has no entries
    settle(400);
    ok = shoot(QDir(out).filePath(QStringLiteral("card_editor_qing.png"))) && ok;

    editor->rescan();
    settle(400);
    ok = shoot(QDir(out).filePath(QStringLiteral("card_editor_rescanned.png"))) && ok;
    std::printf("tracks after rescan: %d, status: %s\n", int((*card)["tracks"].size()),
                qPrintable(editor->status_label()->text()));

    // The dedup block: the effect-parameter area with its overlay and effect
    // boxes; the whole editor grabbed as well, since the area sits below the fold.
    editor->mode_combo()->setCurrentIndex(editor->mode_combo()->findData(QStringLiteral("final")));
    editor->set_param_scope(true);
    editor->_load_mode_params();
    stack->setCurrentWidget(sc);
    settle(500);
    ok = shoot(QDir(out).filePath(QStringLiteral("card_editor_final.png"))) && ok;
    const QString whole = QDir(out).filePath(QStringLiteral("card_editor_final_whole.png"));
    const bool grabbed = editor->grab().save(whole);
    std::printf("%s %s\n", grabbed ? "wrote" : "FAILED", qPrintable(whole));
    ok = grabbed && ok;
    delete win;
    return ok ? 0 : 1;
}
