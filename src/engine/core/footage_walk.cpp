#include "engine/core/footage_walk.h"

#include "platform/outside_file.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::core {

namespace {

namespace fs = std::filesystem;

bool has_line_break(const QString& name)
{
    return name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'));
}

// Names in the order of their lower-cased forms; equal forms by the names
// themselves, so that the order never hangs on the file system's listing.
void sort_by_name(std::vector<FootageEntry>& entries)
{
    std::vector<std::pair<std::u32string, std::u32string>> keys;
    keys.reserve(entries.size());
    std::vector<size_t> idx(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        keys.emplace_back(entries[i].name.toLower().toStdU32String(), entries[i].name.toStdU32String());
        idx[i] = i;
    }
    std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<FootageEntry> out;
    out.reserve(entries.size());
    for (size_t i : idx)
        out.push_back(std::move(entries[i]));
    entries = std::move(out);
}

}  // namespace

QString joined_path(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString line_break_words()
{
    return QStringLiteral("文件名含换行符（拼接时没法写进清单）");
}

QString folder_line_break_words()
{
    return QStringLiteral("文件夹名含换行符（里面的素材拼接时没法写进清单）");
}

bool folder_id(const QString& dir, FileId* id)
{
    struct stat st {};
    if (dir.isEmpty() || ::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

bool file_id(const QString& path, FileId* id)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

std::vector<FootageEntry> footage_entries(const QString& dir, const VideoName& is_video)
{
    std::vector<FootageEntry> out;
    const QByteArray base = QFile::encodeName(dir);
    // One descriptor for the folder: each entry is looked at relative to it
    // (no walk of the whole path per entry), and only where its type in the
    // listing leaves a question (a folder's identity, a video name, a link).
    const int dfd = ::open(base.isEmpty() ? "." : base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        throw fs::filesystem_error("cannot list", fs::path(base.toStdString()),
                                   std::error_code(errno, std::generic_category()));
    const int listing = ::dup(dfd);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!d) {
        const int e = errno;
        if (listing >= 0)
            ::close(listing);
        ::close(dfd);
        throw fs::filesystem_error("cannot list", fs::path(base.toStdString()), std::error_code(e, std::generic_category()));
    }
    struct Closer {
        DIR* d;
        int fd;
        ~Closer()
        {
            ::closedir(d);
            ::close(fd);
        }
    } closer{d, dfd};
    while (const dirent* ent = ::readdir(d)) {
        const char* raw = ent->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        FootageEntry fe;
        fe.name = QFile::decodeName(QByteArray(raw));
        const unsigned char type = ent->d_type;
        // A plain file without a video name is of no interest: no look at all.
        if (type == DT_REG && !is_video(fe.name))
            continue;
        struct stat st {};
        const bool seen = ::fstatat(dfd, raw, &st, 0) == 0;  // links followed
        if (seen && S_ISDIR(st.st_mode)) {
            if (has_line_break(fe.name)) {
                // Every clip below it would hold the break in its path.
                fe.kind = FootageEntry::Kind::left_out;
                fe.why = folder_line_break_words();
                out.push_back(std::move(fe));
                continue;
            }
            fe.kind = FootageEntry::Kind::folder;
            fe.id = {st.st_dev, st.st_ino};
            out.push_back(std::move(fe));
            continue;
        }
        if (type != DT_REG && !is_video(fe.name))
            continue;
        if (has_line_break(fe.name)) {
            fe.kind = FootageEntry::Kind::left_out;
            fe.why = line_break_words();
        } else if (!seen) {
            struct stat lst {};
            if (::fstatat(dfd, raw, &lst, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone since the listing
            fe.kind = FootageEntry::Kind::left_out;
            fe.why = S_ISLNK(lst.st_mode) ? QStringLiteral("链接指向的文件不存在")
                                          : platform::not_a_file_words(platform::FileKind::other);
        } else if (!S_ISREG(st.st_mode)) {
            fe.kind = FootageEntry::Kind::left_out;
            fe.why = platform::not_a_file_words(platform::kind_of_mode(st.st_mode));
        } else {
            fe.kind = FootageEntry::Kind::clip;
            fe.id = {st.st_dev, st.st_ino};
        }
        out.push_back(std::move(fe));
    }
    sort_by_name(out);
    return out;
}

bool FootageWalk::first_time(const QString& clip)
{
    FileId id;
    if (!file_id(clip, &id))
        return true;  // nothing to compare by: taken as it is
    const auto [at, fresh] = clips_.emplace(id, clip);
    if (!fresh && at->second != clip)
        twins_.emplace_back(clip, at->second);
    return fresh;
}

void FootageWalk::walk(const QString& top, const std::function<void(const QString&, const QStringList&)>& visit)
{
    FileId id;
    if (!folder_id(top, &id) || !folders_.insert(id).second)
        return;  // no folder, or a folder already walked (a cycle, or a second way to it)
    std::vector<FootageEntry> entries;
    try {
        entries = footage_entries(top, is_video_);
    } catch (const std::exception&) {
        return;  // a folder that cannot be listed is passed over
    }
    // No join list could name a clip of a folder whose path breaks the line.
    const bool broken = has_line_break(top);
    QStringList clips;
    std::vector<QString> subs;
    for (const FootageEntry& e : entries) {
        const QString path = joined_path(top, e.name);
        switch (e.kind) {
        case FootageEntry::Kind::folder: subs.push_back(e.name); break;
        case FootageEntry::Kind::left_out: left_out_.push_back({path, e.why}); break;
        case FootageEntry::Kind::clip:
            if (broken) {
                left_out_.push_back({path, folder_line_break_words()});
            } else if (const auto [at, fresh] = clips_.emplace(e.id, path); fresh) {
                clips << e.name;
            } else if (at->second != path) {
                twins_.emplace_back(path, at->second);
            }
            break;
        }
    }
    // Code-point order of the names as they are (upper case first).
    std::sort(clips.begin(), clips.end(),
              [](const QString& a, const QString& b) { return a.toStdU32String() < b.toStdU32String(); });
    visit(top, clips);
    for (const QString& s : subs)
        walk(joined_path(top, s), visit);
}

}  // namespace ovx::core
