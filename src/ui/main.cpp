#include "ui/main.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "config/process_registry.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/normalize/card_cache.h"
#include "engine/normalize/ref_fps.h"
#include "modules/account/session.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/home.h"
#include "modules/service/call.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/paths.h"
#include "ui/app/app.h"
#include "ui/cards/card_module.h"
#include "ui/common/toolkit.h"
#include "ui/startup/chores.h"
#include "ui/startup/exit_path.h"
#include "ui/startup/instance.h"
#include "ui/startup/signals.h"
#include "ui/startup/std_streams.h"
#include "ui/startup/takeover.h"
#include "ui/widgets/soft_dialogs.h"
#include "version/version.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ovx {

namespace {

// Errors that escape any event handler, slot or timer of the UI thread end up
// in the exception hook; the event loop goes on.
class OvxApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            report_uncaught(QStringLiteral("事件处理 (type %1)").arg(event ? int(event->type()) : -1),
                            std::current_exception());
            return false;
        }
    }
};

QString rect_text(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool release_flag()
{
    try {
        return RELEASE_BUILD;
    } catch (...) {
        return false;
    }
}

}  // namespace

void install_norm_services()
{
    NormServices& s = norm_services();
    s.probe = [](const QString& path) -> Json {
        std::optional<Json> info = asset_normalize::probe(path);
        return info ? std::move(*info) : Json();
    };
    s.merge_card_cache = [](const Json& cache) { normalize::merge_card_cache(cache); };
    s.load_fps = [] { return normalize::load_fps(asset_normalize::norm_home()); };
}

void install_gen_services()
{
    // The generation client talks to the service the account client uses
    // (the "service_base" setting) and trusts the same extra certificate.
    const ServiceConfig sc = service_config();
    GenContext c = *gen_context();
    c.srv = sc.base;
    c.ca_file = sc.ca_file;
    set_gen_context(std::move(c));
    // Logins bring the local credit records to the service's balance.
    set_credits_sync([](const Json& target) { credits_sync(target); });
}

int main(int& argc, char** argv)
{
    // First of all: from here on a termination request never ends the process
    // by the signal itself, whatever step it finds the start in.
    install_termination_handler();
    _raise_ui_priority();
    static ThreadScope main_thread(QStringLiteral("MainThread"), false);
    _install_excepthook();

    // The instance decision comes before anything is written, so a second
    // start leaves every file of the running one untouched.
    int lock_err = 0;
    QString lock_why;
    static std::unique_ptr<platform::InstanceLock> inst_lock = acquire_instance_lock(base_dir(), &lock_err, &lock_why);
    if (!inst_lock) {
        if (lock_err != EWOULDBLOCK)  // no running instance: a lock that cannot be had
            return refuse_unlocked_start(argc, argv, base_dir(), lock_why);
        if (!termination_requested())
            send_show_request(show_server_path(base_dir()));
        return 0;
    }
    // A request before anything was written: nothing to end but this.
    if (termination_requested())
        return 0;

    const QString engine_log_refused = _redirect_std_streams();
    quietly([&] {
        QString ver;
        try {
            ver = APP_VERSION;
        } catch (...) {
            ver = QStringLiteral("?");
        }
        session_begin(ver);
        if (!engine_log_refused.isEmpty())
            warn_log(QStringLiteral("engine_log"), engine_log_refused);
    });
    install_gen_services();
    // The program starts whatever its files hold: a data folder that cannot
    // be made is reported, and the generation page says so when it is built.
    try {
        init_paths(base_dir());
    } catch (const std::exception& e) {
        quietly([&] { warn_log(QStringLiteral("init_paths"), QString::fromUtf8(e.what())); });
    }
    install_diag_hooks();
    install_norm_services();
    // A request during the steps before the application leaves through the
    // exit path at the next of them.
    if (termination_requested())
        _exit_clean(0);
    _cleanup_startup();
    if (termination_requested())
        _exit_clean(0);
    // What a start that could not write the program folder left in the
    // per-user folder, before anything reads the day files or the queue.
    const TakeOverReport taken = take_over_user_folder();
    // Today's combination records are read on a thread of their own, so that
    // neither the first estimate nor the first batch reads them.
    quietly([] { mix::combo_history().preload(); });

    OvxApplication app(argc, argv);
    // The toolkit takes the session's locale; numbers we print for ffmpeg,
    // files and logs keep the "." decimal point whatever it says.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));

    // From here on a termination request reaches the UI thread at the next
    // turn of an event loop (a box's, or the main loop) and leaves through the
    // exit path; `farewell` is what it does there.
    static QPointer<HalvaneApp> the_window;
    static bool quit_requested = false;  // the request was handled before the event loop ran
    static const auto farewell = [] {
        quit_requested = true;
        end_on_termination_request([] {
            if (the_window)
                the_window->prepare_termination();
        });
    };
    on_termination_request([] { farewell(); });
    // A request that came before: no window is built for it.
    if (termination_requested())
        _exit_clean(0);
    quietly([&] { install_soft_dialogs(); });
    _startup_check();
    _install_zh(&app);
    // Before the window shows a list without the folder's cards.
    program_folder_check();
    take_over_said(taken);

    quietly([&] {
        for (QScreen* s : QGuiApplication::screens()) {
            ui_log(QStringLiteral("[启动] 屏幕 %1 geo=%2 avail=%3 dpr=%4")
                       .arg(s->name(), rect_text(s->geometry()), rect_text(s->availableGeometry()))
                       .arg(s->devicePixelRatio(), 0, 'f', 2));
        }
        QScreen* p = QGuiApplication::primaryScreen();
        ui_log(QStringLiteral("[启动] 主屏 = %1").arg(p ? p->name() : QStringLiteral("无")));
    });

    if (termination_requested())
        _exit_clean(0);  // no window to take leave of yet
    auto* win = new HalvaneApp(HalvaneApp::CardLoad::after_first_paint);
    the_window = win;
    quietly([&] { ui_log(QStringLiteral("[启动] 构造完成")); });
    win->show();
    if (_native_show(win) && !release_flag()) {
        quietly([&] { ui_log(QStringLiteral("[启动] 窗口显示标志异常，已修正")); });
    }
    win->_place_on_screen();
    const bool release = release_flag();
    if (!release) {
        quietly([&] {
            ui_log(QStringLiteral("[启动] 主窗就位 radius=%1 shown=%2")
                       .arg(rect_text(win->geometry()), win->isVisible() ? QStringLiteral("True") : QStringLiteral("False")));
        });
    }
    QPointer<HalvaneApp> wp(win);
    QTimer::singleShot(1500, win, [wp, release] {
        run_guarded(QStringLiteral("_late_visible_check"), [&] {
            if (wp && _native_show(wp) && !release)
                ui_log(QStringLiteral("[启动] 复核时主窗不可见，已再次修正"));
        });
    });

    auto* channel = new ShowChannel(win, show_server_path(base_dir()), &app);
    // A second start brings the window forward, placed on a screen first.
    channel->do_show = [wp] {
        if (wp)
            _force_foreground(wp, [wp] { wp->_place_on_screen(); });
    };
    channel->listen();

    // A request that came while the window was built, with no loop since:
    // the window's farewell runs here instead of in the loop.
    if (termination_requested() && !quit_requested)
        farewell();
    const int rc = quit_requested ? 0 : app.exec();
    _exit_clean(rc);
    return rc;
}

}  // namespace ovx
