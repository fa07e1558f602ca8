// The pre-check of a batch.
#include "session/run/batch_precheck.h"

#include "session/cards/estimate_rules.h"
#include "session/cards/out_root.h"
#include "session/run/card_checks.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/tracks/merge.h"
#include "engine/mix_engine/tracks/picked.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "platform/paths.h"
#include "session/cards/card_names.h"
#include "engine/model/card.h"
#include "engine/model/track.h"

#include <QFileInfo>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

namespace ovx {

namespace {

// A card record without a key the check cannot do without.
struct MissingKey : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const Json& need(const Json& data, const char* key)
{
    if (!data.is_object() || !data.contains(key))
        throw MissingKey("'" + std::string(key) + "'");
    return data[key];
}

// The operating system's words for a failed folder read, with the folder.
QString os_error_text(const std::system_error& e, const QString& path)
{
    QString t = QStringLiteral("[Errno %1] %2").arg(e.code().value()).arg(QString::fromStdString(e.code().message()));
    if (!path.isEmpty())
        t += QStringLiteral(": ") + textform::repr(path);
    return t;
}

// Equal values of the same kinds: 1 and 1.0 (or 0.0 and -0.0) are told
// apart, since a merge carries a stored value over as it is.
bool same_json(const Json& a, const Json& b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::object: {
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !same_json(*i, *j))
                return false;
        return true;
    }
    case Json::value_t::array: {
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (!same_json(*i, *j))
                return false;
        return true;
    }
    case Json::value_t::number_float:
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default:
        return a == b;
    }
}

// A shared scan merged into one card's stored tracks, and what the rules read
// of the result. A merge depends on nothing else, so cards of one folder whose
// stored tracks are the same (copies of a card, fresh cards) share it.
struct Merged {
    const Json* previous = nullptr;  // the stored tracks (inside the inputs)
    std::shared_ptr<const Json> tracks;
    std::optional<Json> chosen;  // picked_tracks of the merge, when that is not the merge itself
};

// The scan cache key: the folder's comparison form and the exclusion set.
using ScanKey = std::pair<QString, QStringList>;
struct Scanned {
    bool is_dir = false;
    std::optional<Json> tracks;  // none when the folder is not there
    std::vector<Merged> merges;
};

// picked_tracks gives back the very list when no track has a `picked` list:
// then the list itself serves, without a copy.
bool has_picks(const Json& tracks)
{
    if (!tracks.is_array())
        return true;
    for (const Json& t : tracks)
        if (member(t, "picked").is_array())
            return true;
    return false;
}

}  // namespace

PrecheckResult prepare_batch_cards(const std::vector<PrecheckInput>& inputs, const PrecheckServices& services)
{
    const auto scan = [&](const QString& root, const QSet<QString>& excl) {
        return services.scan ? services.scan(root, excl) : mix::scan_product_tracks(root, excl);
    };
    const auto used_for = [&](const Json& tracks, const QString& uid) {
        return services.used_by_track ? services.used_by_track(tracks, uid) : mix::used_by_track_for(tracks, uid);
    };
    const auto estimate = [&](const Json& tracks, long long target, const Json& used) {
        return services.estimate ? services.estimate(tracks, target, used)
                                 : mix::estimate_card_space(tracks, target, nullptr, nullptr, &used);
    };

    PrecheckResult out;
    std::map<ScanKey, Scanned> scanned;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const Json& data = inputs[index].data;
        const QString& output_root = inputs[index].output_root;
        const int at = int(index);
        auto fail = [&](const QString& message) {
            const QString reason = QStringLiteral("跳过（配置或素材无法读取：") + message + QStringLiteral("）");
            const QString product = value_text(model::CardView(data).product_value());
            out.warnings << QStringLiteral("⚠ ") + (product.isEmpty() ? QStringLiteral("未命名") : product) +
                                QStringLiteral("：") + reason;
            out.prepared.push_back({at, nullptr, reason});
        };
        try {
            const model::CardView card(data);
            const QString product = value_text(card.product_value());
            const QString name = product.isEmpty() ? QStringLiteral("未命名") : product;
            const QString src = value_text(card.src_dir_value());
            std::optional<QString> reason;
            const Merged* merged = nullptr;  // the rescanned tracks, when there are any

            const Json& mode_v = need(data, model::card_key::DEDUP_MODE);
            const QString mode = mode_v.is_string() ? qs(mode_v.get<std::string>()) : value_text(mode_v);
            // What stands at the picture's path goes along with the name.
            const BorderCheck border = border_check(data);
            const bool border_missing = border.missing();
            if (border_missing) {
                out.missing_border << (border.path.isEmpty() ? name
                                                             : name + QStringLiteral("（") + border.problem() + QStringLiteral("）"));
                reason = border.path.isEmpty() ? QStringLiteral("跳过（缺广审图）")
                                               : QStringLiteral("跳过（") + border.problem() + QStringLiteral("）");
            }
            if (!reason && !src.isEmpty()) {
                const QSet<QString> excl = mix::card_excluded_paths(data);
                QStringList excl_sorted(excl.begin(), excl.end());
                excl_sorted.sort();
                const ScanKey key{platform::path_key(src), excl_sorted};
                auto it = scanned.find(key);
                if (it == scanned.end()) {
                    Scanned s;
                    s.is_dir = source_check(data).reachable;
                    if (s.is_dir)
                        s.tracks = scan(src, excl);
                    it = scanned.emplace(key, std::move(s)).first;
                }
                Scanned& sc = it->second;
                if (!sc.is_dir) {
                    reason = QStringLiteral("跳过（找不到素材目录）");
                } else if (sc.tracks && sc.tracks->is_array() && !sc.tracks->empty()) {
                    const Json& previous = need(data, model::card_key::TRACKS);
                    for (const Merged& m : sc.merges)
                        if (m.previous == &previous || same_json(*m.previous, previous)) {
                            merged = &m;
                            break;
                        }
                    if (!merged) {
                        Merged m;
                        m.previous = &previous;
                        m.tracks = std::make_shared<const Json>(mix::merge_scanned_tracks(previous, *sc.tracks));
                        if (has_picks(*m.tracks))
                            m.chosen = mix::picked_tracks(*m.tracks);
                        sc.merges.push_back(std::move(m));
                        merged = &sc.merges.back();
                    }
                }
            }
            const std::shared_ptr<const Json> rescanned = merged ? merged->tracks : nullptr;

            const Json& base = merged ? *merged->tracks : need(data, model::card_key::TRACKS);
            std::optional<Json> own_chosen;
            if (!merged && has_picks(base))
                own_chosen = mix::picked_tracks(base);
            const Json& chosen = merged ? (merged->chosen ? *merged->chosen : base) : (own_chosen ? *own_chosen : base);

            if (!reason) {
                // The rules of every start (card_checks.h), on the tracks as
                // the run draws from them.
                const TracksCheck tracks = tracks_check(chosen);
                const RootCheck root = root_check(output_root);
                if (tracks.kind == TracksCheck::Kind::none || tracks.kind == TracksCheck::Kind::none_enabled)
                    reason = QStringLiteral("跳过（没有启用的轨道）");
                else if (tracks.kind == TracksCheck::Kind::unconfirmed_copies)
                    reason = QStringLiteral("跳过（复制轨来源待确认：%1，请确认或先停用该轨）")
                                 .arg(tracks.copies.join(QStringLiteral("、")));
                else if (root == RootCheck::empty)
                    reason = QStringLiteral("跳过（没选产出目录）");
                else if (root == RootCheck::is_file)
                    reason = QStringLiteral("跳过（产出路径是文件）");
            }
            if (reason) {
                if (!border_missing)
                    out.warnings << QStringLiteral("⚠ ") + _name_with_index(data) + QStringLiteral("：") + *reason;
                out.prepared.push_back({at, rescanned, reason});
                continue;
            }

            const Json used = used_for(chosen, value_text(card.uid_value()));
            // What the card's last run learned and the count cannot show.
            const std::optional<RunVerdict> verdict = standing_verdict(data, run_batch_dir(data, output_root));
            if (verdict)
                out.warnings << QStringLiteral("⚠ ") + name + QStringLiteral("：") + verdict->why();
            if (!verdict && (mode != QLatin1String("direct") || card.compress())) {
                const long long target = require_int(need(data, model::card_key::COUNT), model::card_key::COUNT);
                const mix::CapacityEstimate est = estimate(chosen, target, used);
                if (!est.ok)
                    out.warnings << QStringLiteral("⚠ ") + name + QStringLiteral("：素材组合可出 ") +
                                        est.avail.to_qstring() + QStringLiteral(" < 目标 ") +
                                        QString::number(est.target);
            }
            // On a dedup card the picture is optional: its run goes without
            // one that is no picture, said here first. A direct run lays none.
            if (mode == QLatin1String("final") && !border.path.isEmpty() && !border.present)
                out.warnings << QStringLiteral("⚠ ") + name + QStringLiteral("：") + border.problem() +
                                    QStringLiteral("，出片将不叠广审图");
            // The music its run will be given, judged as the run's start
            // judges it: a batch that would go without it is said here first.
            if (const std::optional<QString> lost = music_lost(inputs[index].music))
                out.warnings << QStringLiteral("⚠ ") + name + QStringLiteral("：") + *lost +
                                    QStringLiteral("，出片将无背景音");
            out.prepared.push_back({at, rescanned, std::nullopt});
        } catch (const std::filesystem::filesystem_error& e) {
            fail(os_error_text(e, QString::fromStdString(e.path1().string())));
        } catch (const std::system_error& e) {
            fail(os_error_text(e, {}));
        } catch (const MissingKey& e) {
            fail(QString::fromUtf8(e.what()));
        } catch (const ValueError& e) {
            fail(QString::fromUtf8(e.what()));
        } catch (const Json::exception& e) {
            fail(QString::fromUtf8(e.what()));
        }
    }
    return out;
}

}  // namespace ovx
