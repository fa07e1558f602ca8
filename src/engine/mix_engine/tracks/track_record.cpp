#include "engine/mix_engine/tracks/track_record.h"

#include "common/pyvalue.h"
#include "config/tools.h"

namespace ovx::mix {

const std::vector<std::pair<const char*, Json>>& track_user_defaults()
{
    static const std::vector<std::pair<const char*, Json>> defaults{
        {"take", 1}, {"use", 0}, {"lead", false}, {"group", 0}, {"enabled", true}};
    return defaults;
}

QString text_of(const Json& v)
{
    if (v.is_null())
        return {};
    if (v.is_string())
        return qs(v.get<std::string>());
    return py::str_of(v);
}

const Json& member_of(const Json& m, const char* key)
{
    static const Json null_value;
    if (!m.is_object())
        return null_value;
    const auto it = m.find(key);
    return it == m.end() ? null_value : *it;
}

bool is_clone(const Json& track)
{
    return !text_of(member_of(track, "clone_of")).isEmpty();
}

const QStringList& VIDEO_EXTS()
{
    return ALLOWED_EXTENSIONS();
}

QString name_extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot);
}

bool has_video_extension(const QString& name)
{
    const QString ext = name_extension(name);
    return !ext.isEmpty() && VIDEO_EXTS().contains(ext.toLower());
}

}  // namespace ovx::mix
