// How the run side writes an error.
#include "session/run/run_errors.h"

#include "common/text_forms.h"
#include "common/values.h"

#include <filesystem>
#include <system_error>

namespace ovx {

// Finds an exception's type at run time, by rethrowing a captured pointer here and by casts in the
// other two, to choose the label or wording; `e` must hold an exception.
QString run_error_literal(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const ValueError& x) {
        return QStringLiteral("ValueError(") + textform::repr(QString::fromUtf8(x.what())) + QLatin1Char(')');
    } catch (const std::exception& x) {
        return QStringLiteral("Exception(") + textform::repr(QString::fromUtf8(x.what())) + QLatin1Char(')');
    } catch (...) {
        return QStringLiteral("Exception('')");
    }
}

QString run_error_repr(const std::exception& e)
{
    QString kind = QStringLiteral("RuntimeError");
    // An error matching none of the casts keeps RuntimeError, where run_error_literal would say
    // Exception.
    if (dynamic_cast<const ValueError*>(&e))
        kind = QStringLiteral("ValueError");
    else if (dynamic_cast<const std::filesystem::filesystem_error*>(&e) || dynamic_cast<const std::system_error*>(&e))
        kind = QStringLiteral("OSError");
    return kind + QLatin1Char('(') + textform::repr(QString::fromUtf8(e.what())) + QLatin1Char(')');
}

QString run_error_text(const std::exception& e)
{
    // Built from the error code and first path, since what() may add more; a second path is left
    // out, and a plain system_error falls through to what().
    if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return QString::fromStdString(fe->code().message()) + QStringLiteral(": '") +
               QString::fromStdString(fe->path1().string()) + QLatin1Char('\'');
    return QString::fromUtf8(e.what());
}

}  // namespace ovx
