#pragma once
// The one way to open a file the program did not just create: a store, a key,
// a token, a log, an extract, a clip.
//
// A named pipe opened for reading waits for a writer, a device may never end,
// a socket cannot be opened at all: any of them where the program expects a
// file would hang or mislead a reader. So every such open looks first (without
// opening what is not a regular file), opens non-blocking, checks the open
// descriptor for a regular file (the same one it looked at), and only then
// makes the descriptor blocking for the reader. What is not a regular file is
// "not a file": it is said in the operator's words and kept where it is.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <sys/stat.h>

class QFile;

namespace ovx::platform {

// What stands at a path.
enum class FileKind {
    missing,       // nothing there (or a folder on the way is missing)
    regular,
    folder,
    fifo,          // a named pipe
    socket,
    char_device,
    block_device,
    link,          // a symbolic link, where links are refused
    other,
};

// The kind of a stat's mode.
FileKind kind_of_mode(mode_t mode);

// The operator's words for a kind: "命名管道", "套接字", "设备", "文件夹", "链接", ….
QString kind_words(FileKind kind);

enum class Links {
    follow,  // a link is taken for what it points to
    refuse,  // a link is not opened (O_NOFOLLOW): it is FileKind::link
};

// An open regular file, or why there is none. Closes its descriptor.
class OutsideFile {
public:
    OutsideFile() = default;
    OutsideFile(const OutsideFile&) = delete;
    OutsideFile& operator=(const OutsideFile&) = delete;
    OutsideFile(OutsideFile&& o) noexcept;
    OutsideFile& operator=(OutsideFile&& o) noexcept;
    ~OutsideFile();

    // Open and a regular file: fd() may be read.
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the descriptor over (the caller closes it).
    int release();

    FileKind kind() const { return kind_; }
    // Something is there, but it is no regular file (a pipe, a socket, a
    // device, a folder, a refused link).
    bool not_a_file() const { return kind_ != FileKind::missing && kind_ != FileKind::regular; }
    bool missing() const { return kind_ == FileKind::missing; }
    // The errno of a failed look or open (ENOENT for a missing file); 0 when
    // open, or when what is there is not a file. A file that could not be
    // looked at or opened (no permission, an input/output error) is kind
    // regular with its error.
    int error() const { return err_; }
    // The stat of the open file (of what was looked at, when not a file).
    const struct stat& stat() const { return st_; }

    // Why it is not open, in the operator's words ("" when open):
    // "不是普通文件（命名管道）" for what is not a file, the errno form
    // ("[Errno 13] Permission denied") for a failed open.
    QString why() const;

private:
    friend OutsideFile open_outside(const QString& path, Links links);
    int fd_ = -1;
    FileKind kind_ = FileKind::missing;
    int err_ = 0;
    struct stat st_ {};
};

// Opens `path` for reading by the rule above. Never blocks on what is not a
// regular file; never opens a device, pipe or socket.
OutsideFile open_outside(const QString& path, Links links = Links::follow);

// What stands at `path`, without opening it (stat, or lstat when links are
// refused). For paths handed to another program (ffmpeg, ffprobe), which
// must be regular files before they are given.
FileKind kind_at(const QString& path, Links links = Links::follow);

// Something stands at `path` (links followed) that is no regular file: a
// pipe, socket, device or folder, which the program never replaces nor
// removes.
bool no_file_at(const QString& path);

// "不是普通文件（命名管道）": the words for what is there when it is no file.
QString not_a_file_words(FileKind kind);

// A whole file read through open_outside.
struct OutsideRead {
    OutsideFile file;     // the file it was read from, still open when ok()
    QByteArray bytes;
    int err = 0;          // the open's or the read's errno (0 when read)
    bool too_large = false;  // larger than the bound: nothing is kept
    bool ok() const { return file.ok() && err == 0 && !too_large; }
    // Why nothing was read ("" when read).
    QString why() const;
};

// Reads all of `path` (at most `max_bytes`: a larger file is too_large and
// yields no bytes).
OutsideRead read_outside(const QString& path, std::int64_t max_bytes = std::int64_t(1) << 31,
                         Links links = Links::follow);

// The first `max_bytes` of `path` at most: a larger file is cut there (never
// too_large), for readers that only ever look at a file's start.
OutsideRead read_outside_head(const QString& path, std::int64_t max_bytes, Links links = Links::follow);

// Opens `f` (its file name set) for reading by the rule above; the QFile then
// reads the checked descriptor and closes it (its fileName() is empty from
// then on: take what it names before). False when it is not open,
// `why` then saying why ("不是普通文件（命名管道）", or the errno form).
bool open_outside(QFile& f, QString* why = nullptr, Links links = Links::follow);

// Opens `path` for writing (`flags`: O_WRONLY or O_RDWR, with O_APPEND,
// O_CREAT, O_TRUNC as wanted) by the same rule: what stands there and is no
// regular file is never opened (-1 with errno EINVAL, `kind` saying what it
// is), and the open is non-blocking until the descriptor is known to be a
// regular file, so a pipe swapped in meanwhile cannot hold the writer either.
// The caller closes the descriptor.
int open_outside_for_writing(const QString& path, int flags, mode_t mode = 0644, FileKind* kind = nullptr);

// Reads the open file `fd` from its current offset to its end (at most
// `max_bytes`); false with `err` set (EFBIG when over the bound).
bool read_all_fd(int fd, QByteArray* out, std::int64_t max_bytes, int* err);

// Writes all `n` bytes at `p` to `fd` (a short write goes on, EINTR is
// taken again); false on a failed write, `err` (and errno) then saying why.
bool write_all_fd(int fd, const char* p, std::int64_t n, int* err = nullptr);

}  // namespace ovx::platform
