// The grid tests write thumbnails into the shared cache folder below the
// system's temporary folder: give this test program a temporary folder of its
// own, before anything asks for it.
#include "support/temp_dirs.h"

namespace {

const QString g_tmp = ovx::test::own_temp_folder();

}  // namespace
