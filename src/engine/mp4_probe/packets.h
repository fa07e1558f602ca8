#pragma once
// What a demuxer reads from a file the reader can follow to its last sample:
// the packets of each track, and whether the first video sample opens with a
// picture a decoder shows as a key frame. The output checks ask this before
// they start ffprobe. Only the narrow case of read_params is answered, and
// only when every sample of every track lies whole inside the file (each is
// then read, and counted, as one packet); a file cut short, a table that does
// not add up, or anything unusual gives nothing, and ffprobe decides.

#include "engine/mp4_probe/box_reader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovx::mp4 {

struct PacketFacts {
    std::int64_t video = 0;   // packets of the video track (its samples, all inside the file)
    std::int64_t audio = -1;  // packets of the audio track; -1: no audio track
    double duration = 0.0;    // the video track's duration, seconds
    double fps = 0.0;         // its constant frame rate
};

std::optional<PacketFacts> read_packet_facts(const QString& path);
std::optional<PacketFacts> packet_facts_from(ByteSource& src);

// The first samples of a file the reader follows whole (as read_packet_facts
// does), with what decoding them depends on: the video decoder configuration
// and the sound's coding. Two files whose heads are equal decode their first
// pictures and sounds alike.
struct Heads {
    QByteArray avcc;
    std::string sound;  // codec, rate, channels, profile; empty without sound
    std::vector<QByteArray> video;
    std::vector<QByteArray> audio;
    bool operator==(const Heads&) const = default;
};
std::optional<Heads> read_heads(const QString& path, int video, int audio);

// True when the first video sample holds an IDR picture, which a decoder
// shows first and flags as a key frame. Nothing otherwise (a first sample
// without one, or a file the reader does not follow): only a decode can tell.
std::optional<bool> read_first_frame_key(const QString& path);
std::optional<bool> first_frame_key_from(ByteSource& src);

}  // namespace ovx::mp4
