// The main of the widget benchmark programs (see gui_bench.h).
#include "gui_bench.h"

#include "support/temp_dirs.h"
#include "ui/widgets/soft_dialogs.h"

#include <benchmark/benchmark.h>

#include <clocale>

namespace ovx::bench {
namespace {

// Held in a function-local static because registration runs while globals are still being
// initialised, perhaps before those of this file; the first call constructs it.
GuiBenchSteps& steps()
{
    static GuiBenchSteps s;
    return s;
}

}  // namespace

bool set_gui_bench_steps(GuiBenchSteps s)
{
    steps() = std::move(s);
    return true;
}

}  // namespace ovx::bench

int main(int argc, char** argv)
{
    using namespace ovx;
    const bench::GuiBenchSteps& steps = bench::steps();
    // A platform already set in the environment wins, so the benchmarks can still be run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (steps.before_app)
        steps.before_app();
    const std::unique_ptr<QApplication> app =
        steps.make_app ? steps.make_app(argc, argv) : std::make_unique<QApplication>(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does
    QApplication::setStyle(QStringLiteral("Fusion"));
    install_soft_dialogs();
    // Declared after the application, so it is destroyed first; after_run still finds both alive.
    test::ScopedBaseDir base;
    if (steps.before_run)
        steps.before_run();
    benchmark::Initialize(&argc, argv);
    // Leaves before any benchmark has run, and so without after_run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (steps.after_run)
        steps.after_run();
    return 0;
}
