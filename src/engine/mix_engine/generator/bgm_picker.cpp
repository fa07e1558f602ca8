/*
 * Deals out music files from a shuffled bag, one from its end per pick, and refills it when it is
 * empty or holds a path the folder no longer lists. The folder is listed before the lock is taken,
 * so a slow disk does not hold up other users of the bag. has_bgm_tracks and look_at_music use the
 * same listing but leave the bag alone.
 */
#include "engine/mix_engine/generator/bgm_picker.h"

#include "engine/core/folder_list.h"
#include "engine/mix_engine/engine_globals.h"
#include "engine/core/random.h"

#include <QFileInfo>
#include <QSet>

#include <filesystem>

namespace ovx::mix {

namespace {

QStringList candidates(const QString& dir, const QStringList& exts)
{
    const QString sep = dir.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    QStringList out;
    for (const auto& e : core::list_folder(dir)) {
        const QString low = e.name.toLower();
        for (const QString& x : exts) {
            if (low.endsWith(x)) {
                out << dir + sep + e.name;
                break;
            }
        }
    }
    return out;
}

// The folder's music files; a listing that fails is tried once more, with the
// four commonest suffixes only.
QStringList music_files(const QString& dir)
{
    try {
        return candidates(dir, AUDIO_EXTS);
    } catch (const std::filesystem::filesystem_error&) {
        return candidates(dir, AUDIO_EXTS.mid(0, 4));
    }
}

}  // namespace

QString BgmPicker::pick(const QString& bgm_dir)
{
    if (bgm_dir.isEmpty()) {
        std::lock_guard lk(mu_);
        // An empty path also empties the bag, so music chosen later starts with a new shuffle.
        bag_.clear();
        return {};
    }
    const QFileInfo fi(bgm_dir);
    // A single file is returned whatever its suffix, and the bag stays as it was.
    if (fi.isFile())
        return bgm_dir;
    if (!fi.isDir())
        return {};
    const QStringList cands = music_files(bgm_dir);
    if (cands.isEmpty())
        return {};

    std::lock_guard lk(mu_);
    // Only a vanished file makes the bag stale. A file added to the folder waits for the next
    // refill, while a change of folder refills at once because the paths differ.
    bool stale = bag_.isEmpty();
    if (!stale) {
        const QSet<QString> now(cands.begin(), cands.end());
        for (const QString& p : bag_) {
            if (!now.contains(p)) {
                stale = true;
                break;
            }
        }
    }
    if (stale) {
        bag_ = cands;
        core::Rng& rng = core::default_rng();
        // Fisher-Yates shuffle: place i swaps with one of the places 0 to i.
        for (qsizetype i = bag_.size() - 1; i > 0; --i)
            bag_.swapItemsAt(i, qsizetype(rng.index(std::size_t(i + 1))));
    }
    return bag_.takeLast();
}

QStringList BgmPicker::bag() const
{
    std::lock_guard lk(mu_);
    return bag_;
}

BgmPicker& bgm_picker()
{
    static BgmPicker p;
    return p;
}

QString pick_bgm_track(const QString& bgm_dir)
{
    return bgm_picker().pick(bgm_dir);
}

bool has_bgm_tracks(const QString& bgm_dir)
{
    try {
        return !music_files(bgm_dir).isEmpty();
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

MusicLook look_at_music(const QString& path)
{
    MusicLook look;
    look.kind = platform::kind_at(path);
    switch (look.kind) {
    case platform::FileKind::missing: break;
    case platform::FileKind::regular: look.usable = true; break;
    case platform::FileKind::folder:
        look.usable = has_bgm_tracks(path);
        if (!look.usable)
            look.why = QStringLiteral("文件夹里没有音乐");
        break;
    default: look.why = platform::not_a_file_words(look.kind); break;
    }
    return look;
}

}  // namespace ovx::mix
