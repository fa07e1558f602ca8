#include "modules/account/service_hooks.h"

namespace ovx {

void report_error(const QString&, const QString&, const QString&, const QString&) {}

}  // namespace ovx
