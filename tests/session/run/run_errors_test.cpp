// How the run side writes an error in its log lines and on a card.
#include "session/run/run_errors.h"

#include "common/values.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

using namespace ovx;

// Passes errors of several types through three writers: run_error_repr gives the kind with the
// quoted message, run_error_text gives the bare reason, and run_error_literal takes an
// exception_ptr, so it also has to cope with values that are no std::exception.
TEST(RunErrors, KindsAndTexts)
{
    const std::filesystem::filesystem_error fs("create_directories", std::filesystem::path("/out/P_1217"),
                                               std::make_error_code(std::errc::permission_denied));
    const std::system_error sys(std::make_error_code(std::errc::no_space_on_device), "write");
    const ValueError value("count must be a whole number");
    const std::runtime_error other("card editor is gone");

    EXPECT_EQ(run_error_repr(value), QStringLiteral("ValueError('count must be a whole number')"));
    // Only the start is compared, here and for sys, because the rest of what() is worded by the
    // standard library.
    EXPECT_TRUE(run_error_repr(fs).startsWith(QStringLiteral("OSError('")));
    EXPECT_TRUE(run_error_repr(sys).startsWith(QStringLiteral("OSError('write")));
    EXPECT_EQ(run_error_repr(other), QStringLiteral("RuntimeError('card editor is gone')"));

    // A file system error names its reason and path, not the library's whole message.
    EXPECT_EQ(run_error_text(fs), QString::fromStdString(std::make_error_code(std::errc::permission_denied).message()) +
                                      QStringLiteral(": '/out/P_1217'"));
    EXPECT_EQ(run_error_text(other), QStringLiteral("card editor is gone"));

    EXPECT_EQ(run_error_literal(std::make_exception_ptr(value)), QStringLiteral("ValueError('count must be a whole number')"));
    // The same runtime_error reads RuntimeError through run_error_repr but plain Exception here,
    // while ValueError keeps its name in both.
    EXPECT_EQ(run_error_literal(std::make_exception_ptr(other)), QStringLiteral("Exception('card editor is gone')"));
    // A thrown int has no what() to quote, so the message stays empty.
    EXPECT_EQ(run_error_literal(std::make_exception_ptr(42)), QStringLiteral("Exception('')"));
}
