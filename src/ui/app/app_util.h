#pragma once
// Small helpers shared by the window's part files.

#include "common/threads.h"

#include <QString>

namespace ovx {

// A slot or timer callback whose errors go to the exception hook instead of
// escaping into the toolkit.
template <class F>
auto guarded_slot(const char* where, F fn)
{
    return [where, fn](auto&&...) mutable { run_guarded(QString::fromUtf8(where), fn); };
}

}  // namespace ovx
