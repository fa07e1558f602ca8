#pragma once
// A normalisation page on a fresh program folder, with its boxes answered,
// its folder dialogs scripted, and (when a test asks) fake clip records for
// its scans and a fake converter for its batches.
#include "common/app_files.h"
#include "common/values.h"
#include "engine/normalize/ref_fps.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/page/norm_page.h"
#include "support/temp_dirs.h"
#include "ui/common/theme.h"
#include "support/test_time.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace ovx::test {

using asset_normalize::AssetNormalizePage;

// The decoder configuration of our products at the default standard, as the
// fake batches' fingerprint store knows it.
inline const char* const PRODUCT_AVCC = "5e1f0c0ffee0d00d";

// A record that meets the default standard (1080x1920, 30 fps, 5000k) and
// joins by copy with its products.
inline Json standard_info()
{
    return Json{{"codec", "h264"},     {"profile", "Main"},   {"pix", "yuv420p"},   {"cs", "bt709"},   {"tb", "1/30"},
                {"fps", 30.0},         {"avg_fps", 30.0},     {"sar", "1:1"},       {"a_codec", "aac"}, {"a_sr", 44100},
                {"a_ch", 2},           {"dur_gap", 0.0},      {"w", 1080},          {"h", 1920},
                {"field_order", "progressive"},               {"a_prof", "LC"},     {"bframes", 0},
                {"bit_rate", 5000000}, {"first_is_key", true}, {"dur", 3.0},        {"frames", 90},   {"bpp", 0.08},
                {"avcc", PRODUCT_AVCC}};
}

inline Json sized_info(int w, int h)
{
    Json j = standard_info();
    j["w"] = w;
    j["h"] = h;
    return j;
}

inline void write_file_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline bool wait_for(const std::function<bool()>& cond, int ms = 30000)
{
    return spin_until_limit(cond, std::chrono::milliseconds(ms));
}
// For a wait whose limit follows its work: wait_for(cond, media_limit(work)).
inline bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    return spin_until_limit(cond, limit);
}

// The work of a card's batch of `count` outputs over `tracks` (a clip of each
// track in each output), its clips `seconds` long.
inline MediaWork card_batch(const Json& tracks, int count, double seconds)
{
    return MediaWork{double(count) * double(std::max<std::size_t>(tracks.size(), 1)), seconds};
}

inline void pump()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class NormPageTest : public ::testing::Test {
protected:
    ScopedBaseDir base;
    TempDir dir;
    std::unique_ptr<AssetNormalizePage> page;
    QStringList boxes;  // "title | text"
    int answer = QMessageBox::No;
    QStringList dialog_dirs;  // the next folder dialog answers (front first)
    QStringList opened;

    // Clip records of the fake probe, by file name (none: unreadable).
    std::mutex mu;
    std::map<QString, std::optional<Json>> infos;
    std::map<QString, QString> script;  // file name -> "failed:why"
    // Conversions wait while the gate is closed; `converting` counts waiters.
    std::condition_variable cv;
    bool gate_open = true;
    std::atomic<int> converting{0};
    normalize::FingerprintStore store{{QString(), QString()}};

    void SetUp() override
    {
        normalize::set_target(1080, 1920);
        normalize::set_fps(30);
        normalize::set_bitrate(5000);
        auto& s = AssetNormalizePage::seams;
        s = {};
        s.run_box = [this](QMessageBox& box) -> std::optional<int> {
            boxes << box.windowTitle() + " | " + box.text();
            return answer;
        };
        s.pick_dir = [this](QWidget*, const QString&, const QString&) {
            return dialog_dirs.isEmpty() ? QString() : dialog_dirs.takeFirst();
        };
        s.open_folder = [this](const QString& p) {
            opened << "open " + p;
            return true;
        };
        s.show_file = [this](const QString& p) {
            opened << "show " + p;
            return true;
        };
        // Fingerprints in this test's program folder, not in the process-wide
        // store, whose folder the first test of the program chose.
        s.run_seams.fp_store = &store;
    }

    void TearDown() override
    {
        release();
        page.reset();
        pump();
        AssetNormalizePage::seams = {};
        normalize::set_target(1080, 1920);
        normalize::set_fps(30);
        normalize::set_bitrate(5000);
    }

    QString home() const { return base.file("ui"); }
    QString state_path() const { return QDir(home()).filePath("normalize_state.json"); }

    AssetNormalizePage& make(AssetNormalizePage::SettingsWriter w = {})
    {
        page = std::make_unique<AssetNormalizePage>(TH(), home(), nullptr, std::move(w));
        page->resize(1400, 800);
        return *page;
    }
    // A page whose saved state has been restored (nothing saved yet).
    AssetNormalizePage& loaded(AssetNormalizePage::SettingsWriter w = {})
    {
        make(std::move(w))._load_state();
        return *page;
    }

    // The page's verdict on one clip of a row, as the row's tip names it;
    // "已达标" when it names none.
    QString verdict_in(int row, const QString& name) const
    {
        for (const QString& l : page->rows().at(std::size_t(row)).stat->toolTip().split('\n'))
            if (l.startsWith("· " + name + "："))
                return l.mid(name.size() + 3);
        return QStringLiteral("已达标");
    }
    // A batch of the real converter on the CPU, standard clips left alone,
    // run to its end (or its stop); its limit follows `work`, the clips it
    // converts (without it, the limit of the largest table).
    void run_batch_on_cpu(const std::optional<MediaWork>& work = std::nullopt)
    {
        part<QCheckBox>("chk_gpu")->setChecked(false);
        ASSERT_TRUE(part<QCheckBox>("chk_skip")->isChecked());
        answer = QMessageBox::Yes;
        part<QPushButton>("btn_run")->click();
        ASSERT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); },
                             work ? media_limit(*work) : std::chrono::milliseconds(900000)));
    }

    // Fake scans and batches over the table above.
    void fake_media()
    {
        auto& s = AssetNormalizePage::seams;
        s.scan_probe = [this](const QString& p, const std::function<bool()>&) -> std::optional<Json> { return info_of(p); };
        s.run_seams.probe = [this](const QString& p, const std::function<bool()>&) -> std::optional<Json> {
            return info_of(p);
        };
        s.run_seams.decode_first_frame = [](const QString&, const std::function<bool()>&) { return false; };
        s.run_seams.convert = [this](const QString& src, const Json&, bool, const QString&,
                                     const asset_normalize::ConvertOptions& o) {
            ++converting;
            std::unique_lock lock(mu);
            while (!gate_open && !(o.stop_flag && o.stop_flag()))
                cv.wait_for(lock, std::chrono::milliseconds(10));
            --converting;
            if (o.stop_flag && o.stop_flag())
                return asset_normalize::ConvertResult{"stopped", 0.0, {}};
            const QString st = script[QFileInfo(src).fileName()];
            if (st.startsWith("failed:"))
                return asset_normalize::ConvertResult{"failed", 0.0, st.mid(7)};
            return asset_normalize::ConvertResult{"converted", 0.1, {}};
        };
        s.run_seams.free_gb = [](const QString&) { return 500.0; };
        s.run_seams.cpu_count = [] { return 8; };
        s.run_seams.fp_store = &store;
    }
    // Products of the default standard were made before: clips like
    // standard_info() join them by copy.
    void products_made()
    {
        store.save(Json{{u8(normalize::target_key(normalize::make_target())), Json::array({PRODUCT_AVCC})}}, home());
    }
    std::optional<Json> info_of(const QString& p)
    {
        std::lock_guard lock(mu);
        const auto it = infos.find(QFileInfo(p).fileName());
        return it == infos.end() ? std::nullopt : it->second;
    }
    // A clip file of the fake table.
    QString clip(const QString& rel, std::optional<Json> info, const QString& status = {})
    {
        const QString p = dir.write(rel, QByteArray(64, 'x'));
        std::lock_guard lock(mu);
        infos[QFileInfo(p).fileName()] = std::move(info);
        if (!status.isEmpty())
            script[QFileInfo(p).fileName()] = status;
        return p;
    }
    QString folder(const QString& rel)
    {
        const QString p = dir.file(rel);
        QDir().mkpath(p);
        return p;
    }
    void hold()
    {
        std::lock_guard lock(mu);
        gate_open = false;
    }
    void release()
    {
        {
            std::lock_guard lock(mu);
            gate_open = true;
        }
        cv.notify_all();
    }

    template <class T>
    T* part(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QString status() const { return part<QLabel>("lbl_status")->text(); }
    QString stat_of(int row) const { return page->rows().at(std::size_t(row)).stat->text(); }
    bool scans_done() const { return page->running_scans() == 0; }
    // The row's scan has ended and its last signal was handled.
    bool settled(int row) const
    {
        if (std::size_t(row) >= page->rows().size())
            return false;
        if (!scans_done())
            return false;
        // A scan posts its last signals before its thread ends: on a loaded
        // machine they can still wait in the queue, with the row showing the
        // scan before it. Handle them before reading the row.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QString t = stat_of(row);
        return scans_done() && t != "扫描中…" && !t.contains("检查中");
    }
    static QString log_text() { return QString::fromUtf8(read_all(UI_LOG_FILE())); }
    Json state() const
    {
        const auto j = json_parse(read_all(state_path()));
        return j ? *j : Json();
    }
};

}  // namespace ovx::test
