// Maintenance of the combination day files: drop the records of given clips,
// delete every day file, rewrite today's file. Each holds the writer's lock, so
// a batch appended meanwhile is neither lost in a rewrite nor written into a
// file that is being replaced.
#include "common/atomic_file.h"
#include "common/stores.h"
#include "common/threads.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/combo_history.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace ovx::mix {

long long ComboHistory::clear_combos(const std::optional<QSet<QString>>& paths)
{
    if (!paths)
        return clear_all_combos();
    std::lock_guard wl(write_mu_);
    long long removed = 0;
    for (const QString& path : day_files()) {
        // A file that cannot be handled is left as it was; the others still are.
        quietly([&] {
            StoredFile& sf = stored_file(path, QStringLiteral("combo_history"));
            QByteArray keep;
            long long gone = 0;
            // Read by the stores' rule: a file with lines that do not read is
            // copied aside before it is replaced, and one that cannot be read,
            // or copied, is not replaced at all.
            const StoredLoad got = sf.load_lines([&](const QByteArray& bytes, QByteArrayList* bad) {
                qsizetype at = 0;
                while (at < bytes.size()) {
                    qsizetype nl = bytes.indexOf('\n', at);
                    const qsizetype end = nl < 0 ? bytes.size() : nl + 1;
                    const QByteArray raw = bytes.mid(at, end - at);  // the line as it stands, its break included
                    at = end;
                    const QByteArray line = raw.trimmed();
                    if (line.isEmpty())
                        continue;
                    const std::optional<Json> v = json_parse(line);
                    if (!v || !_combo_record_form(*v)) {
                        // Not ours to judge: a damaged line may still be mended by hand.
                        bad->append(line);
                        keep += raw;
                        continue;
                    }
                    bool hit = false;
                    for (const Json& e : v->is_object() ? member(*v, "c") : *v) {
                        if (paths->contains(str_of(e[0]))) {
                            hit = true;
                            break;
                        }
                    }
                    if (hit) {
                        ++gone;
                        continue;
                    }
                    keep += raw;
                }
                return bad->isEmpty() ? Taken::all : Taken::part;
            });
            if (got.unreadable() || got.kind == StoredLoad::Kind::missing)
                return;
            removed += gone;
            sf.save(keep);  // a file that cannot be replaced stays as it was
        });
    }
    return removed;
}

long long ComboHistory::clear_all_combos()
{
    std::lock_guard wl(write_mu_);
    long long n = 0;
    QDir dir(folder_);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name.startsWith(COMBO_PREFIX) && name.endsWith(QStringLiteral(".jsonl")) &&
            QFile::remove(dir.filePath(name)))
            ++n;
    }
    return n;
}

void ComboHistory::atomic_write_combos(const Json& data)
{
    std::lock_guard wl(write_mu_);
    QByteArray out;
    if (data.is_array()) {
        for (const Json& combo : data) {
            if (!combo.is_array())
                throw std::runtime_error("a combination is not a list of entries");
            Json entries = Json::array();
            for (const Json& e : combo) {
                if (!e.is_array())
                    throw std::runtime_error("a combination entry is not a list");
                entries.push_back(e);
            }
            out += json_dump_bytes(Json{{"c", std::move(entries)}}, JsonStyle::spaced());
            out += '\n';
        }
    } else if (json_truthy(data)) {
        throw std::runtime_error("the combinations are not a list");
    }
    QString err;
    if (!atomic_write(day_path(), out, &err))
        throw std::runtime_error(err.toStdString());
}

}  // namespace ovx::mix
