#include "engine/core/footage_walk.h"

#include "platform/outside_file.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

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
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(base.toStdString()))) {
        const std::string raw = e.path().filename().native();
        FootageEntry fe;
        fe.name = QFile::decodeName(QByteArray::fromStdString(raw));
        const QByteArray full = QFile::encodeName(joined_path(dir, fe.name));
        struct stat st {};
        const bool seen = ::stat(full.constData(), &st) == 0;  // links followed
        if (seen && S_ISDIR(st.st_mode)) {
            fe.kind = FootageEntry::Kind::folder;
            fe.id = {st.st_dev, st.st_ino};
            out.push_back(std::move(fe));
            continue;
        }
        if (!is_video(fe.name))
            continue;
        if (has_line_break(fe.name)) {
            fe.kind = FootageEntry::Kind::left_out;
            fe.why = line_break_words();
        } else if (!seen) {
            struct stat lst {};
            if (::lstat(full.constData(), &lst) != 0)
                continue;  // gone since the listing
            fe.kind = FootageEntry::Kind::left_out;
            fe.why = S_ISLNK(lst.st_mode) ? QStringLiteral("链接指向的文件不存在")
                                          : platform::not_a_file_words(platform::FileKind::other);
        } else if (!S_ISREG(st.st_mode)) {
            fe.kind = FootageEntry::Kind::left_out;
            fe.why = platform::not_a_file_words(platform::kind_at(QFile::decodeName(full)));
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
    return clips_.insert(id).second;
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
    QStringList clips;
    std::vector<QString> subs;
    for (const FootageEntry& e : entries) {
        switch (e.kind) {
        case FootageEntry::Kind::folder: subs.push_back(e.name); break;
        case FootageEntry::Kind::left_out: left_out_.push_back({joined_path(top, e.name), e.why}); break;
        case FootageEntry::Kind::clip:
            if (clips_.insert(e.id).second)
                clips << e.name;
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
