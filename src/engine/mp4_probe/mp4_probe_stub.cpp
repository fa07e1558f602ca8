// Placeholder until the reader lands: it answers nothing, so probing uses ffprobe.
#include "engine/mp4_probe/mp4_probe.h"

namespace ovx::mp4 {

std::optional<Json> read_params(const QString&) { return std::nullopt; }
std::optional<Json> to_dedup_dict(const QString&) { return std::nullopt; }
std::optional<QByteArray> read_decoder_config(const QString&) { return std::nullopt; }
std::optional<Json> _parse_avcc(const QByteArray&) { return std::nullopt; }

}  // namespace ovx::mp4
