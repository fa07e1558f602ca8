#pragma once
// Reads where a clip's tracks end from the file's tail, for the containers
// that state no exact length per track and cannot seek to their end without
// reading (FLV) or are costly to (Matroska and WebM): FLV tags state their
// own sizes backwards, and Matroska's cues or clusters are found from the
// end. A reading touches a small, bounded share of the file (the head's
// description, then the last packets), so a long recording costs what a
// short one does. Answers nothing, or leaves a track out, whenever it cannot
// tell; the caller then reads the packets another way.
//
// Where a track ends is where its latest frame ends as presented (its
// presentation time plus its length, the latest over its last packets: with
// B-frames the last packet in file order is not the last shown), in seconds
// on the container's own clock, as ffprobe numbers the packets' times. The
// tracks are the first video and the first audio track in the order ffprobe
// numbers streams.

#include "engine/mp4_probe/box_reader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace ovx::tail {

enum class Container { none, flv, matroska, mpegts };

// The container named by a file's first bytes ("FLV", the EBML magic of
// Matroska and WebM, a transport stream's sync byte every 188 or 192 bytes);
// none for any other.
Container sniff(const QByteArray& head);
// The same for the file at `path`, its first bytes read through the one
// opening of outside files (never a pipe or device); none when unreadable.
Container sniff_file(const QString& path);

struct TailOptions {
    // How long a picture lasts when its packets and track state nothing
    // (0: the step between its frames).
    double frame_s = 0.0;
    // Bytes the reading may ask of the file at most.
    std::uint64_t budget = std::uint64_t(8) << 20;
};

struct TailEnds {
    Container container = Container::none;
    // Where each track's latest frame ends; nothing when the file has no
    // such track or its last packets were not found within the budget.
    std::optional<double> video, audio;
    // Where the latest frame of the other tracks ends (subtitles, a second
    // sound) as far as their packets near the end and the index tell; a
    // length the header states for the whole file counts every track.
    std::optional<double> others;
    // The length the file's header states, as it states it (Matroska's
    // Info duration, counted from the clock's zero; FLV's onMetaData
    // duration); nothing when it states none.
    std::optional<double> stated;
    // Bytes the reading asked of the file.
    std::uint64_t bytes_read = 0;
};

// Reads the file at `path`. Nothing for a file of another container, one
// that cannot be opened (or is no regular file), or one whose structure the
// reader does not recognise. Never throws.
std::optional<TailEnds> read_tail_ends(const QString& path, const TailOptions& opt = {});
// The same over any bytes (a file image in memory, for tests and fuzzing).
// Never throws but for the source's own FileError.
std::optional<TailEnds> read_tail_ends(mp4::ByteSource& src, const TailOptions& opt = {});

}  // namespace ovx::tail
