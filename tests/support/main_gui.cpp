// gtest main for widget tests (run with QT_QPA_PLATFORM=offscreen).
#include "modules/service/call.h"
#include "support/sanitizer_options.h"
#include "support/temp_dirs.h"
#include "support/test_end.h"
#include "support/test_time.h"

#include <QApplication>

#include <gmock/gmock.h>

#include <clocale>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does
    testing::InitGoogleMock(&argc, argv);
    const ovx::test::TestWatch watch;  // each test's own limit
    // No test reaches the vendor's service: a window's heartbeat and update
    // check fail at once without sending anything, unless a test points the
    // client at its own stand-in service.
    ovx::configure_service(ovx::ServiceConfig{});
    ovx::test::ScopedBaseDir base;
    // Nor does a test touch the operator's data home (the update folder
    // lives there): a window looks for downloaded installers at start.
    ovx::test::TempDir data_home;
    qputenv("XDG_DATA_HOME", data_home.path().toUtf8());
    return ovx::test::end_of_tests(RUN_ALL_TESTS());
}
