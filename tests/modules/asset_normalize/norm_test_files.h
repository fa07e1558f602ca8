#pragma once
// Files and clips as the normalisation tests make and compare them.

#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "platform/tree_kill.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

namespace ovx::test {

// The MD5 of a file's bytes, in hex: whether a clip was left as it was.
inline QByteArray md5(const QString& path)
{
    return QCryptographicHash::hash(read_all(path), QCryptographicHash::Md5).toHex();
}

// Every file below `dir` with its MD5.
inline std::map<QString, QByteArray> hashes(const QString& dir)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out[p] = md5(p);
    }
    return out;
}

// ffmpeg and ffprobe processes this test program still has below it.
inline int media_children()
{
    int n = 0;
    for (const pid_t p : platform::descendants_of(::getpid())) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(p));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray c = comm.readAll().trimmed();
        if (c == "ffmpeg" || c == "ffprobe")
            ++n;
    }
    return n;
}

// A copy of `from` at `to` (its folder made), writable by its owner.
inline void put(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to));
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// A 720x1280 25 fps clip: off the standard.
inline ClipSpec small_clip(double seconds = 1.0)
{
    return clip_spec(seconds, [](ClipSpec& s) {
        s.width = 720;
        s.height = 1280;
        s.fps = "25";
    });
}

// A clip to the standard, made by the normalisation itself (once per scratch folder).
inline QString standard_clip(const TempDir& scratch)
{
    const QString p = scratch.file("made/std.mp4");
    if (QFileInfo::exists(p))
        return p;
    put(make_clip(clip_spec(1.0, [](ClipSpec&) {})), p);
    const auto info = asset_normalize::probe(p, false, false);
    EXPECT_TRUE(info);
    const asset_normalize::ConvertResult r = asset_normalize::convert_one(p, *info, false);
    EXPECT_EQ(r.status, u"converted") << r.text.toStdString();
    return p;
}

}  // namespace ovx::test
