/*
 * Keeps the round state of the card spaces as one JSON document and changes it under a lock. A run
 * turns its card into a key with round_key_of, then begin_round_run loads the whole document,
 * continues, creates or adopts that space's state, and saves the document again; start_new_round
 * follows the same path to advance the round. Loading for an update throws when the file cannot be
 * read, whereas a plain load falls back to an empty store. The free functions at the end pass
 * their calls to the one store of the program folder.
 */
#include "engine/mix_engine/stores/rounds.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/store_names.h"
#include "common/ui_log.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/model/round_state.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace ovx::mix {

namespace {

Json fresh_store()
{
    return Json{{"version", 1}, {"spaces", Json::object()}};
}

using namespace model;

Json new_state()
{
    Json st = Json::object();
    st[round_key::ROUND] = round_default::ROUND;
    st[round_key::LEGACY_ROUND] = round_default::ROUND;  // a new space's old records count in its first round
    st[round_key::LAST_DIR] = "";
    st[round_key::SEED_DIRS] = Json::array();
    return st;
}

// Only the outer shape is checked here; read_bytes looks at the single spaces.
bool usable(const std::optional<Json>& doc)
{
    return doc && doc->is_object() && member(*doc, "spaces").is_object();
}

}  // namespace

QString round_key_of(const QString& src_dir, const QString& product, const QString& card_uid, const QString& mode)
{
    QString text = _norm_dir(src_dir) + QLatin1Char('|') + product;
    // Mode comes before the uid in the text, and a uid without a mode gives "dir|product||uid".
    // Any change to this text yields other keys, under which the stored spaces are no longer
    // found.
    if (!card_uid.isEmpty() || !mode.isEmpty())
        text += QLatin1Char('|') + mode + QLatin1Char('|') + card_uid;
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(digest.left(16));
}

// The members are initialised in the order file_, clock_, stored_, so the last can use the other
// two; reordering them in the class would break that. An empty clock falls back to wall_now. The
// lambda turns seconds into milliseconds: 12.5 becomes 12500.
RoundStore::RoundStore(QString file, WallClock clock)
    : file_(std::move(file)), clock_(clock ? std::move(clock) : WallClock(wall_now)),
      stored_(file_, QStringLiteral("rounds"),
              [c = clock_] { return QDateTime::fromMSecsSinceEpoch(qint64(c() * 1000.0)); })
{
}

Taken RoundStore::read_bytes(const QByteArray& bytes, Json* out)
{
    std::optional<Json> doc = json_parse(bytes);
    // out is left untouched here, so the loaders see a null value and return a fresh store.
    if (!usable(doc))
        return Taken::none;
    Taken taken = Taken::all;
    for (const auto& [k, st] : (*doc)["spaces"].items())
        if (!st.is_object())
            taken = Taken::part;  // a run of that space would start it afresh
    *out = std::move(*doc);
    return taken;
}

Json RoundStore::rounds_load() const
{
    Json out;
    const StoredLoad got = stored_.load([&](const QByteArray& b) { return read_bytes(b, &out); });
    if (got.kind == StoredLoad::Kind::ok)
        note_loaded(out);
    return out.is_object() ? out : fresh_store();
}

void RoundStore::note_loaded(const Json& doc) const
{
    // Saving the store unchanged leaves the file as it is.
    try {
        // Notes the document dumped in the style rounds_save uses, not the bytes read, so the two
        // compare equal even if the file was laid out differently. Keep both styles the same.
        stored_.note_content(json_dump_bytes(doc, JsonStyle::pretty(1)));
    } catch (const std::exception&) {
        // no note: the next save writes
    }
}

Json RoundStore::load_for_update() const
{
    Json out;
    const StoredLoad got = stored_.load([&](const QByteArray& b) { return read_bytes(b, &out); });
    // Falling back to a fresh store here would let the following save replace spaces that are
    // merely out of reach for now, so the update ends with an exception before anything is
    // changed.
    if (got.unreadable()) {
        const QString why = unreadable_why(file_);
        const QString said = QStringLiteral("轮次记录读不出来") + (why.isEmpty() ? QString() : QStringLiteral("（%1）").arg(why)) +
                             QStringLiteral("：") + file_;
        throw RoundStoreError(said.toStdString());
    }
    if (got.kind == StoredLoad::Kind::ok)
        note_loaded(out);
    // A damaged file was copied aside by the load rule: the spaces start afresh.
    return out.is_object() ? out : fresh_store();
}

bool RoundStore::rounds_save(const Json& d) const
{
    if (!stored_.loaded())
        rounds_load();  // a damaged file is copied aside before it is replaced
    QString err;
    const StoredFile::Saved saved = stored_.save(json_dump_bytes(d, JsonStyle::pretty(1)), &err);
    if (saved == StoredFile::Saved::written || saved == StoredFile::Saved::unchanged)
        return true;
    // Only a failed write is logged here; any other result that reaches this point returns false
    // without a message from this function.
    if (saved == StoredFile::Saved::failed)
        warn_log(QStringLiteral("rounds"), QStringLiteral("保存失败 %1: %2").arg(file_, err));
    return false;
}

RoundRun RoundStore::begin_round_run(const QString& key, const QString& current_dir, const QString& adopt_key)
{
    const QString d = _norm_dir(current_dir);
    const std::string k = u8(key);
    const std::string adopt = u8(adopt_key);

    // Held from load to save, so two runs cannot both start from the same old document and lose
    // one change. The mutex is not recursive: a caller that holds lock() must not call this or
    // start_new_round. rounds_load and rounds_save do not take it.
    std::lock_guard lk(mu_);
    Json allst = load_for_update();
    Json& spaces = allst["spaces"];
    Json st = member(spaces, k.c_str());
    if (!st.is_object()) {
        st = new_state();
        // Adoption happens only when the space has no state of its own, so a later call with the
        // same adopt_key changes nothing in that respect. The old space's entry stays in the
        // document as it was.
        if (!adopt.empty() && adopt != k) {
            const Json& old = member(spaces, adopt.c_str());
            if (old.is_object()) {
                const RoundStateView from(old);
                const long long r = from.round();
                // Round, legacy round and seed folders are carried over, but last_dir stays empty.
                // With the old space in round 3, both the round and the adopted round become 3;
                // RoundRule compares these two to see whether the adoption still holds.
                st[round_key::ROUND] = r;
                st[round_key::LEGACY_ROUND] = from.legacy_round(r);
                Json seeds = Json::array();
                for (const QString& d : from.seed_dirs())
                    seeds.push_back(u8(d));
                st[round_key::SEED_DIRS] = std::move(seeds);
                st[round_key::ADOPTED_FROM] = adopt;
                st[round_key::ADOPTED_ROUND] = r;
                st[round_key::ADOPTED_AT] = clock_();
            }
        }
    }
    // A state found with members missing gets them; present ones stay as they are.
    if (!st.contains(round_key::ROUND))
        st[round_key::ROUND] = round_default::ROUND;
    // Comes after the round was filled in, because it copies it: a state in round 4 without this
    // member gets legacy round 4.
    if (!st.contains(round_key::LEGACY_ROUND))
        st[round_key::LEGACY_ROUND] = RoundStateView(st).round();
    if (!st.contains(round_key::SEED_DIRS))
        st[round_key::SEED_DIRS] = Json::array();

    const QString last = _norm_dir(RoundStateView(st).last_dir());
    // Must be worked out before last_dir is overwritten, or the folder would look unchanged. Both
    // sides are normalised, so another spelling that normalises alike is not a new folder.
    const bool dir_new = last != d;
    st[round_key::LAST_DIR] = u8(d);
    spaces[k] = st;
    rounds_save(allst);
    return {st, dir_new};
}

Json RoundStore::start_new_round(const QString& key, const QString& current_dir)
{
    const QString d = _norm_dir(current_dir);
    const std::string k = u8(key);

    std::lock_guard lk(mu_);
    Json allst = load_for_update();
    Json& spaces = allst["spaces"];
    Json st = member(spaces, k.c_str());
    if (!st.is_object())
        st = new_state();
    // Round 3 becomes 4, and a space without a state goes straight to the round after the default
    // one. The legacy and adopted rounds are not moved along, so old records without a round, and
    // those of an adopted space, stop counting by those rules.
    st[round_key::ROUND] = RoundStateView(st).round() + 1;
    // Replaces the earlier seeds. What is already recorded in this folder counts as used in the
    // new round, so it is not made there again.
    st[round_key::SEED_DIRS] = Json::array({u8(d)});
    st[round_key::LAST_DIR] = u8(d);
    spaces[k] = st;
    rounds_save(allst);
    return st;
}

RoundStore& round_store()
{
    // Built on the first call, which the language makes thread-safe; the folder is read that once,
    // and later calls share the same store and lock.
    static RoundStore s(QDir(base_dir()).filePath(QLatin1String(store_name::ROUNDS)));
    return s;
}

QString ROUND_FILE()
{
    return round_store().file();
}
Json _rounds_load()
{
    return round_store().rounds_load();
}
bool _rounds_save(const Json& d)
{
    return round_store().rounds_save(d);
}
RoundRun begin_round_run(const QString& key, const QString& current_dir, const QString& adopt_key)
{
    return round_store().begin_round_run(key, current_dir, adopt_key);
}
Json start_new_round(const QString& key, const QString& current_dir)
{
    return round_store().start_new_round(key, current_dir);
}

}  // namespace ovx::mix
