#include "engine/mix_engine/tracks/track_record.h"

#include "config/tools.h"
#include "engine/model/track.h"

namespace ovx::mix {

const std::vector<std::pair<const char*, Json>>& track_user_defaults()
{
    using namespace model;
    static const std::vector<std::pair<const char*, Json>> defaults{{track_key::TAKE, track_default::TAKE},
                                                                    {track_key::USE, track_default::USE},
                                                                    {track_key::LEAD, track_default::LEAD},
                                                                    {track_key::GROUP, track_default::GROUP},
                                                                    {track_key::ENABLED, track_default::ENABLED}};
    return defaults;
}

QString text_of(const Json& v)
{
    if (v.is_null())
        return {};
    if (v.is_string())
        return qs(v.get<std::string>());
    return str_of(v);
}

bool is_clone(const Json& track)
{
    return model::TrackView(track).is_clone();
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
    // A normalisation's product still being written (or left by a killed
    // program) is no footage.
    return !ext.isEmpty() && VIDEO_EXTS().contains(ext.toLower()) && !name.toLower().endsWith(NORM_TMP_TAG);
}

}  // namespace ovx::mix
