#include "engine/mix_engine/stores/combo_takeover.h"

#include "common/stores.h"
#include "engine/mix_engine/mix_values.h"
#include "platform/outside_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <mutex>

namespace ovx::mix {

namespace {

const QString kWhere = QStringLiteral("combo_history");

QByteArray digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The record lines of `bytes` from `from` up to `to`, without the blanks
// around them; lines that are no record are left where they are.
QByteArrayList record_lines(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    QByteArrayList out;
    for (const QByteArray& raw : bytes.mid(from, to - from).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const std::optional<Json> v = json_parse(line);
        if (v && _combo_record_form(*v))
            out << line;
    }
    return out;
}

// What the note says was taken of one file over there: the bytes from its
// start, when they are still what they were.
qsizetype taken_before(const Json& entry, const QByteArray& bytes)
{
    const Json& n = member(entry, "bytes");
    const Json& h = member(entry, "sha256");
    if (!n.is_number_integer() || !h.is_string())
        return 0;
    const long long len = n.get<long long>();
    if (len <= 0 || len > bytes.size())
        return 0;
    return digest(bytes.left(qsizetype(len))) == QByteArray::fromStdString(h.get<std::string>()) ? qsizetype(len) : 0;
}

// Writes `lines` that the day file at `path` lacks behind what it holds, in
// one save. How many went in; -1 (and `why`) when the file could not be read
// or replaced.
long long add_lines(const QString& path, const QByteArrayList& lines, QString* why)
{
    StoredFile& sf = stored_file(path, kWhere);
    QByteArray held;
    QSet<QByteArray> have;
    const StoredLoad got = sf.load_lines([&](const QByteArray& bytes, QByteArrayList* bad) {
        held = bytes;
        for (const QByteArray& raw : bytes.split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.isEmpty())
                continue;
            const std::optional<Json> v = json_parse(line);
            if (v && _combo_record_form(*v))
                have.insert(line);
            else
                bad->append(line);
        }
        return bad->isEmpty() ? Taken::all : Taken::part;
    });
    if (got.unreadable()) {
        *why = unreadable_why(path);
        return -1;
    }
    QByteArray next = held;
    long long added = 0;
    for (const QByteArray& line : lines) {
        if (have.contains(line))
            continue;
        have.insert(line);
        if (!next.isEmpty() && !next.endsWith('\n'))
            next += '\n';  // a line cut by a crash stays a line of its own
        next += line + '\n';
        ++added;
    }
    if (added == 0)
        return 0;
    const StoredFile::Saved saved = sf.save(next, why);
    if (saved == StoredFile::Saved::refused || saved == StoredFile::Saved::failed)
        return -1;
    return added;
}

}  // namespace

QString combos_taken_file(const ComboHistory& here)
{
    return QDir(here.folder()).filePath(QLatin1String(store_name::COMBOS_TAKEN));
}

ComboTakeOver take_over_combos(ComboHistory& here, const QString& other_folder)
{
    ComboTakeOver out;
    const QString there_dir = QFileInfo(other_folder).canonicalFilePath();
    if (there_dir.isEmpty() || there_dir == QFileInfo(here.folder()).canonicalFilePath())
        return out;
    ComboHistory there(there_dir, here.clock());
    // Outputs a start killed there published without their record.
    RecordTrouble lost;
    if (!there.recover_publications(&lost))
        out.trouble << QStringLiteral("%1（%2）").arg(lost.path, record_trouble_why(lost));
    const QStringList files = there.day_files();
    if (files.isEmpty())
        return out;

    const QString note_path = combos_taken_file(here);
    StoredFile& note_file = stored_file(note_path, kWhere);
    Json note = Json::object();
    const StoredLoad got = note_file.load([&](const QByteArray& bytes) {
        const std::optional<Json> v = json_parse(bytes);
        if (!v || !v->is_object())
            return Taken::none;
        note = *v;
        return Taken::all;
    });
    if (got.unreadable()) {
        // Without it a record removed here since could come back.
        out.trouble << QStringLiteral("%1（%2）").arg(note_path, unreadable_why(note_path));
        return out;
    }
    const Json before = note;
    const std::string key = u8(there_dir);
    Json kept = Json::object();  // the note of the files still there
    const Json& taken = member(note, key.c_str());

    std::lock_guard wl(here.write_lock());
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        const std::optional<QDate> day = combo_file_day(name);
        const std::string nkey = u8(name);
        const Json& entry = taken.is_object() ? member(taken, nkey.c_str()) : Json();
        if (entry.is_object())
            kept[nkey] = entry;
        if (!day)
            continue;
        if (const Json& n = member(entry, "bytes"); n.is_number_integer()) {
            const std::optional<DiskStamp> st = disk_stamp(path);
            if (st && st->size == n.get<long long>())
                continue;  // nothing new since it was taken
        }
        const platform::OutsideRead read = platform::read_outside(path);
        if (!read.ok()) {
            out.trouble << QStringLiteral("%1（%2）").arg(path, read.why());
            continue;
        }
        const QByteArray& bytes = read.bytes;
        const qsizetype from = taken_before(entry, bytes);
        const qsizetype whole = bytes.lastIndexOf('\n') + 1;  // a last line still being written waits
        if (whole <= from)
            continue;
        const QByteArrayList lines = record_lines(bytes, from, whole);
        if (!lines.isEmpty()) {
            QString why;
            const long long added = add_lines(here.day_path(*day), lines, &why);
            if (added < 0) {
                out.trouble << QStringLiteral("%1（%2）").arg(here.day_path(*day), why);
                continue;
            }
            out.taken += added;
        }
        kept[nkey] = Json{{"bytes", (long long)whole}, {"sha256", digest(bytes.left(whole)).toStdString()}};
    }
    if (kept.empty())
        note.erase(key);
    else
        note[key] = kept;
    if (note != before) {
        QString why;
        const StoredFile::Saved saved = note_file.save(json_dump_bytes(note, JsonStyle::pretty(1)), &why);
        if (saved == StoredFile::Saved::refused || saved == StoredFile::Saved::failed)
            out.trouble << QStringLiteral("%1（%2）").arg(note_path, why);
    }
    return out;
}

}  // namespace ovx::mix
