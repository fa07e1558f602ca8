// Placeholder until clip probing lands: every clip gives the fallback record.
#include "engine/dedup_engine/probe.h"

namespace ovx::dedup {

ProbeInfo probe_video(const QString&, bool)
{
    return Json{{"fps", 25.0}, {"frames", 0},        {"duration", 0},  {"audio_duration", 0},
                {"audio_codec", ""}, {"sample_rate", 0}, {"channels", 0}};
}

bool _first_frame_is_key(const QString&)
{
    return true;
}

}  // namespace ovx::dedup
