// The account faces' costs on the UI thread.
//
// BM_AcctMenu: building the account menu on a click (the stored login, the
//   cached balance, the search of an update folder holding 50 files, the
//   entries), the menu not shown. Target: <= 20 ms.
// BM_NoticeCheck/0: one notice check with nothing pending. Target: <= 2 ms.
// BM_NoticeCheck/1: one check that shows a notice box. Target: <= 15 ms.
// BM_LoginDialog: building the login dialog and its first paint (its
//   question is fetched on a worker). Target: <= 60 ms.
// BM_Scrub600/0: scrubbing a 600-character description with a home path,
//   drive and absolute paths and addresses. Target: <= 0.2 ms.
// BM_Scrub600/1: the same in a program folder whose UI log and its .old are
//   full (5 MiB each, a failure line in every hundred): the masking gathers
//   the names of the failure list over both. It runs on the feedback's worker,
//   not on the UI thread. Target: <= 150 ms.
// BM_Scrub600/2: the same logs, and a cards file of 40 cards whose tracks
//   hold 10,000 clips named like an operator's (customer, product, take),
//   some named in the description, others joined into an output's name.
//   Target: <= 250 ms.
#include "modules/account/feedback.h"
#include "common/app_files.h"
#include "common/json.h"
#include "engine/naming/output_name.h"
#include "modules/account/heartbeat.h"
#include "modules/account/page/acct_menu.h"
#include "modules/account/page/face_seams.h"
#include "modules/account/page/login_dialog.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/paths.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QMenu>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <clocale>
#include <memory>

using namespace ovx;
using namespace ovx::test;

namespace {

struct Env {
    FakeService fake;
    FakeServiceState state;
    TempDir data;
    TempDir xdg;
    QString token;
    std::unique_ptr<HalvaneApp> window;

    Env()
    {
        install_service_routes(fake, state);
        configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
        init_paths(data.path());
        token = state.add_user(QStringLiteral("bench"), QStringLiteral("pw"), 100);
        save_token(token, QStringLiteral("bench"), true);
        set_cached_balance(1234.5);
        // An update folder of 50 files where the updater keeps its downloads.
        qputenv("XDG_DATA_HOME", xdg.path().toUtf8());
        for (int i = 0; i < 50; ++i)
            xdg.write(QStringLiteral("Orlavex/update/Setup-Orlavex-v0.1.%1.0.exe.part%2").arg(i % 7).arg(i), "x");
        HalvaneApp::seams.encoder_status = [] { return EncoderStatus{}; };
        window = std::make_unique<HalvaneApp>();
        window->resize(1366, 768);
        window->show();
    }
};

Env& env()
{
    static auto* e = new Env;
    return *e;
}

void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_AcctMenu(benchmark::State& state)
{
    Env& e = env();
    QPushButton chip(e.window.get());
    int entries = 0;
    face_seams().menu_pick = [&](QMenu& m) -> QAction* {
        entries = int(m.actions().size());
        return nullptr;
    };
    for (auto _ : state)
        acct_menu(e.window.get(), &chip, QStringLiteral("0.1.4.7"));
    face_seams().menu_pick = nullptr;
    state.counters["entries"] = entries;
}
BENCHMARK(BM_AcctMenu)->Unit(benchmark::kMillisecond);

void BM_NoticeCheck(benchmark::State& state)
{
    Env& e = env();
    const bool show = state.range(0) != 0;
    int n = 0;
    for (auto _ : state) {
        if (show) {
            state.PauseTiming();
            {
                std::lock_guard lk(e.state.mu);
                e.state.notice = Json{{"id", ++n}, {"level", "warn"}, {"title", "维护通知"},
                                      {"text", "今晚 22:00 到 23:00 服务端维护，期间生成任务会排队，不扣积分。"}};
            }
            heartbeat(QStringLiteral("客户端"), e.token);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the box it replaced
            state.ResumeTiming();
        }
        e.window->_check_notice();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.counters["boxes"] = double(e.window->findChildren<QFrame*>(QStringLiteral("noticeBox")).size());
}
// Each check arms the next one 30 s later: a bounded number of iterations
// keeps those timers few.
BENCHMARK(BM_NoticeCheck)->Arg(0)->Iterations(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoticeCheck)->Arg(1)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_LoginDialog(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        auto d = std::make_unique<LoginDialog>(e.window.get());
        d->show();
        QApplication::processEvents();
        state.PauseTiming();
        d.reset();
        state.ResumeTiming();
    }
    settle(200);
}
BENCHMARK(BM_LoginDialog)->Unit(benchmark::kMillisecond);

void BM_Scrub600(benchmark::State& state)
{
    test::ScopedBaseDir folder;
    test::ScopedEnv home("HOME", QByteArray("/home/operator"));
    QByteArray log;
    if (state.range(0) >= 1) {
        for (int i = 0; log.size() < 5 * 1024 * 1024; ++i)
            log += i % 100 == 0 ? QStringLiteral("[2025-03-07 10:00:00] [FAIL] 出片 | mode=direct | card=店铺%1 | track=口播 | 没有素材\n")
                                      .arg(i % 700)
                                      .toUtf8()
                                : QByteArray("[2025-03-07 10:00:00] 第 3/20 条 · 拼接/校验中（并行2）\n");
        for (const char* name : {"ovx_ui.log", "ovx_ui.log.old"}) {
            QFile f(folder.file(QString::fromLatin1(name)));
            if (!f.open(QIODevice::WriteOnly) || f.write(log) != log.size())
                state.SkipWithError("cannot write the logs");
        }
    }
    QStringList some;
    if (state.range(0) == 2) {
        const QString who = QStringLiteral("赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜");
        const QString what = QStringLiteral("开箱试穿口播上身细节对比讲解展示");
        Json cards = Json::array();
        int n = 0;
        for (int c = 0; c < 40; ++c) {
            Json tracks = Json::array();
            for (int t = 0; t < 5; ++t) {
                Json clips = Json::array();
                for (int k = 0; k < 50; ++k, ++n) {
                    const QString name = QStringLiteral("%1%2%3_%4_%5.mp4")
                                             .arg(who[n % who.size()], who[(n / 7) % who.size()], who[(n / 49) % who.size()],
                                                  what.mid((n % 8) * 2, 2))
                                             .arg(n, 4, 10, QChar('0'));
                    if (n % 2500 == 7)
                        some << name;
                    clips.push_back(u8(QStringLiteral("/素材/卡%1/轨%2/").arg(c).arg(t) + name));
                }
                tracks.push_back(Json{{"name", u8(QStringLiteral("轨%1").arg(t))}, {"clips", clips}});
            }
            cards.push_back(Json{{"uid", "u" + std::to_string(c)}, {"product", u8(QStringLiteral("店铺产品%1").arg(c))},
                                 {"tracks", tracks}});
        }
        QFile f(CARDS_FILE());
        const QByteArray bytes = QByteArray::fromStdString(json_dump(cards));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            state.SkipWithError("cannot write the cards");
    }
    QString desc = QStringLiteral("清水模式跑 20 条只出了 3 条，素材在 /home/operator/视频/春季拍摄/a.mp4 和 D:\\素材\\b.mp4，"
                                  "服务端 192.168.1.20 连不上，日志 /var/log/orlavex/x.log ");
    while (desc.size() < 600)
        desc += QStringLiteral("又试了一次还是一样，版本 0.1.4.7 ");
    if (!some.isEmpty())
        desc = QStringLiteral("“%1”和《%2》都重复了。出片 早班-25年3月7日-拼小王-店铺产品1-%3+%4.mp4 不对！")
                   .arg(some.value(0), some.value(1), naming::clip_stem(some.value(2)), naming::clip_stem(some.value(3))) +
               desc;
    desc.truncate(600);
    QString out;
    for (auto _ : state) {
        out = _scrub(desc);
        benchmark::DoNotOptimize(out);
    }
    state.counters["chars"] = double(desc.size());
    state.counters["log_mib"] = double(2 * log.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Scrub600)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    install_soft_dialogs();
    test::ScopedBaseDir base;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    env().window.reset();
    return 0;
}
