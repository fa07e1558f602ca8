#pragma once
// The one listing of footage folders: what a card takes from a track folder,
// what the estimate counts and what the normalisation page converts come from
// the same rules, so the page never converts what a card will not use and
// never misses what it will.
//
// - An entry is looked at through links: a link to a folder is a folder, a
//   link to a clip is a clip.
// - A folder is never a clip, whatever its name ("x.mp4/").
// - An entry with a video name that is no regular file (a named pipe, a
//   device, a socket, a link that leads nowhere) is left out, and so is a
//   name holding a line break (no join list can name it, nor any clip in a
//   folder of such a name): each is named with why, never handed to a tool.
// - A walk below a folder enters each real folder once (by device and inode):
//   a link back up is a cycle and refused, a second way to a folder already
//   walked is not walked again; a clip reached twice (two paths, a hard link)
//   is listed once, under the first name met, and its other names are kept
//   as its twins.
// - A folder whose path holds a line break lists no clip: each is left out.

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace ovx::core {

// Whether a bare file name is a video name by the caller's extensions.
using VideoName = std::function<bool(const QString& name)>;

// A file system object: (device, inode).
using FileId = std::pair<dev_t, ino_t>;

struct LeftOut {
    QString path;
    QString why;  // "不是普通文件（命名管道）", "链接指向的文件不存在", "文件名含换行符"
};

struct FootageEntry {
    enum class Kind { clip, folder, left_out };
    QString name;
    Kind kind = Kind::clip;
    QString why;  // left_out only
    FileId id{};  // clip and folder
};

// The entries of `dir` that matter for footage: its folders (links
// followed) and the entries with a video name (clips and what is left out),
// in the order of their lower-cased names (equal ones by the names
// themselves); anything else is not listed. Throws
// std::filesystem::filesystem_error when `dir` cannot be listed.
std::vector<FootageEntry> footage_entries(const QString& dir, const VideoName& is_video);

// The real folder (device, inode) of `dir`, links followed; false when it is
// no folder.
bool folder_id(const QString& dir, FileId* id);
// The same for any existing object (a clip's file, links followed).
bool file_id(const QString& path, FileId* id);

// A walk over footage folders that remembers which real folders and clips it
// has listed, across several tops. Not thread-safe; one per walk.
class FootageWalk {
public:
    explicit FootageWalk(VideoName is_video) : is_video_(std::move(is_video)) {}

    // Walks `top` top-down: visit(folder, clips) for each folder that can be
    // listed, its clips (names, code-point order) first, then its sub-folders
    // in name order, each joined to the path the walk took. Folders already
    // walked and clips already listed are passed over. A folder that cannot be
    // listed is passed over.
    void walk(const QString& top, const std::function<void(const QString& folder, const QStringList& clips)>& visit);

    // Whether a clip file (given as a path) has been listed; lists it when not.
    bool first_time(const QString& clip);

    // What the walks left out, in the order met.
    const std::vector<LeftOut>& left_out() const { return left_out_; }

    // The other names (hard links, paths met again) of listed clips, as
    // (that name, the name listed), in the order met.
    const std::vector<std::pair<QString, QString>>& twins() const { return twins_; }

private:
    VideoName is_video_;
    std::set<FileId> folders_;
    std::map<FileId, QString> clips_;  // the name each was listed under
    std::vector<LeftOut> left_out_;
    std::vector<std::pair<QString, QString>> twins_;
};

// `folder` joined with `name` ("/" added unless the folder ends with one).
QString joined_path(const QString& folder, const QString& name);

// Words for a name that holds a line break.
QString line_break_words();
// The same for a folder's name.
QString folder_line_break_words();

}  // namespace ovx::core
