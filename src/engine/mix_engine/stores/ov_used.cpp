#include "engine/mix_engine/stores/ov_used.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/threads.h"
#include "engine/mix_engine/mix_values.h"
#include "platform/outside_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::mix {

namespace {

// One stored entry as a record; none when its count or time is no number.
std::optional<Json> as_record(const Json& v)
{
    const Json& n = v.is_object() ? member(v, "n") : v;
    const Json& t = v.is_object() ? member(v, "t") : Json();
    long long count = 0;
    if (json_truthy(n)) {
        const std::optional<long long> c = int_of(n);
        if (!c)
            return std::nullopt;
        count = *c;
    }
    double when = 0.0;
    if (json_truthy(t)) {
        const std::optional<double> w = float_of(t);
        if (!w)
            return std::nullopt;
        when = *w;
    }
    return Json{{"n", count}, {"t", when}};
}

// The counts of a day the clock has not reached yet (a clock set back further
// than LATER_DAY_GRACE days) wait beside the file for their day.
QString kept_path(const QString& file, const QString& day)
{
    return QFileInfo(file).absolutePath() + QLatin1Char('/') + QLatin1String(store_name::OV_USED_KEPT_PREFIX) + day + QStringLiteral(".json");
}

void drop_past_kept(const QString& file, const QString& day)
{
    const QDir dir(QFileInfo(file).absolutePath());
    const QString prefix = QString::fromLatin1(store_name::OV_USED_KEPT_PREFIX);
    for (const QString& name : dir.entryList({prefix + QStringLiteral("*.json")}, QDir::Files | QDir::Hidden)) {
        const QString middle = name.mid(prefix.size(), name.size() - prefix.size() - 5);
        const QDate d = QDate::fromString(middle, Qt::ISODate);
        if (d.isValid() && d.toString(Qt::ISODate) == middle && middle < day)
            QFile::remove(dir.filePath(name));
    }
}

}  // namespace

OvUsedStore::OvUsedStore(QString file, WallClock clock)
    : file_(std::move(file)), clock_(clock ? std::move(clock) : WallClock(wall_now)),
      stored_(file_, QStringLiteral("ov_used"),
              [c = clock_] { return QDateTime::fromMSecsSinceEpoch(qint64(c() * 1000.0)); })
{
}

OverlayUseMap OvUsedStore::load()
{
    const QString day = local_day(clock_()).toString(Qt::ISODate);
    std::optional<Key> key;
    struct stat st {};
    if (::stat(QFile::encodeName(file_).constData(), &st) == 0)
        key = Key{qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size), day};
    {
        std::lock_guard lk(mu_);
        if (key && key_ && *key == *key_)
            return val_;
    }
    Json out = Json::object();
    bool of_today = false;
    bool from_kept = false;  // today's counts came from their kept copy, not from the file
    QString later;  // the file's day when it is after today
    const auto take_counts = [&out](const Json& doc) {
        Taken taken = Taken::all;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.key() == "_date")
                continue;
            if (auto rec = as_record(it.value()))
                out[it.key()] = std::move(*rec);
            else
                taken = Taken::part;  // a count that is no number
        }
        return taken;
    };
    const StoredLoad got = stored_.load([&](const QByteArray& bytes) {
        const std::optional<Json> doc = json_parse(bytes);
        if (!doc || !doc->is_object())
            return Taken::none;
        const QString stored = text_or_empty(member(*doc, "_date"));
        if (stored != day) {
            // A day just after today is today too (the clock was set back).
            const QDate s = QDate::fromString(stored, Qt::ISODate), t = QDate::fromString(day, Qt::ISODate);
            if (!(s.isValid() && s > t && t.daysTo(s) <= LATER_DAY_GRACE)) {
                // Another day's counts: today starts from nothing. A later
                // day's wait for it, as the clock's day is saved over them.
                if (s.isValid() && s > t && s.toString(Qt::ISODate) == stored)
                    quietly([&] {
                        const QString kept = kept_path(file_, stored);
                        if (read_file(kept) != std::optional<QByteArray>(bytes))
                            atomic_write(kept, bytes);
                    });
                return Taken::all;
            }
            later = stored;
        }
        of_today = true;
        return take_counts(*doc);
    });
    if (got.kind != StoredLoad::Kind::ok && !got.partly)
        out = Json::object();
    if (!of_today && (got.kind == StoredLoad::Kind::ok || got.kind == StoredLoad::Kind::missing)) {
        // Today's counts kept aside while the clock read an earlier day.
        const platform::OutsideRead kept = platform::read_outside(kept_path(file_, day), 1LL << 30);
        const std::optional<Json> doc = kept.ok() ? json_parse(kept.bytes) : std::nullopt;
        if (doc && doc->is_object() && text_or_empty(member(*doc, "_date")) == day) {
            take_counts(*doc);
            of_today = from_kept = true;
        }
    }
    bool sweep = false;
    {
        std::lock_guard lk(mu_);
        sweep = swept_for_ != day;
        swept_for_ = day;
    }
    if (sweep)
        quietly([&] { drop_past_kept(file_, day); });
    if (!later.isEmpty())
        note_clock_behind(QStringLiteral("ov_used"), QDate::fromString(day, Qt::ISODate),
                          QDate::fromString(later, Qt::ISODate), file_);
    {
        std::lock_guard lk(mu_);
        later_day_ = of_today ? later : QString();
        later_for_ = day;
    }
    if (got.kind == StoredLoad::Kind::ok && of_today && !from_kept) {
        // Saving these counts unchanged leaves the file as it is.
        Json same = out;
        same["_date"] = u8(later.isEmpty() ? day : later);
        quietly([&] { stored_.note_content(json_dump_bytes(same, JsonStyle::pretty(1))); });
    }
    if (key && got.kind == StoredLoad::Kind::ok) {
        std::lock_guard lk(mu_);
        key_ = key;
        val_ = out;
    }
    return out;
}

bool OvUsedStore::save(const OverlayUseMap& m, QString* error, int* err_no)
{
    // A file never read by this process is read first, so that a damaged one
    // is copied aside before it is replaced.
    if (!stored_.loaded())
        quietly([&] { load(); });
    bool ok = false;
    quietly([&] {
        Json copy;
        {
            std::lock_guard lk(dedup::ov_lock());
            copy = m.is_object() ? m : Json::object();
        }
        const QString day = local_day(clock_()).toString(Qt::ISODate);
        QString stamp = day;
        {
            // Counts read under a later day (a clock set back) keep that day.
            std::lock_guard lk(mu_);
            if (!later_day_.isEmpty() && later_for_ == day)
                stamp = later_day_;
        }
        copy["_date"] = u8(stamp);
        const StoredFile::Saved saved = stored_.save(json_dump_bytes(copy, JsonStyle::pretty(1)), error, -1, err_no);
        ok = saved == StoredFile::Saved::written || saved == StoredFile::Saved::unchanged;
        if (ok)  // the day's counts kept aside are in the file now
            if (const QString kept = kept_path(file_, stamp); !platform::no_file_at(kept))
                ::unlink(QFile::encodeName(kept).constData());
        if (saved != StoredFile::Saved::written)
            return;  // refused (the load rule said why), failed, or the file holds it already
        std::lock_guard lk(mu_);
        key_.reset();
    });
    return ok;
}

OvUsedStore& ov_used_store()
{
    static OvUsedStore s(QDir(base_dir()).filePath(QLatin1String(store_name::OV_USED)));
    return s;
}

QString OV_USED_FILE()
{
    return ov_used_store().file();
}
OverlayUseMap load_ov_used()
{
    return ov_used_store().load();
}
bool save_ov_used(const OverlayUseMap& m, QString* error, int* err_no)
{
    return ov_used_store().save(m, error, err_no);
}

}  // namespace ovx::mix
