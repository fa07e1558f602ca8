/*
 * Lists a folder through dirent, collecting every entry's folded name and counting the visible
 * videos in the same loop. The two name functions wrap that scan, and scan_output_names_ex also
 * passes on the flag that tells an unreadable folder from an empty one.
 */
#include "engine/mix_engine/stores/output_scan.h"

#include "common/casefold.h"
#include "engine/mix_engine/engine_globals.h"
#include "engine/mix_engine/tracks/track_record.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace ovx::mix {

namespace {

const QSet<QString>& output_video_exts()
{
    static const QSet<QString> exts = [] {
        QSet<QString> s(VIDEO_EXTS().begin(), VIDEO_EXTS().end());
        for (const char* x : {".m4v", ".mts", ".mpeg", ".mpg", ".ts"})
            s.insert(QString::fromLatin1(x));
        return s;
    }();
    return exts;
}

}  // namespace

OutputScan scan_output_dir(const QString& dir_path)
{
    OutputScan out;
    const QByteArray native = QFile::encodeName(dir_path);
    // An embedded null would end the C string early and open a shorter path.
    if (dir_path.isEmpty() || native.contains('\0'))
        return out;
    DIR* d = ::opendir(native.constData());
    if (!d)
        return out;
    const int dfd = ::dirfd(d);
    const QSet<QString>& exts = output_video_exts();
    bool failed = false;
    for (;;) {
        // readdir returns null both at the end and on an error; only an error sets errno, so it is
        // cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            failed = errno != 0;  // a drive lost in the middle of the listing
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const QString name = fold_case(QFile::decodeName(e->d_name));
        // Goes in ahead of the filters below, so hidden entries and subfolders occupy their names
        // too.
        out.names.insert(name);
        if (name.startsWith(QLatin1Char('.')) || name.startsWith(QStringLiteral("~$")))
            continue;  // hidden entries, stage folders, lock files
        bool regular = e->d_type == DT_REG;
        // A link counts by its target: flag 0 follows it, and a dangling one fails.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular)
            continue;
        // "Clip.TS" is folded by now and matches as ".ts"; "clip.ts.part" is looked up as ".part".
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0 && exts.contains(name.mid(dot)))
            ++out.n_videos;
    }
    ::closedir(d);
    // A partial set would make taken names look free.
    if (failed)
        return OutputScan{};
    out.ok = true;
    return out;
}

std::pair<QSet<QString>, bool> scan_output_names_ex(const QString& dir_path)
{
    OutputScan s = scan_output_dir(dir_path);
    return {std::move(s.names), s.ok};
}

QSet<QString> scan_output_names(const QString& dir_path)
{
    return scan_output_dir(dir_path).names;
}

}  // namespace ovx::mix
