#pragma once
// The combination day files as the history's readers take them, read once per
// process: every file is parsed when first asked for and then only its new
// lines (an append), or again whole when it was replaced or rewritten. The
// records are held compactly (clip stamps, folders and keys once each), and
// checked against the clips on disk at every read, as the readers must.
//
// Not thread-safe on its own: the history holds its lock around every use.

#include "common/stores.h"
#include "engine/mix_engine/stores/combo_history.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ovx::mix {

// One clip entry of a record as stored: its path, the stored size and time
// and how many members the entry had (1, 2, 3 or more).
struct ComboStamp {
    std::int32_t path = 0;
    std::uint8_t members = 1;
    std::uint8_t bad = 0;  // 1: the size is no whole number, 2: the time is not
    long long size = 0;
    long long mtime = 0;
    bool operator==(const ComboStamp&) const = default;
};

// One line of a day file that is (or fails like) a record.
struct ComboDayRec {
    enum Flags : std::uint8_t {
        kBadEntry = 1,    // an entry that is no non-empty list follows the entries read
        kNoList = 2,      // no usable clip list (missing, empty, or not a list)
        kNumberList = 4,  // an object whose clip list is a true-like number or true
    };
    std::uint32_t first = 0;  // into the file's ids
    std::uint16_t n = 0;      // entries read
    std::uint8_t list_form = 0;
    std::uint8_t flags = 0;
    std::int32_t d = -1, k = -1;  // interned texts; -1: empty
    std::uint32_t f_at = 0;        // the output name in the file's names
    std::uint32_t f_len = 0;
    bool has_r = false;
    long long r = 0;
};

struct ComboDayFile {
    QString path;
    QDate day;
    std::optional<DiskStamp> stamp;  // of the state read
    // The state the history's own appends since then left: only a file in it
    // is read from where the last read stopped; any other change is read whole.
    std::optional<DiskStamp> appended;
    qint64 consumed = 0;             // bytes through the last whole line taken in
    QByteArray tail;                 // the bytes just before `consumed`
    std::vector<ComboDayRec> recs;
    std::vector<std::uint32_t> ids;  // stamp ids, record after record
    QByteArray names;                // the records' output names, UTF-8
    long long bad = 0;               // whole lines that are no record
    bool unreadable = false;
    // What an unfinished last line added (taken again at the next refresh).
    std::size_t whole_recs = 0, whole_ids = 0;
    qsizetype whole_names = 0;
};

class ComboIndex {
public:
    using Stamp = ComboStamp;
    using Rec = ComboDayRec;
    using File = ComboDayFile;
    static constexpr std::uint8_t kBadEntry = Rec::kBadEntry;
    static constexpr std::uint8_t kNoList = Rec::kNoList;
    static constexpr std::uint8_t kNumberList = Rec::kNumberList;

    // Brings the index of `path` (the day file of `day`) up to what is on
    // disk and returns it; none when the file is gone.
    const File* refresh(const QString& path, const QDate& day);
    // Drops the files not in `keep`.
    void retain(const QList<QString>& keep);
    // The history appended to `path`, which was in state `before` and is in
    // state `after` now.
    void note_append(const QString& path, const std::optional<DiskStamp>& before,
                     const std::optional<DiskStamp>& after);

    const Stamp& stamp(std::uint32_t id) const { return stamps_[id]; }
    const QString& path(std::int32_t id) const { return paths_[std::size_t(id)]; }
    QString text(std::int32_t id) const { return id < 0 ? QString() : texts_[std::size_t(id)]; }
    std::size_t path_count() const { return paths_.size(); }
    static QString name_of(const File& f, const Rec& r)
    {
        return QString::fromUtf8(f.names.constData() + r.f_at, qsizetype(r.f_len));
    }

    // Parses one stripped line into `f` (a record appended, or none); false
    // when the line is not of a record's form (damaged).
    bool take_line(File& f, const char* p, qsizetype n);

    // How many lines went through the general parser (the rest were of the
    // writer's own form), for the benchmark.
    long long slow_lines() const { return slow_lines_; }
    // Bytes held by the index (records, stamps, names), roughly.
    std::size_t bytes_held() const;

private:
    bool take_fast(File& f, const char* p, const char* end);
    bool take_json(File& f, const Json& v);
    std::int32_t path_id(const QString& p);
    std::int32_t text_id(const QString& t);
    std::uint32_t stamp_id(const Stamp& s);
    void parse_from(File& f, int fd, qint64 from);

    std::map<QString, std::unique_ptr<File>> files_;
    std::vector<QString> paths_;
    QHash<QString, std::int32_t> path_ids_;
    std::vector<QString> texts_;
    QHash<QString, std::int32_t> text_ids_;
    std::vector<Stamp> stamps_;
    struct StampHash {
        std::size_t operator()(const Stamp& s) const noexcept;
    };
    std::unordered_map<Stamp, std::uint32_t, StampHash> stamp_ids_;
    long long slow_lines_ = 0;
};

}  // namespace ovx::mix
