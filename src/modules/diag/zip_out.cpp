/*
 * Builds an archive in libzip and commits it with zip_close, where the data is compressed and
 * written. Until that call the archive merely refers to the entries' buffers. Once it is open, a
 * failure goes through `fail`, which discards it and throws.
 */
#include "modules/diag/zip_out.h"

#include <QFile>

#include <zip.h>

#include <ctime>
#include <stdexcept>
#include <string>

namespace ovx::diag {

void write_zip(const QString& path, const std::vector<ZipEntry>& entries)
{
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        const std::string msg = zip_error_strerror(&e);
        zip_error_fini(&e);
        throw std::runtime_error("cannot create " + QFile::encodeName(path).toStdString() + ": " + msg);
    }
    auto fail = [&](const std::string& what) {
        // The message is built first: the text from zip_strerror belongs to `za`, which
        // zip_discard frees.
        const std::string msg = what + ": " + zip_strerror(za);
        zip_discard(za);  // nothing written, the temporary file (if any) removed
        throw std::runtime_error(msg);
    };
    for (const ZipEntry& e : entries) {
        // The buffers stay alive (in `entries`) until zip_close has read them.
        zip_source_t* src = zip_source_buffer(za, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (!src)
            fail("cannot add " + e.name.toStdString());
        // Success hands `src` over to the archive; on failure it is still owned here and must be
        // freed. A repeated name replaces the earlier entry.
        const zip_int64_t idx = zip_file_add(za, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(src);
            fail("cannot add " + e.name.toStdString());
        }
        if (zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(za, zip_uint64_t(idx), std::time(nullptr), 0) != 0)
            fail("cannot set up " + e.name.toStdString());
    }
    // A failed zip_close leaves `za` open, so `fail` can still read its error and discard it.
    if (zip_close(za) != 0)
        fail("cannot write " + QFile::encodeName(path).toStdString());
}

}  // namespace ovx::diag
