#pragma once
// The result of a finished task on disk: its download and its cover picture.

#include "modules/video_engine/context.h"

#include <QString>

#include <functional>

namespace ovx {

struct DownloadOutcome {
    bool ok = false;
    QString error;  // why not: Chinese first, the technical text after it; never a secret
    // The address itself was refused, so another try of it brings the same:
    // not a web address, a redirect never followed (to another server, from
    // https to http, to no web address, past 5), a body past the bound; or
    // the disk ran full (needs_room).
    bool refused = false;
    // With refused, when the disk ran full: the free bytes the result needs
    // at least (what it had written, or the length the server stated).
    qint64 needs_room = 0;
};

// Downloads the result at `url` into `dest`: only "http" and "https"
// addresses, redirects too (at most 5, never from "https" to "http"); a plain GET without headers of our
// own, direct, `idle_s` (600 s) without data at most. The body streams into `dest` + ".part"
// (emptied first). It becomes the result only when it is whole: as long as
// the server's Content-Length, where it sent one, and reading whole as the
// file it is (result_whole); then it is fsynced and renamed onto `dest`
// (replacing a file of that name). A stated length the disk has no room for
// is not fetched. On any failure, or when `stop` says so, `dest` is untouched
// and the ".part" is removed.
DownloadOutcome download_result(const GenContext& ctx, const QString& url, const QString& dest,
                                const std::function<bool()>& stop = {}, double idle_s = 600);

// Empty when the file at `path` reads whole, else why not. An MP4/MOV must
// have every sample inside the file (our MP4 reader) or, when the reader
// cannot tell, pass one ffprobe that demuxes every packet without a word and
// reads as many video packets as the container states; a PNG must end with
// its IEND chunk, a JPEG with its end marker, a GIF with its trailer, a WebP
// as long as its RIFF header says; anything else goes to that ffprobe.
QString result_whole(const GenContext& ctx, const QString& path);

// The cover maker shared by the watch pass and the results feed's back-fill:
// when `cover` does not exist, ffmpeg -y -loglevel error -i <result> -vframes 1
// -vf scale=360:-2 cuts the first frame 360 wide (30 s at most) into
// ".<name>.part.jpg" beside it, which becomes `cover` only when ffmpeg succeeded.
// Its folder is made when missing. Every failure is ignored; true when the
// cover exists afterwards.
bool make_cover(const GenContext& ctx, const QString& result, const QString& cover);
bool make_cover(const QString& result, const QString& cover);

}  // namespace ovx
