/*
 * Renders an errno as text through strerror, or throws it as a std::system_error whose code()
 * keeps the number.
 */
#include "platform/errors.h"

#include <cstring>
#include <system_error>

namespace ovx::platform {

QString errno_text(int e)
{
    return QStringLiteral("[Errno %1] %2").arg(e).arg(QString::fromLocal8Bit(std::strerror(e)));
}

void throw_errno(int e, const QString& what)
{
    throw std::system_error(e, std::generic_category(), what.toStdString());
}

}  // namespace ovx::platform
