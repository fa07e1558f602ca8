// gtest main for tests that need a Qt core application on the main thread.
#include "support/sanitizer_options.h"
#include "support/temp_dirs.h"
#include "support/test_end.h"
#include "support/test_time.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

#include <clocale>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does
    testing::InitGoogleMock(&argc, argv);
    const ovx::test::TestWatch watch;  // each test's own limit
    // No test writes into the build folder by accident.
    ovx::test::ScopedBaseDir base;
    return ovx::test::end_of_tests(RUN_ALL_TESTS());
}
