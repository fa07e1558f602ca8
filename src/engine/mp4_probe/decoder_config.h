#pragma once
// The decoder configuration record of a clip's first video sample entry,
// found through the box structure (never by searching bytes).

#include "engine/mp4_probe/box_reader.h"

#include <QByteArray>

#include <optional>

namespace ovx::mp4 {

// avcC payload, else hvcC payload, of the first sample entry of the first
// "vide" track that has a sample description; nothing when there is none.
std::optional<QByteArray> decoder_config_from_moov(Bytes moov);

// The same for a whole file image held in memory. Never throws.
std::optional<QByteArray> read_decoder_config_bytes(const QByteArray& file);

}  // namespace ovx::mp4
