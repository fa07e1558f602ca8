// Recordings still being written into a card's track folder: ffmpeg records
// a 6-s clip in real time as an FLV on a 100-s clock, an MKV and an MPEG-TS,
// and holds each file open while it waits for the rest of its input. Runs
// made meanwhile (压体积, a direct card, the page) make nothing of them and
// name them; once the recordings have ended, the next runs take each whole.
#include "norm_page_marks.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "platform/file_stamp.h"
#include "support/tool_limits.h"

#include <QCheckBox>
#include <QProcess>

using namespace ovx;
using namespace ovx::test;

namespace {

// ffmpeg recording in real time from its standard input into `to`: it
// writes as its input comes and holds the file until the input ends.
class Recording {
public:
    Recording(const QString& stream, const QStringList& out_args, const QString& to) : to_(to)
    {
        bytes_ = read_all(stream);
        proc_.setProgram("ffmpeg");
        proc_.setArguments(QStringList{"-v", "error", "-y", "-re", "-f", "nut", "-i", "pipe:0", "-map", "0", "-c",
                                       "copy"} +
                           out_args + QStringList{to});
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
        EXPECT_TRUE(proc_.waitForStarted(test_limit_ms(30000)));
        // The first half now: ffmpeg takes it at its pace and then waits.
        proc_.write(bytes_.left(bytes_.size() / 2));
        EXPECT_TRUE(proc_.waitForBytesWritten(test_limit_ms(30000)));
    }
    ~Recording()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(test_limit_ms(30000));
        }
    }
    // The rest, and the end of the recording.
    void finish()
    {
        proc_.write(bytes_.mid(bytes_.size() / 2));
        EXPECT_TRUE(proc_.waitForBytesWritten(test_limit_ms(30000)));
        proc_.closeWriteChannel();
        EXPECT_TRUE(proc_.waitForFinished(test_limit_ms(60000)));
        EXPECT_EQ(proc_.exitCode(), 0);
    }
    qint64 written() const { return QFileInfo(to_).size(); }
    qint64 input_size() const { return bytes_.size(); }

private:
    QString to_;
    QByteArray bytes_;
    QProcess proc_;
};

struct Rec {
    const char* name;
    QStringList args;
};

}  // namespace

TEST_F(NormPageTest, RecordingsStillBeingWrittenAreHeldBackOnEveryRoadAndTakenWholeOnceTheyEnd)
{
    const ToolTimeoutFloor tool_floor;
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("产品R");
    const QString a = src + "/a/";

    const auto [std3, std6] = marked_products(scratch, card_target, store, home());
    put(std3, a + "std.mp4");
    const QString stream = scratch.file("std6.nut");
    table_copy(std6, QStringList{"--", "-map", "0", "-c", "copy", "-f", "nut"}, stream);
    const std::optional<AvMarks> whole = measure_marks(std6);
    ASSERT_TRUE(whole);
    const int standing = standing_frames(std6);

    const Rec kinds[] = {
        {"rec_flv.flv", {"-f", "flv", "-output_ts_offset", "100"}},
        {"rec_mkv.mkv", {"-f", "matroska"}},
        {"rec_ts.ts", {"-f", "mpegts"}},
    };
    std::vector<std::unique_ptr<Recording>> recs;
    QStringList clips{a + "std.mp4"};
    for (const Rec& k : kinds) {
        recs.push_back(std::make_unique<Recording>(stream, k.args, a + k.name));
        clips << a + k.name;
    }
    // A few seconds in: most of the first half is on disk.
    ASSERT_TRUE(wait_for([&] {
        for (const auto& r : recs)
            if (r->written() < r->input_size() / 4)
                return false;
        return true;
    }, std::chrono::milliseconds(test_limit_ms(60000))));

    const Json tracks = Json::array({one_track("a", clips)});
    const MediaWork work{double(clips.size()), 6.0};
    const CardRoad squeeze{"压体积", "direct", true, 0.0, 0, false, 1.0, 0};
    struct Road {
        const char* label;
        mix::MixWorkerOptions opt;
    };
    const auto roads = [&](const char* round) {
        std::vector<Road> r;
        r.push_back({"压体积", road_run(squeeze, "grow_c", (std::string("压") + round).c_str(), src)});
        r.push_back({"direct", table_run("grow_d", (std::string("直") + round).c_str(), src, false)});
        return r;
    };

    // ---- while they record: nothing made of them, each named
    for (Road& road : roads("1")) {
        SCOPED_TRACE(std::string(road.label) + " while recording");
        std::mutex mu;
        QList<mix::WentWithout> without;
        QStringList told;
        road.opt.on_bad_file = [&](const QString& p, const QString& why, const auto&) {
            std::lock_guard lk(mu);
            told << p + " | " + why;
        };
        mix::MixWorker w(tracks, int(clips.size()), dir.file(QStringLiteral("出片/%1_1").arg(road.label)),
                         std::move(road.opt));
        QObject::connect(&w, &mix::MixWorker::went_without, &w,
                         [&](const mix::WentWithout& l) {
                             std::lock_guard lk(mu);
                             without << l;
                         },
                         Qt::DirectConnection);
        QStringList made, lines;
        bool used_up = false;
        QObject::connect(&w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { made = l; },
                         Qt::DirectConnection);
        QObject::connect(&w, &mix::MixWorker::folder_used_up, &w, [&] { used_up = true; }, Qt::DirectConnection);
        QObject::connect(&w, &mix::MixWorker::status, &w, [&](const QString& s) { lines << s; }, Qt::DirectConnection);
        w.start();
        ASSERT_TRUE(wait_thread(w, media_limit(work)));
        for (const QString& out : made)
            EXPECT_EQ(QFileInfo(out).fileName(), "std_out.mp4") << "made of a recording still being written";
        EXPECT_EQ(made.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(told.isEmpty()) << "no exclusion for the card: " << told.join('\n').toStdString();
        for (const Rec& k : kinds)
            EXPECT_TRUE(lines.contains(QStringLiteral("⚠ 素材还在写入，这批先不用：%1").arg(k.name)))
                << k.name << "\n" << lines.join('\n').toStdString();
        // The run's end names them; its folder is not used up by what it could not take.
        const QString end = mix::went_without_text(without);
        EXPECT_EQ(end, QStringLiteral("3 条素材还在写入，这批没用：rec_flv.flv、rec_mkv.mkv、rec_ts.ts（写完再跑会整段用上）"))
            << end.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("⚠ 没有能再试的组合了，已出 1/4（差 3 条）：") + end))
            << lines.join('\n').toStdString();
        EXPECT_FALSE(used_up);
        EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("能出的组合都出过了"))) << lines.join('\n').toStdString();
    }

    // ---- the page meanwhile: each named in its words, none converted or replaced
    std::map<QString, platform::FileStamp> during;
    for (const Rec& k : kinds)
        during[k.name] = platform::file_stamp(a + k.name).value();
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品R · 全部轨道", card_target);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(work)));
    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(work));
    // Its end names the first, the failure log each.
    EXPECT_TRUE(status().contains(QStringLiteral("失败 3 ·")) &&
                status().contains(QStringLiteral("首个原因：rec_")) &&
                status().contains(QStringLiteral("：") + asset_normalize::SRC_CHANGED_TEXT))
        << status().toStdString();
    const QString log = log_text();
    EXPECT_GE(log.count(asset_normalize::SRC_CHANGED_TEXT), 3) << log.toStdString();
    for (const Rec& k : kinds) {
        EXPECT_TRUE(log.contains(QStringLiteral("文件=") + k.name)) << k.name << "\n" << log.toStdString();
        const platform::FileStamp now = platform::file_stamp(a + k.name).value();
        EXPECT_EQ(now.inode, during[k.name].inode) << k.name << " was replaced";
    }
    EXPECT_FALSE(log.contains(QStringLiteral("时长差"))) << log.toStdString();

    // ---- the recordings end
    for (auto& r : recs)
        r->finish();

    // ---- the next runs take each whole: 压体积 from the recordings as they are,
    // the page in place, then a direct card from the page's products
    const auto takes_whole = [&](Road& road, const char* round) {
        SCOPED_TRACE(std::string(road.label) + " after the recordings");
        const TableRun r = run_table_card(tracks, int(clips.size()),
                                          dir.file(QStringLiteral("出片/%1_%2").arg(road.label, round)),
                                          std::move(road.opt), work);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        for (const Rec& k : kinds) {
            const QString out = QFileInfo(k.name).completeBaseName() + "_out.mp4";
            const auto it = std::find_if(r.made.begin(), r.made.end(),
                                         [&](const QString& m) { return QFileInfo(m).fileName() == out; });
            ASSERT_NE(it, r.made.end()) << k.name << "\n" << r.lines.join('\n').toStdString();
            SCOPED_TRACE(k.name);
            if (QString(road.label) == "direct")
                expect_plays_as(*it, *whole, standing);
            else
                expect_road_plays(*it, squeeze, *whole, standing);
        }
    };
    takes_whole(roads("2")[0], "2");

    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(work)));
    part<QPushButton>("btn_run")->click();
    ASSERT_FALSE(status().contains("完成")) << status().toStdString();
    ASSERT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); }, media_limit(work)));
    EXPECT_TRUE(status().contains(QStringLiteral("成功 3 ·"))) << status().toStdString() << "\n"
                                                              << p.rows()[0].stat->toolTip().toStdString();
    for (const Rec& k : kinds) {
        SCOPED_TRACE(std::string("the page's product of ") + k.name);
        expect_plays_as(a + k.name, *whole, standing);
    }

    takes_whole(roads("3")[1], "3");
    set_force_encoder(std::nullopt);
}
