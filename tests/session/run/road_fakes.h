#pragma once
// The window and the cards as the road of a card's run (card_run.h) and the
// preparation of a card run alone (card_prep.h) see them, without widgets: a
// worker whose batch is a script, a window that writes down every box, save,
// history line and notice, and a card that writes down what it is shown.

#include "common/app_files.h"
#include "session/run/card_run.h"
#include "support/script_worker.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ovx::test {

constexpr quint64 GB = quint64(1) << 30;

// The window as the road sees it: every box, save, history line and notice
// is written down; the answers are the test's.
class RoadWindow : public RunHost {
public:
    double now() override { return clock; }
    LaunchSettings launch_settings() override { return {}; }
    Json used_counts() override { return Json::object(); }
    std::function<bool()> new_materials() override
    {
        return [] { return false; };
    }
    std::optional<quint64> disk_free(const QString& folder) override
    {
        if (folder == base_dir() && home_free)
            return home_free;
        return free;
    }
    QString disk_of(const QString& folder) override { return disk ? disk(folder) : QStringLiteral("/"); }
    std::optional<mix::RecordTrouble> retry_records(const QString&) override
    {
        seen << "retry records";
        return still_kept;
    }
    mix::MixWorker* make_worker(Json tracks, long long count, QString out, mix::MixWorkerOptions opt) override
    {
        ++made;
        last_params = opt.dedup_params;
        last_excluded = opt.excluded;
        return new ScriptWorker(std::move(tracks), count, std::move(out), std::move(opt), script);
    }
    void set_global_locked(bool locked) override { seen << (locked ? "window locked" : "window free"); }
    void start_clock() override { seen << "clock on"; }
    void stop_clock() override { seen << "clock off"; }
    void busy_changed() override {}
    void disk_full_box(const QString&) override { seen << "box 磁盘空间不足"; }
    bool disk_tight_go(const QString&) override
    {
        seen << "box 磁盘空间偏紧";
        if (inside_box)
            inside_box();
        return go;
    }
    void zero_output_box(const EndBox& box, const QueuedCard&) override
    {
        seen << QStringLiteral("box ") + box.title + (box.open_folder ? QStringLiteral(" +打开产出目录") : QString());
        box_text = box.informative;
        if (inside_box)
            inside_box();
    }
    void save_cards() override { ++saves; }
    std::optional<QString> add_history(const QString& key, const Json& entry) override
    {
        history.push_back({key, entry});
        return history_warning;
    }
    void card_stats_changed() override {}
    void notice(const QString& text) override { notices << text; }
    void encoder_after_run() override { ++encoder_reads; }
    void preview_if_selected(const QueuedCard&) override { ++previews; }
    void estimate_changed() override {}
    QString zero_output_why(const QueuedCard&) override
    {
        ++why_asked;
        return why;
    }

    double clock = 1000.0;
    std::optional<quint64> free = 50 * GB;
    std::optional<quint64> home_free;                 // the program folder's drive; none: as `free`
    std::optional<mix::RecordTrouble> still_kept;     // what retry_records answers
    std::optional<QString> history_warning;           // what add_history answers
    std::function<QString(const QString&)> disk;  // empty: every folder on "/"
    bool go = true;
    std::function<void()> inside_box;
    ScriptWorker::Script script;
    QString why;
    QStringList seen;
    QString box_text;
    QStringList notices;
    std::vector<std::pair<QString, Json>> history;
    Json last_params;  // the effect-parameter sets the last worker was given
    QStringList last_excluded;  // the clips the last worker was told to leave out
    int made = 0, saves = 0, encoder_reads = 0, why_asked = 0, previews = 0;
};

// A card that writes down what it is shown.
struct RoadCard : QueuedCard {
    RoadCard(Json data, QString root, Kind kind)
        : QueuedCard(data, std::make_shared<Json>(data), std::move(root), kind)
    {
    }
    QObject* view_object() const override { return view; }
    bool gone() const override { return gone_; }
    void set_locked(bool locked) override { locked_ = locked; }
    void set_status(const QString& message, const std::optional<QString>&) override { status = message; }
    void show_stopped(const QString& message) override { status = message; }
    void show_end(const QString& s, const QString& color_, const std::optional<QString>& tip_) override
    {
        status = s;
        color = color_;
        tip = tip_;
        ++ends;
    }
    void refresh_after_end() override { ++refreshes; }
    void exclusions_changed() override { ++exclusion_news; }
    QObject* view = nullptr;  // the editor it shows on (none: no view)
    bool gone_ = false;
    bool locked_ = false;
    QString status, color;
    std::optional<QString> tip;
    int ends = 0, refreshes = 0, exclusion_news = 0;
};

}  // namespace ovx::test
