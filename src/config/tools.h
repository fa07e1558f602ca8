#pragma once
// Which ffmpeg and ffprobe the program starts, the source-video extensions and
// the usage notice. The tool location is fixed at first use and never changes.

#include <QString>
#include <QStringList>

#include <optional>

namespace ovx {

struct ToolLocation {
    QString resource_home;  // empty when there is none
    QString ffmpeg;         // full path in <home>/ffmpeg, else the bare name
    QString ffprobe;
};

// The search itself: VELMOR_HOME when not empty (taken without a test), else
// <program folder>/resources when its ffmpeg folder holds ffmpeg.
ToolLocation locate_tools(const QString& velmor_home, const QString& exe_dir);
const ToolLocation& tool_location();
void reset_tool_location_for_tests();  // the next use searches again

QString RESOURCE_HOME();
QString FFMPEG();
QString FFPROBE();
// A tool of that name in the resource home's ffmpeg folder, else the bare name
// (found on the search path when started).
QString _find_ffmpeg(const QString& name);

// A file path as it goes into an ffmpeg/ffprobe argument list: absolute and
// cleaned, so that no name can be read as an option ("-x") or a protocol ("a:b").
QString media_arg(const QString& path);

const QStringList& ALLOWED_EXTENSIONS();
// The name ending of a normalisation's temporary product (a file being
// written, or left by a killed program): never footage.
inline const QString NORM_TMP_TAG = QStringLiteral(".ovx_tmp.mp4");
// A name with one of ALLOWED_EXTENSIONS, not a temporary product.
bool is_video_name(const QString& name);

// The fixed usage notice (18 lines, 378 characters); only its length is logged.
QString usage_notice();

}  // namespace ovx
