// Readers of the combination history and the fold of the legacy file.
#include "common/atomic_file.h"
#include "common/stores.h"
#include "common/ui_log.h"
#include "common/threads.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/combo_history.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace ovx::mix {

namespace {

// Records of one combination, folder and round are one record to the readers.
struct DupKey {
    Combo c;
    QString d;
    std::optional<long long> r;
    bool operator==(const DupKey&) const = default;
};

size_t qHash(const DupKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.c, k.d, k.r.has_value(), k.r.value_or(0));
}

// Calls fn(line) for every non-blank line of a day file, blanks stripped.
// False when the file cannot be opened. `whole`, when given, is told whether
// the line ended with a line break (the last one may still be written).
template <class F>
bool for_each_line(const QString& path, F&& fn)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    while (!f.atEnd()) {
        const QByteArray raw = f.readLine();
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty())
            fn(line, raw.endsWith('\n'));
    }
    return true;
}

}  // namespace

bool _combo_record_form(const Json& v)
{
    const Json& c = v.is_object() ? member(v, "c") : v;
    if (!c.is_array() || c.empty())
        return false;
    for (const Json& e : c)
        if (!e.is_array() || e.empty() || !(e[0].is_string() || e[0].is_number()))
            return false;
    return true;
}

void ComboHistory::note_day_file(const QString& path, long long bad_lines, bool unreadable) const
{
    if (bad_lines == 0 && !unreadable)
        return;
    const std::optional<DiskStamp> st = disk_stamp(path);
    {
        std::lock_guard lk(noted_mu_);
        auto& seen = noted_[path];
        if (st && seen == st)
            return;  // told already
        seen = st;
    }
    warn_log(QStringLiteral("combo_history"),
             unreadable ? QStringLiteral("组合记录文件读不了，保持原样：%1").arg(path)
                        : QStringLiteral("组合记录文件有 %1 行读不了（已跳过，保留原样）：%2").arg(bad_lines).arg(path));
}

std::optional<ComboRecord> _norm_combo_record(const Json& obj, StatCache& cache)
{
    const Json* entries = nullptr;
    const Json* meta = nullptr;
    if (obj.is_object()) {
        entries = &member(obj, "c");
        meta = &obj;
    } else if (obj.is_array()) {
        entries = &obj;
    } else {
        return std::nullopt;
    }
    if (!entries->is_array() || entries->empty())
        return std::nullopt;

    ComboRecord rec;
    rec.c.reserve(qsizetype(entries->size()));
    for (const Json& e : *entries) {
        if (!e.is_array() || e.empty())
            return std::nullopt;
        const QString path = str_of(e[0]);
        const std::optional<StatPair> st = _st_of(path, cache);
        if (!st)
            return std::nullopt;
        const long long size = e.size() > 1 ? require_int(e[1], "stored size") : 0;
        const long long mtime = e.size() > 2 ? require_int(e[2], "stored time") : 0;
        if (size != 0 && size != st->size)
            return std::nullopt;
        if (mtime != 0 && mtime != st->mtime_s)
            return std::nullopt;
        rec.c << path;
    }
    if (meta) {
        if (const Json& r = member(*meta, "r"); !r.is_null())
            rec.r = int_of(r);
        rec.d = text_or_empty(member(*meta, "d"));
        rec.f = text_or_empty(member(*meta, "f"));
        rec.k = text_or_empty(member(*meta, "k"));
    }
    return rec;
}

std::vector<ComboRecord> ComboHistory::load_combo_records() const
{
    std::vector<ComboRecord> out;
    StatCache cache;
    QSet<DupKey> seen;
    auto add = [&](const Json& obj) {
        std::optional<ComboRecord> rec = _norm_combo_record(obj, cache);
        if (!rec)
            return;
        DupKey key{rec->c, rec->d, rec->r};
        if (seen.contains(key))
            return;
        seen.insert(std::move(key));
        out.push_back(std::move(*rec));
    };

    // The legacy file, while it is still there: a failure ends its reading
    // where it happens, keeping what came before.
    if (QFileInfo::exists(combo_file())) {
        if (auto bytes = read_file(combo_file())) {
            if (auto doc = json_parse(*bytes); doc && doc->is_array()) {
                quietly([&] {
                    for (const Json& el : *doc)
                        add(el);
                });
            }
        }
    }

    for (const QString& path : day_files()) {
        long long bad = 0;
        const bool opened = for_each_line(path, [&](const QByteArray& line, bool whole) {
            const std::optional<Json> v = json_parse(line);
            if ((!v || !_combo_record_form(*v)) && whole)
                ++bad;  // damaged; an unfinished last line may still be being written
            if (v)
                quietly([&] { add(*v); });  // a stamp that is no number: this line only
        });
        note_day_file(path, bad, !opened);
    }
    return out;
}

ComboSet ComboHistory::load_combos()
{
    const QString legacy = combo_file();
    if (QFileInfo::exists(legacy)) {
        [&] {
            const std::optional<QByteArray> bytes = read_file(legacy);
            if (!bytes)
                return;
            const std::optional<Json> doc = json_parse(*bytes);
            if (!doc)
                return;
            std::vector<PendingCombo> kept;
            if (doc->is_array()) {
                for (const Json& el : *doc) {
                    if (!json_truthy(el) || !el.is_array())
                        continue;
                    Combo seq;
                    for (const Json& x : el)
                        seq << str_of(x);
                    bool all_there = true;
                    for (const QString& p : seq) {
                        StatCache fresh;
                        if (!_st_of(p, fresh)) {
                            all_there = false;
                            break;
                        }
                    }
                    if (all_there)
                        kept.push_back(PendingCombo{seq, {}, {}, {}, std::nullopt});
                }
            }
            // Moved aside first, so that its combinations are appended once: a
            // file that stayed in place after an append would be appended again.
            const QString aside = legacy + QStringLiteral(".migrating");
            if (std::rename(QFile::encodeName(legacy).constData(), QFile::encodeName(aside).constData()) != 0)
                return;
            if (!kept.empty() && !write_combos_disk(kept)) {
                // The append failed: the legacy file goes back for the next call.
                std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(legacy).constData());
                return;
            }
            QFile::remove(aside);
        }();
    }
    ComboSet out;
    for (const ComboRecord& r : load_combo_records())
        out.insert(r.c);
    return out;
}

long long ComboHistory::today_combo_count(const std::optional<QSet<QString>>& card_clips, long long total_k) const
{
    const QString path = day_path();
    if (!QFileInfo(path).isFile())
        return 0;
    long long count = 0;
    StatCache cache;
    try {
        const bool opened = for_each_line(path, [&](const QByteArray& line, bool) {
            const std::optional<Json> v = json_parse(line);
            if (!v || !v->is_object())
                return;
            const Json& entries = member(*v, "c");
            if (!json_truthy(entries))
                return;
            if (entries.is_number() || entries.is_boolean())
                throw ValueError("a record's clip list is a number");
            QSet<QString> paths;
            long long n_entries = 0;
            // A text or a map as the clip list holds no stamp: its first entry fails.
            if (!entries.is_array())
                return;
            for (const Json& e : entries) {
                if (!e.is_array() || e.empty())
                    return;
                const QString p = str_of(e[0]);
                const std::optional<StatPair> st = _st_of(p, cache);
                if (!st)
                    return;
                if (e.size() > 2) {
                    const long long size = require_int(e[1], "stored size");
                    const long long mtime = require_int(e[2], "stored time");
                    if (!(size == 0 && mtime == 0) && (st->size != size || st->mtime_s != mtime))
                        return;
                }
                paths.insert(p);
                ++n_entries;
            }
            if (total_k != 0 && n_entries != total_k)
                return;
            if (card_clips) {
                if (paths.isEmpty())
                    return;
                for (const QString& p : paths)
                    if (!card_clips->contains(p))
                        return;
            }
            ++count;
        });
        if (!opened)
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    return count;
}

}  // namespace ovx::mix
