// One card's batch in a process of its own, built as the window builds it, for
// tests that kill the program part-way. Argument: a JSON file with
//   home        the program folder (stores, logs)
//   tracks      the card's tracks
//   out         the output folder
//   count       outputs wanted
//   uid, round_key, mode ("direct" when absent), operator, product
//   hold_after  when > 0: every join after that many is held before it starts,
//               for ever, so a test can kill the program at a known point
//   die_after_publish  when > 0: the program kills itself (SIGKILL) the moment
//               that output has taken its name, before its record is written
// Prints "booked <n>" after each booked output, "finished <n>" at the end and,
// when some records could not be written, "trouble <text>" before it.
#include "common/app_files.h"
#include "common/json.h"
#include "config/encoder_choice.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/naming/output_name.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace ovx;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (argc < 2)
        return 2;
    QFile f(QString::fromLocal8Bit(argv[1]));
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const Json spec = Json::parse(f.readAll().toStdString());
    const auto text = [&](const char* k, const char* fallback = "") {
        return QString::fromStdString(spec.value(k, std::string(fallback)));
    };

    set_base_dir(text("home"));
    set_force_encoder(QStringLiteral("libx264"));  // no encoder detection in a test's batch

    const QString op = text("operator"), product = text("product");
    const long long hold_after = spec.value("hold_after", 0LL);
    const long long die_after_publish = spec.value("die_after_publish", 0LL);

    mix::MixWorkerOptions o;
    o.card_uid = spec.value("uid", std::string());
    o.dedup_mode = text("mode", "direct");
    o.even_spread = true;
    o.record_use = true;
    o.batch_tag = QStringLiteral("child");
    o.round_key = spec.value("round_key", std::string());
    o.parallel = 3;
    o.param_cache = Json::object();
    o.name_fn = [op, product](const mix::Combo& c) { return naming::build_output_name(op, product, c); };
    mix::MixWorker w(spec.at("tracks"), spec.value("count", 20LL), text("out"), std::move(o));
    mix::RunSeams seams;
    if (hold_after > 0) {
        auto joins = std::make_shared<std::atomic<long long>>(0);
        seams.media.join = [hold_after, joins](const mix::JoinCall& c) {
            if (++*joins > hold_after)
                for (;;)
                    std::this_thread::sleep_for(std::chrono::hours(1));
            return mix::concat_videos(c.clips, c.output_path, c.dedup_params, c.bgm, c.on_bad_file, false,
                                      c.allow_prep, c.out_bitrate, c.ov_used);
        };
    }
    if (die_after_publish > 0) {
        auto published = std::make_shared<std::atomic<long long>>(0);
        seams.after_publish = [die_after_publish, published](const QString&) {
            if (++*published == die_after_publish)
                ::kill(::getpid(), SIGKILL);
        };
    }
    w.set_seams(seams);
    QObject::connect(
        &w, &mix::MixWorker::progress, &w,
        [](int done, int) {
            std::printf("booked %d\n", done);
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    QObject::connect(
        &w, &mix::MixWorker::batch_finished, &w,
        [&w](const QStringList& outs) {
            if (const auto t = w.record_trouble())
                std::printf("trouble %s\n", mix::record_trouble_text(*t).toUtf8().constData());
            std::printf("finished %lld\n", static_cast<long long>(outs.size()));
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    QObject::connect(
        &w, &mix::MixWorker::error, &w,
        [](const QString& e) {
            std::printf("error %s\n", e.toUtf8().constData());
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    w.start();
    w.wait();

    // As the program's exit path: what is queued is written, then it ends
    // without waiting for anything else.
    mix::flush_pending();
    mix::wait_used_flushed(1.5);
    mix::combo_history().wait_writers(2.0);
    std::fflush(stdout);
    std::_Exit(0);
}
