// Digest and reference-frame count of a clip's decoder configuration record.
#include "config/probe_sem.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mp4_probe/mp4_probe.h"

#include <QCryptographicHash>

namespace ovx::dedup {

namespace {

// A payload shorter than this is not taken as a configuration record.
constexpr qsizetype kMinPayload = 6;

}  // namespace

std::optional<int> _sps_refs_from_avcc(const QByteArray& payload)
{
    try {
        const auto sps = mp4::_parse_avcc(payload);
        if (!sps || !sps->is_object())
            return std::nullopt;
        auto it = sps->find("refs");
        if (it == sps->end() || !it->is_number_integer())
            return std::nullopt;
        return int(it->get<long long>());
    } catch (...) {
        return std::nullopt;
    }
}

// The record comes from the first video sample entry, reached through the box
// structure; a byte search for "avcC" in the raw file could match inside the
// media data and digest garbage.
std::pair<QString, std::optional<int>> avcc_hash_and_refs(const QString& path)
{
    try {
        const auto st = file_stamp(path);
        if (!st || !st->regular)
            return {QString(), std::nullopt};
        std::optional<QByteArray> payload;
        {
            ProbeSlot slot;  // the reader may load a large moov
            payload = mp4::read_decoder_config(path);
        }
        if (!payload || payload->size() < kMinPayload)
            return {QString(), std::nullopt};
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(*payload, QCryptographicHash::Md5).toHex().left(16));
        return {digest, _sps_refs_from_avcc(*payload)};
    } catch (...) {
        return {QString(), std::nullopt};
    }
}

QString avcc_hash(const QString& path)
{
    return avcc_hash_and_refs(path).first;
}

}  // namespace ovx::dedup
