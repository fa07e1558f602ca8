// libFuzzer target: arbitrary bytes as a whole MP4/MOV file image. The reader
// must never crash, hang or read out of bounds, and whatever it accepts must
// be a sane record. The same bytes also go straight to the SPS, avcC and esds
// parsers, so that mutations reach them without a surrounding file.
#include "engine/mp4_probe/audio_entry.h"
#include "engine/mp4_probe/decoder_config.h"
#include "engine/mp4_probe/mapping.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/params.h"
#include "engine/mp4_probe/sps.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ovx::mp4;
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    if (const auto p = read_params_bytes(file)) {
        // An answer always describes one H.264 picture of a real size.
        check((*p)["codec"] == "h264");
        check((*p)["w"].get<std::int64_t>() > 0 && (*p)["h"].get<std::int64_t>() > 0);
        check((*p)["refs"].is_number_integer());
        check((*p)["bit_rate"].get<std::int64_t>() >= 0);
        // A sound is described whole or not at all.
        const bool sound = !(*p)["a_codec"].get<std::string>().empty();
        check(sound == ((*p)["a_sr"].get<std::int64_t>() > 0));
        check(sound == ((*p)["a_ch"].get<std::int64_t>() > 0));
        check(sound == ((*p)["audio_duration"].get<double>() > 0.0));
        (void)p->dump();  // every text is valid UTF-8 (dump throws otherwise)
        const auto rec = probe_record_from_params(*p);
        // The 27 fields, the edit list when it does more than cover the
        // video track (then "frames" counts what it shows, never more than
        // the track holds), and the sound's when it does more than cover
        // its track and skip its priming, and a turn other than none (a
        // quarter or a half, as players turn the picture).
        const bool edit = rec && rec->contains("edit_list");
        const bool sound_edit = rec && rec->contains("audio_edit_list");
        const bool turned = rec && rec->contains("rotation");
        // A copy whose media data runs past its end carries its mark.
        const bool cut = rec && rec->contains("cut_short");
        check(!cut || (*rec)["cut_short"] == true);
        // Where a track starts, when not at the clock's zero: a finite time,
        // and the sound's only with a sound.
        const std::size_t starts = rec ? rec->count("video_start") + rec->count("audio_start") : 0;
        for (const char* k : {"video_start", "audio_start"})
            check(!rec || !rec->contains(k) || std::isfinite((*rec)[k].get<double>()));
        check(!rec || !rec->contains("audio_start") || sound);
        check(!rec || rec->size() == 27u + (edit ? 1u : 0u) + (sound_edit ? 1u : 0u) + (turned ? 1u : 0u) + (cut ? 1u : 0u) +
                              starts);
        if (turned) {
            const std::int64_t r = (*rec)["rotation"].get<std::int64_t>();
            check(r == 90 || r == 180 || r == 270);
        }
        check(!sound_edit || (sound && (*rec)["audio_edit_list"].is_object() &&
                              (*rec)["audio_edit_list"]["priming"].get<double>() >= 0.0));
        if (edit) {
            const ovx::Json& e = (*rec)["edit_list"];
            check(e.is_object());
            const std::int64_t stored = e["stored_frames"].get<std::int64_t>();
            const std::int64_t shown = e["shown_frames"].get<std::int64_t>();
            check(stored >= 0 && shown >= 0);
            check((*rec)["frames"].get<std::int64_t>() <= std::max(stored, (*p)["frames"].get<std::int64_t>()));
        }
    }
    (void)read_decoder_config_bytes(file);

    const Bytes raw(data, size);
    (void)_parse_avcc(file);
    (void)_parse_esds(raw);
    try {
        (void)_parse_sps(raw);
    } catch (const std::exception&) {
        // Damaged SPS data is expected to fail this way.
    }
    return 0;
}
