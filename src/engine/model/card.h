#pragma once
// The card record (CardRecord): one card of the cards file, the map the card
// editor holds and the card store saves. Storage stays Json (the file keeps its
// key order); CardView reads the keys with their defaults and CardEdit writes
// them, both here and nowhere else: no other file names a card's key. The
// tracks are TrackRecords (track.h).

#include "common/values.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string_view>

namespace ovx {

// The two text rules the cards' readers name (with the reader vocabulary of
// common/values.h):
// the text of a stored value: none (null) is empty, a text is itself, any
// other value its printed form (str_of);
QString value_text(const Json& v);
// the same, but empty for every false-like value (none, false, 0, "", [] and
// {}): the form a stored text that may be unset is read in.
QString value_text_or_empty(const Json& v);

}  // namespace ovx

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
// What the card's last run learned that its combinations cannot show (every
// combination made, every output under the rate floor): session/cards/estimate_rules.h.
inline constexpr const char* RUN_VERDICT = "run_verdict";
inline constexpr const char* TRACKS = "tracks";
inline constexpr const char* USE_FILL = "use_fill";
// Keys of the editor's own layout that no saved record carries.
inline constexpr const char* COLLAPSED = "collapsed";
inline constexpr const char* ARRANGE = "arrange";
}  // namespace card_key

namespace card_default {
inline constexpr bool ENABLED = true;
inline constexpr long long COUNT = 100;  // outputs per run
inline constexpr long long COUNT_MIN = 1;       // the editor's range of a count,
inline constexpr long long COUNT_MAX = 100000;  // which a run holds to as well
inline constexpr bool COMPRESS = false;
inline const QString OUT_BITRATE = QStringLiteral("small");
}  // namespace card_default

// Reads one card record; holds a reference, so it must not outlive it.
// The typed readers never throw: a value of the wrong kind reads as the key's
// default. The `..._value()` readers give the value as stored (null when the
// key is absent) to a reader that names its own rule from common/values.h
// (text_or_none, text_or_empty, json_truthy, …).
class CardView {
public:
    explicit CardView(const Json& rec) : rec_(rec) {}

    // ---- texts: the value when it is a text, else empty ----
    QString uid() const { return str_or(rec_, card_key::UID); }
    QString product() const { return str_or(rec_, card_key::PRODUCT); }
    // The product when it is a text, else `fallback`.
    QString product_or(const QString& fallback) const { return str_or(rec_, card_key::PRODUCT, fallback); }
    // The product's text form (value_text), else `fallback` when the card has
    // none (missing or null): the name in the run's log lines.
    QString product_text_or(const QString& fallback) const
    {
        return product_value().is_null() ? fallback : value_text(product_value());
    }
    QString operator_name() const { return str_or(rec_, card_key::OPERATOR); }
    QString name_prefix() const { return str_or(rec_, card_key::NAME_PREFIX); }
    QString qing_border_file() const { return str_or(rec_, card_key::QING_BORDER_FILE); }
    QString folder_suffix() const { return str_or(rec_, card_key::FOLDER_SUFFIX); }
    QString src_dir() const { return str_or(rec_, card_key::SRC_DIR); }
    QString out_dir() const { return str_or(rec_, card_key::OUT_DIR); }

    // ---- switches ----
    bool enabled() const { return bool_or(rec_, card_key::ENABLED, card_default::ENABLED); }
    bool compress() const { return bool_or(rec_, card_key::COMPRESS, card_default::COMPRESS); }
    // The operator chose the output folder (a source change leaves it alone).
    bool out_dir_manual() const { return json_truthy(out_dir_manual_value()); }

    // ---- the count of outputs ----
    // Two places read it on purpose by different rules. What the editor
    // shows and lets the operator change forgives: a missing or unreadable
    // count shows as the default and any count is held to the editor's range
    // (shown_count). A run must not guess how many videos to make: the
    // launch and the checks before it require a whole number and refuse the
    // card otherwise (required_count, and the batch's run_count, which holds
    // a readable count to the range). The other readers take a count as it
    // reads, with a plain default.
    //
    // Outputs per run; the default for a missing or unreadable value.
    long long count() const;
    // A missing or unreadable count as 0: the target of an estimate and of
    // the failure lines.
    long long count_or_zero() const { return int_of(count_value()).value_or(0); }
    // The editor's header: the default when missing or unreadable, held to
    // COUNT_MIN..COUNT_MAX.
    long long shown_count() const;
    // The launch: a whole number, or ValueError (also when it is missing).
    long long required_count() const;
    // The plans' dry check: a false-like count is 0, any other must be a
    // whole number (ValueError).
    long long required_count_or_zero() const { return require_int_or0(count_value(), card_key::COUNT); }
    // A batch's working copy: missing 100; a number or a text spelling a
    // whole number (any size) held to COUNT_MIN..COUNT_MAX, reals cut;
    // anything else ValueError with the message the run's log shows.
    long long run_count() const;

    // ---- the mode ----
    // The mode key: "direct", "final" or "qing" for the stored values; a
    // missing or empty mode is "direct", retired names read as their heirs.
    QString dedup_mode() const;
    // The mode as stored, for the rule of stored mode names: none when the
    // key is missing or null, else its text form.
    std::optional<QString> stored_mode() const;
    // The stored mode when it is a text, else empty (the key of its
    // effect-parameter set).
    QString mode_text() const { return str_or(rec_, card_key::DEDUP_MODE); }
    // Whether the stored mode is exactly `mode` (a text equal to it).
    bool mode_is(const char* mode) const { return dedup_mode_value() == Json(mode); }

    // "small", "src" or a rate in kbit/s, as text; "small" when unset.
    QString out_bitrate() const;

    // ---- copies and groups ----
    // The copy number of a copied card (2 and up); none when unreadable.
    std::optional<long long> copy_index() const { return int_of(copy_index_value()); }
    // The card's folder for a group: the stored value (null when it has none).
    const Json& out_dir_for_group(const QString& group) const;

    // The card's tracks (TrackRecords); an empty list when there is none.
    const Json& tracks() const;
    // The card's signature cache; null when it has none.
    const Json& param_cache() const { return member(rec_, card_key::PARAM_CACHE); }

    // What the launch requires of a card: the value, or ValueError ("card has
    // no 'tracks'") when the key is missing; the tracks must be a list.
    const Json& required_value(const char* key) const;
    const Json& required_tracks_value() const;
    const Json& required_mode_value() const { return required_value(card_key::DEDUP_MODE); }

    // ---- values as stored ----
    bool has_product() const { return has(card_key::PRODUCT); }
    bool has_count() const { return has(card_key::COUNT); }
    bool has_dedup_mode() const { return has(card_key::DEDUP_MODE); }
    bool has_src_dir() const { return has(card_key::SRC_DIR); }
    bool has_tracks() const { return has(card_key::TRACKS); }
    bool has_out_dir_by_group() const { return has(card_key::OUT_DIR_BY_GROUP); }
    const Json& uid_value() const { return member(rec_, card_key::UID); }
    const Json& product_value() const { return member(rec_, card_key::PRODUCT); }
    const Json& copy_index_value() const { return member(rec_, card_key::COPY_INDEX); }
    const Json& enabled_value() const { return member(rec_, card_key::ENABLED); }
    const Json& operator_value() const { return member(rec_, card_key::OPERATOR); }
    const Json& name_prefix_value() const { return member(rec_, card_key::NAME_PREFIX); }
    const Json& count_value() const { return member(rec_, card_key::COUNT); }
    const Json& dedup_mode_value() const { return member(rec_, card_key::DEDUP_MODE); }
    const Json& compress_value() const { return member(rec_, card_key::COMPRESS); }
    const Json& out_bitrate_value() const { return member(rec_, card_key::OUT_BITRATE); }
    const Json& qing_border_file_value() const { return member(rec_, card_key::QING_BORDER_FILE); }
    const Json& folder_suffix_value() const { return member(rec_, card_key::FOLDER_SUFFIX); }
    const Json& src_dir_value() const { return member(rec_, card_key::SRC_DIR); }
    const Json& out_dir_value() const { return member(rec_, card_key::OUT_DIR); }
    const Json& out_dir_manual_value() const { return member(rec_, card_key::OUT_DIR_MANUAL); }
    const Json& out_dir_by_group_value() const { return member(rec_, card_key::OUT_DIR_BY_GROUP); }
    const Json& groups_value() const { return member(rec_, card_key::GROUPS); }
    const Json& take_by_mode_value() const { return member(rec_, card_key::TAKE_BY_MODE); }
    const Json& excluded_value() const { return member(rec_, card_key::EXCLUDED); }
    const Json& run_verdict_value() const { return member(rec_, card_key::RUN_VERDICT); }
    const Json& tracks_value() const { return member(rec_, card_key::TRACKS); }
    const Json& use_fill_value() const { return member(rec_, card_key::USE_FILL); }

    const Json& record() const { return rec_; }

    // Whether a key of the record is one of the per-position signature cache,
    // which the cards file does not carry (the card store keeps it apart).
    static bool is_cache_key(std::string_view key) { return key == card_key::PARAM_CACHE; }
    static bool is_tracks_key(std::string_view key) { return key == card_key::TRACKS; }
    static bool is_mode_key(std::string_view key) { return key == card_key::DEDUP_MODE; }
    static bool is_groups_key(std::string_view key) { return key == card_key::GROUPS; }
    static bool is_enabled_key(std::string_view key) { return key == card_key::ENABLED; }

private:
    bool has(const char* key) const { return rec_.is_object() && rec_.contains(key); }
    const Json& rec_;
};

// Writes one card record; holds a reference, so it must not outlive it. The
// record must be a map. Each setter writes its key; the stored form of a
// value is the one the cards file has always had.
class CardEdit {
public:
    explicit CardEdit(Json& rec) : rec_(rec) {}

    void set_uid(const QString& uid) { rec_[card_key::UID] = u8(uid); }
    void set_product(const QString& product) { rec_[card_key::PRODUCT] = u8(product); }
    void set_copy_index(long long n) { rec_[card_key::COPY_INDEX] = n; }
    void set_enabled(bool on) { rec_[card_key::ENABLED] = on; }
    void set_operator_name(const QString& name) { rec_[card_key::OPERATOR] = u8(name); }
    void set_name_prefix(const QString& prefix) { rec_[card_key::NAME_PREFIX] = u8(prefix); }
    void set_count(long long n) { rec_[card_key::COUNT] = n; }
    void set_count(const Json& n) { rec_[card_key::COUNT] = n; }
    void set_dedup_mode(const QString& mode) { rec_[card_key::DEDUP_MODE] = u8(mode); }
    void set_compress(bool on) { rec_[card_key::COMPRESS] = on; }
    void set_out_bitrate(const QString& rate) { rec_[card_key::OUT_BITRATE] = u8(rate); }
    void set_qing_border_file(const QString& path) { rec_[card_key::QING_BORDER_FILE] = u8(path); }
    void set_folder_suffix(const QString& suffix) { rec_[card_key::FOLDER_SUFFIX] = u8(suffix); }
    void set_src_dir(const QString& dir) { rec_[card_key::SRC_DIR] = u8(dir); }
    void set_out_dir(const QString& dir) { rec_[card_key::OUT_DIR] = u8(dir); }
    void set_out_dir_manual(bool manual) { rec_[card_key::OUT_DIR_MANUAL] = manual; }
    // The card's folder for a group (the map made when the record has none).
    void set_out_dir_for_group(const QString& group, const QString& dir);
    // The card's folders by group, to change in place (null when it has none).
    Json& out_dirs_by_group() { return rec_[card_key::OUT_DIR_BY_GROUP]; }
    void set_groups(Json names) { rec_[card_key::GROUPS] = std::move(names); }
    // The takes of one mode's tracks (the map made when the record has none).
    void set_takes_for_mode(const QString& mode, Json takes);
    // Every mode's takes, to change in place (made a map when it is none).
    Json& takes_by_mode();
    void set_excluded(Json excluded) { rec_[card_key::EXCLUDED] = std::move(excluded); }
    void set_run_verdict(Json verdict) { rec_[card_key::RUN_VERDICT] = std::move(verdict); }
    // True when the record had one.
    bool drop_run_verdict() { return rec_.is_object() && rec_.erase(card_key::RUN_VERDICT) > 0; }
    // The signature cache, made an empty map when it is none.
    Json& param_cache();
    // The signature cache as stored (null put in when it is absent), for a
    // writer with a rule of its own.
    Json& stored_param_cache() { return rec_[card_key::PARAM_CACHE]; }
    void set_param_cache(Json cache) { rec_[card_key::PARAM_CACHE] = std::move(cache); }
    // The tracks, to change in place (null when the record has none).
    Json& tracks() { return rec_[card_key::TRACKS]; }
    void set_tracks(Json tracks) { rec_[card_key::TRACKS] = std::move(tracks); }
    // A record whose tracks are null loses the key (it never stores a null).
    void drop_null_tracks();

    // A key the record lacks takes its default (an editor control that is
    // not there keeps the record's value, or the default).
    void keep_enabled() { keep(card_key::ENABLED, card_default::ENABLED); }
    void keep_operator_name() { keep(card_key::OPERATOR, ""); }
    void keep_name_prefix() { keep(card_key::NAME_PREFIX, ""); }
    void keep_count() { keep(card_key::COUNT, card_default::COUNT); }
    void keep_compress() { keep(card_key::COMPRESS, card_default::COMPRESS); }
    void keep_out_bitrate() { keep(card_key::OUT_BITRATE, u8(card_default::OUT_BITRATE)); }
    // The ad-review picture and the folder suffix are stored as "" rather
    // than any other false-like value.
    void blank_unset_texts();

private:
    void keep(const char* key, Json fallback)
    {
        if (!rec_.contains(key))
            rec_[key] = std::move(fallback);
    }
    Json& rec_;
};

}  // namespace ovx::model
