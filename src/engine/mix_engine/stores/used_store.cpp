// Placeholder bodies so the interface links while the store is written.
#include "engine/mix_engine/stores/used_store.h"

#include "common/app_files.h"

#include <QDateTime>

namespace ovx::mix {

double used_wall_now() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }
long long _used_n(const Json&) { return 0; }
void _used_bump(Json&, const std::string&, long long, double) {}
void _used_bump(Json&, const QString&, long long, double) {}
void _used_unbump(Json&, const std::string&, long long, double) {}
void _used_unbump(Json&, const QString&, long long, double) {}
Json _norm_flat(const Json&) { return Json::object(); }
Json _norm_scope_map(const Json&) { return Json::object(); }
void _merge_flat_into(Json&, const Json&) {}
void _merge_scope_maps(Json&, const Json&) {}
QString new_uid() { return {}; }
long long track_usable_count(const Json&, long long, const Json&) { return 0; }
long long track_usable_count(const QStringList&, long long, const Json&) { return 0; }
QString id_text(const Json&) { return {}; }
QString track_key(const Json&) { return {}; }

UsedStorePaths UsedStorePaths::in_folder(const QString& folder)
{
    return {folder + QStringLiteral("/mix_used.json"), folder + QStringLiteral("/mix_used_card_bak.json"),
            folder + QStringLiteral("/mix_used_undo.json")};
}
UsedClock UsedClock::system() { return {[] { return QDate::currentDate(); }, [] { return used_wall_now(); }}; }

struct UsedStore::Impl {
    UsedStorePaths paths;
    UsedClock clock;
};

UsedStore::UsedStore(UsedStorePaths paths, UsedClock clock) : d_(new Impl{std::move(paths), std::move(clock)}) {}
UsedStore::~UsedStore() = default;
const UsedStorePaths& UsedStore::paths() const { return d_->paths; }
Json UsedStore::load_used() { return Json::object(); }
Json UsedStore::load_used_scoped() { return Json::object(); }
Json UsedStore::used_for_scope(const QString&, const QString&) { return Json::object(); }
Json UsedStore::used_by_track_for(const Json&, const QString&) { return Json::object(); }
Json UsedStore::used_for_card(const QString&) { return Json::object(); }
QSet<QString> UsedStore::used_all_paths() { return {}; }
void UsedStore::save_used(const Json&) {}
void UsedStore::record_used_batch(const QStringList&, bool, long long, const QString&, const QString&) {}
void UsedStore::_write_used_disk(const std::vector<PendingUse>&) {}
Json UsedStore::reset_used(const QString&) { return Json::object(); }
Json UsedStore::undo_reset_used(const QString&) { return Json::object(); }
long long UsedStore::drop_used_paths(const QStringList&, bool) { return 0; }
void UsedStore::_used_flush() {}
bool UsedStore::wait_used_flushed(double) { return true; }
QString UsedStore::_used_today() const { return d_->clock.today().toString(Qt::ISODate); }
Json UsedStore::_read_used_raw() { return Json::object(); }
std::optional<UsedFileSig> UsedStore::_used_sig() const { return std::nullopt; }
bool UsedStore::_used_write_file(const Json&) { return false; }
Json UsedStore::_used_undo_from_file() { return nullptr; }
Json UsedStore::_used_card_bak_from_file() { return Json::object(); }
long long UsedStore::write_count() const { return 0; }

UsedStore& used_store()
{
    static UsedStore* store = new UsedStore(UsedStorePaths::in_folder(base_dir()));
    return *store;
}

}  // namespace ovx::mix
