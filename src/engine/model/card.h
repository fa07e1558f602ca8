#pragma once
// The card record (CardRecord): one card of the cards file, the map the card
// editor holds and the card store saves. Storage stays Json (the file keeps its
// key order); CardView reads the keys with their defaults, held here and
// nowhere else. The tracks are TrackRecords (track.h).

#include "common/values.h"

#include <QString>

#include <memory>

namespace ovx::model {

// A card's live record: one map shared by its side-list entry, its editor while
// one is built, and whoever else holds the card (the same map in both states
// of a card, so a change made through one is seen through the others).
using CardRecordPtr = std::shared_ptr<Json>;

namespace card_key {
inline constexpr const char* UID = "uid";
inline constexpr const char* PRODUCT = "product";
inline constexpr const char* COPY_INDEX = "copy_index";
inline constexpr const char* ENABLED = "enabled";
inline constexpr const char* OPERATOR = "operator";
inline constexpr const char* NAME_PREFIX = "name_prefix";
inline constexpr const char* COUNT = "count";
inline constexpr const char* DEDUP_MODE = "dedup_mode";
inline constexpr const char* COMPRESS = "compress";
inline constexpr const char* OUT_BITRATE = "out_bitrate";
inline constexpr const char* QING_BORDER_FILE = "qing_border_file";
inline constexpr const char* FOLDER_SUFFIX = "folder_suffix";
inline constexpr const char* SRC_DIR = "src_dir";
inline constexpr const char* OUT_DIR = "out_dir";
inline constexpr const char* OUT_DIR_MANUAL = "out_dir_manual";
inline constexpr const char* OUT_DIR_BY_GROUP = "out_dir_by_group";
inline constexpr const char* GROUPS = "groups";
inline constexpr const char* TAKE_BY_MODE = "take_by_mode";
inline constexpr const char* EXCLUDED = "excluded";
inline constexpr const char* PARAM_CACHE = "param_cache";
inline constexpr const char* TRACKS = "tracks";
}  // namespace card_key

namespace card_default {
inline constexpr bool ENABLED = true;
inline constexpr long long COUNT = 100;  // outputs per run (editor range 1 to 100000)
inline constexpr bool COMPRESS = false;
inline const QString OUT_BITRATE = QStringLiteral("small");
}  // namespace card_default

// Reads one card record; holds a reference, so it must not outlive it.
// Never throws: a value of the wrong kind reads as the key's default.
class CardView {
public:
    explicit CardView(const Json& rec) : rec_(rec) {}

    // Texts: the value when it is a text, else empty.
    QString uid() const { return str_or(rec_, card_key::UID); }
    QString product() const { return str_or(rec_, card_key::PRODUCT); }
    QString operator_name() const { return str_or(rec_, card_key::OPERATOR); }
    QString name_prefix() const { return str_or(rec_, card_key::NAME_PREFIX); }
    QString qing_border_file() const { return str_or(rec_, card_key::QING_BORDER_FILE); }
    QString folder_suffix() const { return str_or(rec_, card_key::FOLDER_SUFFIX); }
    QString src_dir() const { return str_or(rec_, card_key::SRC_DIR); }
    QString out_dir() const { return str_or(rec_, card_key::OUT_DIR); }

    bool enabled() const { return bool_or(rec_, card_key::ENABLED, card_default::ENABLED); }
    bool compress() const { return bool_or(rec_, card_key::COMPRESS, card_default::COMPRESS); }
    // Outputs per run; the default for a missing or unreadable value.
    long long count() const;
    // The mode key: "direct", "final" or "qing" for the stored values; a
    // missing or empty mode is "direct", retired names read as their heirs.
    QString dedup_mode() const;
    // "small", "src" or a rate in kbit/s, as text; "small" when unset.
    QString out_bitrate() const;

    // The card's tracks (TrackRecords); an empty list when there is none.
    const Json& tracks() const;
    // The card's signature cache; null when it has none.
    const Json& param_cache() const { return member(rec_, card_key::PARAM_CACHE); }

    const Json& record() const { return rec_; }

private:
    const Json& rec_;
};

}  // namespace ovx::model
