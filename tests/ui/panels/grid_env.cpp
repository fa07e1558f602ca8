// The grid tests write thumbnails into the shared cache folder below the
// system's temporary folder: give this test program a temporary folder of its
// own, before anything asks for it.
#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct OwnTempFolder {
    QTemporaryDir dir;
    OwnTempFolder()
    {
        if (dir.isValid())
            ::setenv("TMPDIR", dir.path().toLocal8Bit().constData(), 1);
    }
};

const OwnTempFolder g_tmp;

}  // namespace
