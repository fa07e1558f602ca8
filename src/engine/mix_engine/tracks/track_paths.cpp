/*
 * Turns path texts into comparable keys and works out which folder and which clip names a track
 * stands for. Folder keys go through _norm_path, which expands environment references first; clip
 * keys go through clip_key, which does not. Both end in absolute_key, where an empty text becomes
 * the current folder, so callers for whom empty means "no folder" must test for that beforehand.
 */
#include "engine/mix_engine/tracks/track_paths.h"

#include "common/text_forms.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "platform/paths.h"

#include <QByteArray>

namespace ovx::mix {

namespace {

// Only ASCII counts, so a name ends at the first other letter: $HOME素材 refers to HOME.
bool is_name_start(QChar c)
{
    return c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetter());
}
bool is_name_char(QChar c)
{
    return is_name_start(c) || (c.unicode() < 128 && c.isDigit());
}

// The value of an environment variable, or nothing when it is not set.
std::optional<QString> env_value(const QString& name)
{
    const QByteArray key = name.toLocal8Bit();
    if (key.isEmpty() || !qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

// $NAME, ${NAME} and %NAME% replaced by their values; unset ones stay.
QString expand_env_refs(const QString& s)
{
    if (!s.contains(QLatin1Char('$')) && !s.contains(QLatin1Char('%')))
        return s;
    // Values are appended to out and never scanned again, so a $ or % inside a value stays
    // literal.
    QString out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        if (c == QLatin1Char('%')) {
            const qsizetype end = s.indexOf(QLatin1Char('%'), i + 1);
            // False for a missing closing sign (-1) and for "%%"; the sign is then copied as plain
            // text below.
            if (end > i + 1) {
                if (auto v = env_value(s.mid(i + 1, end - i - 1))) {
                    out += *v;
                    i = end + 1;
                    continue;
                }
                // Unset: the text stays, and the closing sign may open the next reference.
                out += s.mid(i, end - i);
                // In "%a%HOME%" with a unset, "%a" is copied and the scan resumes at index 2,
                // where "%HOME%" is read as a reference.
                i = end;
                continue;
            }
        } else if (c == QLatin1Char('$') && i + 1 < n) {
            if (s[i + 1] == QLatin1Char('{')) {
                const qsizetype end = s.indexOf(QLatin1Char('}'), i + 2);
                // An unclosed "${" or an empty "${}" falls through, and the $ is copied as it
                // stands.
                if (end > i + 2) {
                    const auto v = env_value(s.mid(i + 2, end - i - 2));
                    out += v ? *v : s.mid(i, end - i + 1);
                    i = end + 1;
                    continue;
                }
            } else if (is_name_start(s[i + 1])) {
                qsizetype end = i + 1;
                while (end < n && is_name_char(s[end]))
                    ++end;
                const auto v = env_value(s.mid(i + 1, end - i - 1));
                out += v ? *v : s.mid(i, end - i);
                i = end;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// Absolute and cleaned against the current folder; the empty text names it.
QString absolute_key(const QString& path)
{
    return platform::path_key(path.isEmpty() ? QStringLiteral(".") : path);
}

QString parent_of(const QString& abs)
{
    const qsizetype slash = abs.lastIndexOf(QLatin1Char('/'));
    // "/a.mp4" has its only slash at 0 and gives "/", where cutting at the slash would give an
    // empty text; "/m/a.mp4" gives "/m".
    if (slash <= 0)
        return QStringLiteral("/");
    return abs.left(slash);
}

void add_names(QSet<QString>& out, const Json& list)
{
    if (!list.is_array())
        return;
    for (const Json& e : list) {
        const QString name = file_name_of(textform::strip(text_of(e)));
        if (!name.isEmpty())
            out.insert(name);
    }
}

}  // namespace

QString _norm_path(const QString& path)
{
    const QString key = absolute_key(expand_env_refs(path));
    return key.isEmpty() ? path : key;
}

// Without expansion, a clip really named $HOME.mp4 keeps its own key.
QString clip_key(const QString& path)
{
    return absolute_key(path);
}

QString file_name_of(const QString& path)
{
    // Without a slash the index is -1, so the cut starts at 0 and returns the whole text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A stored folder comes back as written, only trimmed, while one derived from the clips is already
// normalised; compare results through _norm_path.
QString track_source_dir(const Json& track)
{
    for (const char* key : {"clone_path", "path"}) {
        const QString dir = textform::strip(text_of(member(track, key)));
        if (!dir.isEmpty())
            return dir;
    }
    const Json& clips = member(track, "clips");
    if (!clips.is_array())
        return {};
    QSet<QString> folders;
    for (const Json& c : clips) {
        const QString clip = textform::strip(text_of(c));
        if (clip.isEmpty())
            continue;
        // Normalised before insertion, so two spellings of one folder count once. Clips in /m/a
        // and /m/b make two folders, and the track then has no single source.
        folders.insert(_norm_path(parent_of(absolute_key(clip))));
        if (folders.size() > 1)
            return {};
    }
    return folders.size() == 1 ? *folders.begin() : QString();
}

// Picked names are included, so a folder matched by names must hold the picked clips as well.
QSet<QString> track_clip_names(const Json& track)
{
    QSet<QString> out;
    add_names(out, member(track, "clips"));
    add_names(out, member(track, "picked"));
    return out;
}

}  // namespace ovx::mix
