/*
 * Reads a zip twice and joins the results: libzip gives names, bytes, method and encryption, then
 * a walk over the raw file's central directory adds the flag bits, matched to the entries by name.
 * The ok field turns true only at the end, so a zip that cannot be opened comes back with it
 * false.
 */
#include "diag_test_util.h"

#include <QFile>

#include <zip.h>

#include <cstdlib>

namespace ovx::test {

ZipFile read_zip(const QString& path)
{
    ZipFile z;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return z;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        ZipRead e;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0)
            continue;
        e.name = QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW));
        e.method = st.comp_method;
        e.encrypted = st.encryption_method != ZIP_EM_NONE;
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (f) {
            // Sized for the whole entry, then cut to what was read; a failed read leaves the data
            // empty but keeps the entry in the list.
            e.data.resize(qsizetype(st.size));
            const zip_int64_t got = zip_fread(f, e.data.data(), st.size);
            e.data.resize(got < 0 ? 0 : qsizetype(got));
            zip_fclose(f);
        }
        z.entries.push_back(e);
    }
    int clen = 0;
    if (const char* c = zip_get_archive_comment(za, &clen, ZIP_FL_ENC_RAW))
        z.comment = QByteArray(c, clen);
    // Closes the archive without writing anything to the file.
    zip_discard(za);

    // General-purpose bits from the central directory records (signature
    // 0x02014b50): flags at offset 8, name length at 28, extra at 30,
    // comment at 32, name at 46.
    QFile raw(path);
    if (raw.open(QIODevice::ReadOnly)) {
        const QByteArray b = raw.readAll();
        // Low byte first, so 00 08 gives 0x0800. Going through uchar keeps a byte of 0x80 or more
        // from turning negative.
        auto u16 = [&](qsizetype at) { return unsigned(uchar(b[at])) | unsigned(uchar(b[at + 1])) << 8; };
        qsizetype at = 0;
        std::size_t k = 0;
        while ((at = b.indexOf(QByteArray("PK\x01\x02", 4), at)) >= 0 && at + 46 <= b.size()) {
            const unsigned flags = u16(at + 8);
            const unsigned nlen = u16(at + 28), xlen = u16(at + 30), clen2 = u16(at + 32);
            const QString name = QString::fromUtf8(b.mid(at + 46, nlen));
            for (ZipRead& e : z.entries)
                if (e.name == name)
                    e.flags = flags;
            // Steps over the fixed part and the three parts of variable length to reach the next
            // record.
            at += 46 + nlen + xlen + clen2;
            ++k;
        }
    }
    z.ok = true;
    return z;
}

}  // namespace ovx::test
