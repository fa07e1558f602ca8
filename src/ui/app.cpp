#include "ui/app.h"

#include "common/app_files.h"
#include "common/stores.h"
#include "common/ui_log.h"
#include "config/tools.h"
#include "engine/dedup_engine/default_params.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "modules/account/service_hooks.h"
#include "modules/account/update_check.h"
#include "modules/updater/updater.h"
#include "platform/shell.h"
#include "ui/app_util.h"
#include "ui/common/theme.h"
#include "ui/widgets/soft_dialogs.h"
#include "version/version.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>
#include <QTimer>

namespace ovx {

namespace {

double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString setting_text(const Json& s, const char* key, const QString& fallback)
{
    if (!s.is_object() || !s.contains(key))
        return fallback;
    const Json& v = s[key];
    if (v.is_null())
        return fallback;
    if (v.is_string())
        return v.get<std::string>().empty() ? fallback : qs(v.get<std::string>());
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.is_number_integer())
        return QString::number(v.get<long long>());
    if (v.is_number_float())
        return qs(float_repr(v.get<double>()));
    return qs(v.dump());
}

bool setting_bool(const Json& s, const char* key, bool fallback)
{
    if (!s.is_object() || !s.contains(key))
        return fallback;
    return json_truthy(s[key]);
}

// A stored count of parallel jobs: a whole number or its text; anything else
// (hand-edited nonsense) keeps the default.
long long setting_int(const Json& s, const char* key, long long fallback)
{
    if (!s.is_object() || !s.contains(key))
        return fallback;
    const Json& v = s[key];
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float())
        return (long long)v.get<double>();
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        bool ok = false;
        const long long n = qs(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return fallback;
}

}  // namespace

HalvaneApp::HalvaneApp() : QMainWindow(nullptr)
{
    setWindowTitle(APP_NAME + QStringLiteral(" v") + APP_VERSION);
    resize(900, 620);
    setMinimumWidth(1024);
    setStyleSheet(QStringLiteral("QWidget { background: ") + th("frame_bg") + QStringLiteral("; color: ") +
                  th("text_main") + QStringLiteral("; }") + _global_qss());

    // Run state shared by every part of the window.
    cards = Json::array();
    card_widgets.clear();
    _workers.clear();
    _global_dedup_params = load_params(dedup::DEFAULT_PARAMS());
    _run_queue.clear();
    _batch_mode = false;
    _pending_batches.clear();
    _stat_ok = _stat_fail = 0;
    _running_card = nullptr;
    _auto_silent = false;

    quietly([] { ui_log(QStringLiteral("声明已载入（%1 字）").arg(usage_notice().toUcs4().size())); });

    _settings = load_settings();

    quietly([this] { QTimer::singleShot(1500, this, guarded_slot("_clean_join_tmp", [this] { _clean_join_tmp(); })); });

    quietly([this] {
        _user_touch_at = now_s();
        qApp->installEventFilter(this);
        QTimer::singleShot(IDLE_SCAN_GAP * 1000, this, guarded_slot("_idle_scan_arm", [this] { _idle_scan_arm(); }));
    });

    _record_use = setting_bool(_settings, "record_use", true);
    _auto_clean_enable = setting_bool(_settings, "auto_clean_enable", true);
    _schedule_enable = setting_bool(_settings, "schedule_enable", false);
    _schedule_mode = _settings.contains("schedule_mode") && !_settings["schedule_mode"].is_null()
                         ? setting_text(_settings, "schedule_mode", QString())
                         : QString();
    _schedule_time = setting_text(_settings, "schedule_time", QStringLiteral("21:00"));
    _schedule_last_fired = setting_text(_settings, "schedule_last_fired", QString());
    _parallel_direct = setting_int(_settings, "parallel_direct", 3);
    _parallel_final = setting_int(_settings, "parallel_final", 3);
    _parallel_qing = setting_int(_settings, "parallel_qing", 3);
    _fill_dir = setting_text(_settings, "fill_dir", QString());
    _output_root = setting_text(_settings, "output_root", QString());
    _final_out_root = setting_text(_settings, "final_out_root", QString());
    _fill_clips.clear();

    _build_ui();
    quietly([this] { _refresh_acct_chip(); });  // the chip's caption once the window stands
    _place_on_screen(true, true);

    quietly([this] {
        _ovx_hb = start_heartbeat(QStringLiteral("客户端"));
        std::optional<DownloadedInstaller> ready;
        bool have_updater = true;
        try {
            ready = find_downloaded(APP_VERSION);
        } catch (...) {
            ready.reset();
            have_updater = false;
        }
        if (ready && have_updater) {
            QTimer::singleShot(1200, this, guarded_slot("offer_downloaded_on_startup", [this] {
                                   offer_downloaded_on_startup(this, APP_VERSION);
                               }));
        } else {
            _upd_th = new UpdateChecker(APP_VERSION);
            connect(_upd_th, &UpdateChecker::found, this,
                    [this](const QVariantMap& info) { run_guarded(QStringLiteral("_show_update"), [&] { _show_update(info); }); });
            _upd_th->start();
        }
    });

    if (_init_block_pending) {
        _init_block_pending = false;
        _switch_block(QStringLiteral("video"));
    }

    load_cards();
    if (!card_widgets.isEmpty())
        _check_out_dir_alive(card_widgets.first(), false);
    _apply_record_state();
    _refresh_estimate(nullptr);

    QTimer::singleShot(5000, this, guarded_slot("_auto_clean_stale", [this] { _auto_clean_stale(); }));
    _clean_timer = new QTimer(this);
    connect(_clean_timer, &QTimer::timeout, this, guarded_slot("_auto_clean_stale", [this] { _auto_clean_stale(); }));
    _clean_timer->start(86400000);

    _schedule_timer = new QTimer(this);
    connect(_schedule_timer, &QTimer::timeout, this, guarded_slot("_check_schedule", [this] { _check_schedule(); }));
    _schedule_timer->start(20000);

    _dir_sig.clear();
    _new_materials = false;

    _watch_timer = new QTimer(this);
    connect(_watch_timer, &QTimer::timeout, this, guarded_slot("_poll_src_dirs", [this] { _poll_src_dirs(); }));
    _watch_timer->start(60000);
    _poll_src_dirs();

    QTimer::singleShot(0, this, guarded_slot("_refresh_schedule_dot", [this] { _refresh_schedule_dot(); }));
    QTimer::singleShot(5000, this, guarded_slot("_rescan_all_on_start", [this] { _rescan_all_on_start(); }));

    const QString ico = QDir(install_dir()).filePath(QStringLiteral("app.ico"));
    if (QFileInfo::exists(ico))
        setWindowIcon(QIcon(ico));

    _place_on_screen(true, false);
    _init_tray();
}

HalvaneApp::~HalvaneApp()
{
    // The process normally ends without tearing the window down; tests do.
    if (_upd_th) {
        _upd_th->wait(3000);
        delete _upd_th;
        _upd_th = nullptr;
    }
}

bool HalvaneApp::eventFilter(QObject* obj, QEvent* ev)
{
    try {
        const auto t = ev->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::KeyPress || t == QEvent::Wheel)
            _user_touch_at = now_s();
    } catch (...) {
    }
    return QMainWindow::eventFilter(obj, ev);
}

void HalvaneApp::_clean_join_tmp()
{
    auto work = [] {
        try {
            mix::clean_stale_join_tmp(3600, {}, 5000);
        } catch (...) {
        }
    };
    if (!start_thread(QString(), true, work))
        work();
}

void HalvaneApp::_show_update(const QVariantMap& map)
{
    const UpdateInfo info = UpdateInfo::from_map(map);
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("新版本可用"));
    box.setText(QStringLiteral("发现新版本 v") + info.version + QStringLiteral("（当前 v") + APP_VERSION +
                QStringLiteral("）"));
    box.setInformativeText(info.notes.isEmpty() ? QStringLiteral("建议更新以获得最新功能与修复。") : info.notes);
    QPushButton* now = box.addButton(QStringLiteral("立即更新"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("稍后"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != now)
        return;
    try {
        start_update_flow(this, info, APP_VERSION);
    } catch (...) {
        platform::open_with_default(info.url.isEmpty() ? OFFICIAL_URL : info.url);
    }
}

}  // namespace ovx
