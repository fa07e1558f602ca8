#pragma once
// Clips for the probe and verification tests: generated clips and files made
// from them (cuts, truncations, padded audio, damaged media data), each made
// once per build tree.

#include "support/clip_fixtures.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace ovx::test::probe {

// A file derived from `src`, made once by `make(src, out)` under the fixture
// folder and named after `tag` and the source. Fails the test and returns ""
// when it cannot be made.
QString derived(const QString& src, const QString& tag, const QString& ext,
                const std::function<bool(const QString& src, const QString& out)>& make);

// ffmpeg with `args`, an input and an output.
bool ffmpeg_to(const QString& in, const QStringList& pre_input, const QStringList& args, const QString& out);

// The first `bytes` bytes of `src`, cut by head -c.
QString truncated(const QString& src, qint64 bytes);

// The ffprobe road forced: the record _probe_from_report makes of ffprobe's
// report for the probe's own arguments.
QByteArray probe_report(const QString& path);

// The H.264 configuration record of the first video stream as ffprobe shows it
// (its extradata); empty when none.
QByteArray ffprobe_extradata(const QString& path);

// Byte offset of the first top-level `fourcc` box, walking boxes from the
// file's start; -1 when none.
qint64 top_box(const QByteArray& data, const char* fourcc);

// Whether the MP4 reader answers (the real one, not the placeholder).
bool mp4_reader_present();

// Files read and written whole.
QByteArray slurp(const QString& path);
bool spit(const QString& path, const QByteArray& bytes);

}  // namespace ovx::test::probe
