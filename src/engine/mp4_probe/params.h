#pragma once
// A clip's coding parameters read from its movie box. Only the narrow case is
// answered: one H.264 video track with a readable SPS, a constant whole or
// NTSC frame rate and an edit list (if any) that plays its media whole, and at
// most one audio track with a positive duration and a sound the reader can
// state exactly; in a movie box that is whole and not fragmented. Everything
// else gives nothing, so that the general prober decides.

#include "common/json.h"
#include "engine/mp4_probe/box_reader.h"
#include "engine/mp4_probe/track_facts.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

namespace ovx::mp4 {

struct Mp4Params {
    std::string codec;
    std::string profile;
    double level = 0.0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    std::string pix;
    std::string cs;
    std::string range;
    std::string sar;
    std::optional<std::int64_t> refs;
    std::optional<std::int64_t> poc_type;
    std::optional<bool> interlaced;
    double fps = 0.0;
    std::string tb;
    std::int64_t frames = 0;
    double duration = 0.0;
    double audio_duration = 0.0;
    std::string a_codec;
    std::int64_t a_sr = 0;
    std::int64_t a_ch = 0;
    std::string a_prof;
    std::optional<bool> first_is_key;
    std::int64_t bit_rate = 0;
    std::int64_t v_bit_rate = 0;
    std::string avcc;
    double bpp = 0.0;
    std::int64_t bframes = -1;
    std::optional<int> rotation;  // only when the video track has a tkhd
    double mv_duration = 0.0;
    EditFacts edit;        // the video track's edit list
    EditFacts audio_edit;  // the sound track's
};

// The record as the map the rest of the program reads: the 27 template keys
// in order, then "rotation" (when known), then "mv_duration", then
// "edit_list" when the video track's edit list does more than cover the
// whole track, and "audio_edit_list" when the sound track's does more than
// cover it and skip its coder's priming (the form of edit_facts_json).
Json params_json(const Mp4Params& p);

// The parameters from a movie payload; file_size is the whole file's size in
// bytes (for the overall bit rate). Never throws.
std::optional<Mp4Params> params_from_moov(Bytes moov, std::uint64_t file_size);

// The parameters of a whole file image held in memory. Never throws.
std::optional<Json> read_params_bytes(const QByteArray& file);

}  // namespace ovx::mp4
