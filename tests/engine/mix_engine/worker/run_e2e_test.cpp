// A card's whole batch with the real ffmpeg and the real stores, built as the
// window builds it (output names from the card, the round key of its space):
// copy joins and re-encodes, a second run into the same folder, a forced stop
// in the middle, a program killed in the middle, and the stream-copy preflight
// on real clips.
#include "engine/mix_engine/worker/mix_worker.h"

#include "config/encoder.h"
#include "config/encoder_rate.h"
#include "config/process_registry.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/join/stage_dirs.h"
#include "engine/mix_engine/stores/combo_takeover.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mp4_probe/packets.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "engine/naming/output_name.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "real_media_support.h"
#include "support/memory_disk.h"
#include "support/test_time.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <poll.h>
#include <sys/mount.h>
#include <set>
#include <thread>
#include <cerrno>
#include <cstring>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;
using namespace std::chrono_literals;

namespace {

const QString OPERATOR = QStringLiteral("小王");
const QString PRODUCT = QStringLiteral("产品A");
// A batch's encoders run below normal priority: on a machine loaded far
// beyond its cores a few outputs take minutes, so only a hang reaches this.
constexpr int kBatchLimitMs = 600000;

struct Card {
    TempDir src;
    Json tracks = Json::array();
    QString uid = "e2e" + QUuid::createUuid().toString(QUuid::Id128);

    // Tracks a, b, c of `per_track` copies of one clip each; `odd` replaces
    // clips by a clip of another profile (track index, clip numbers).
    explicit Card(int per_track = 3, std::vector<std::pair<int, int>> odd = {})
    {
        const QString odd_clip = make_clip(card_clip_spec(0, "high"));
        for (int t = 0; t < 3; ++t) {
            const QString letter(QChar('a' + t));
            const QByteArray bytes = read_all(make_clip(card_clip_spec(t * 120)));
            Json clips = Json::array();
            for (int n = 1; n <= per_track; ++n) {
                const bool is_odd = std::find(odd.begin(), odd.end(), std::make_pair(t, n)) != odd.end();
                const QString rel = QStringLiteral("%1/%1%2.mp4").arg(letter).arg(n);
                clips.push_back(u8(src.write(rel, is_odd ? read_all(odd_clip) : bytes)));
            }
            tracks.push_back(Json{{"name", u8(letter.toUpper())},
                                  {"path", u8(src.file(letter))},
                                  {"clips", clips},
                                  {"count", per_track},
                                  {"tid", u8(QUuid::createUuid().toString(QUuid::Id128))}});
        }
    }

    // The worker as the window builds it for this card.
    std::unique_ptr<MixWorker> worker(const QString& out, const QString& mode, long long count = 4,
                                      bool auto_mode = false, const QStringList& excluded = {}) const
    {
        MixWorkerOptions o;
        o.excluded = excluded;
        o.card_uid = u8(uid);
        o.dedup_mode = mode;
        o.even_spread = true;
        o.record_use = true;
        o.batch_tag = "e2e";
        o.name_fn = [](const Combo& c) { return naming::build_output_name(OPERATOR, PRODUCT, c); };
        o.round_key = u8(round_key());
        o.parallel = 3;
        o.src_dir = src.path();
        o.auto_mode = auto_mode;
        o.dedup_params = mode == "final" ? Json{{"final", dedup::DEFAULT_PARAMS()}} : Json();
        o.param_cache = Json::object();  // the card's signature cache, empty on its first run
        return std::make_unique<MixWorker>(tracks, count, out, std::move(o));
    }
    QString round_key() const { return round_key_of(src.path(), PRODUCT, uid, "direct"); }
};

// Day-file records of one output folder.
std::vector<Json> day_records(const QString& out)
{
    EXPECT_TRUE(combo_history().wait_writers(test_limit_s(20.0)));
    std::vector<Json> out_recs;
    QFile f(combo_history().day_path());
    if (!f.open(QIODevice::ReadOnly))
        return out_recs;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const Json r = Json::parse(line.toStdString());
        if (r.value("d", std::string()) == u8(out))
            out_recs.push_back(r);
    }
    return out_recs;
}

// A record's combination: its clip paths in their order.
std::string combo_key(const Json& rec)
{
    std::string key;
    for (const Json& c : rec["c"])
        key += c[0].get<std::string>() + "|";
    return key;
}

// The combinations the day-file records of one output folder hold, each once.
std::size_t distinct_combos(const QString& out)
{
    std::set<std::string> combos;
    for (const Json& r : day_records(out))
        combos.insert(combo_key(r));
    return combos.size();
}

QStringList videos_in(const QString& dir)
{
    return QDir(dir).entryList({"*.mp4"}, QDir::Files, QDir::Name);
}

QStringList stage_folders(const QString& dir)
{
    return QDir(dir).entryList({".ovx-stage-*"}, QDir::Dirs | QDir::Hidden);
}

// ffmpeg and ffprobe processes whose parent is this test; their command lines
// go to `lines` when given.
int tool_children(QStringList* lines = nullptr)
{
    int n = 0;
    for (const QString& e : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f("/proc/" + e + "/stat");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = f.readAll();
        const qsizetype open = s.indexOf('('), close = s.lastIndexOf(')');
        if (open < 0 || close < 0 || close + 4 >= s.size())
            continue;
        const QByteArray comm = s.mid(open + 1, close - open - 1);
        const QList<QByteArray> rest = s.mid(close + 2).split(' ');
        if (rest.size() < 2 || rest[0] == "Z")
            continue;
        if (rest[1].toLongLong() == ::getpid() && (comm == "ffmpeg" || comm == "ffprobe")) {
            ++n;
            if (lines) {
                QFile cl("/proc/" + e + "/cmdline");
                cl.open(QIODevice::ReadOnly);
                *lines << rest[0] + " " + QString::fromUtf8(cl.readAll().replace('\0', ' '));
            }
        }
    }
    return n;
}

class RunE2E : public RealMediaRunTest {
protected:
    // Runs one batch of `count` outputs and checks what every finished batch must show.
    QStringList run_batch(const Card& card, const QString& out, const QString& mode, int count,
                          const QStringList& excluded = {})
    {
        auto w = card.worker(out, mode, count, false, excluded);
        Recorder rec(*w);
        run_worker(*w, kBatchLimitMs);
        EXPECT_EQ(rec.count("error"), 0) << rec.error().toStdString();
        EXPECT_EQ(rec.count("finished"), 1);
        EXPECT_EQ(rec.count("spec_report"), 1);
        const QStringList results = rec.finished();
        EXPECT_EQ(results.size(), count) << rec.statuses().join('\n').toStdString();
        for (const Recorder::Event& e : rec.events())
            if (e.kind == "spec_report") {
                EXPECT_EQ(e.report.value("n", 0), count);
            }
        for (const QString& p : results)
            EXPECT_TRUE(dedup::verify_video(p, 5000, 0.1, 0.3)) << p.toStdString();
        EXPECT_TRUE(stage_folders(out).isEmpty());
        return results;
    }

    void check_card_records(const Card& card, const QString& out, const QStringList& results, int want_uses)
    {
        // One day-file record per output with every field, named as published.
        const std::vector<Json> recs = day_records(out);
        std::set<QString> recorded;
        for (const Json& r : recs) {
            for (const char* k : {"c", "d", "f", "k", "r"})
                EXPECT_TRUE(r.contains(k)) << k << " " << r.dump();
            EXPECT_EQ(r["c"].size(), 3u);
            EXPECT_EQ(r["k"], u8(card.round_key()));
            EXPECT_EQ(r["r"], 1);
            recorded.insert(QString::fromStdString(r["f"].get<std::string>()));
        }
        std::set<QString> published;
        for (const QString& p : results) {
            published.insert(QFileInfo(p).fileName());
            // The name is the card's name for the output's clips.
            QStringList clips;
            for (const Json& r : recs)
                if (r["f"] == u8(QFileInfo(p).fileName()))
                    for (const Json& c : r["c"])
                        clips << QString::fromStdString(c[0].get<std::string>());
            EXPECT_EQ(QFileInfo(p).fileName(), naming::build_output_name(OPERATOR, PRODUCT, clips));
        }
        EXPECT_EQ(recorded, published);

        // Today's uses of the card: one per clip of every output, by track.
        ASSERT_TRUE(wait_used_flushed(test_limit_s(20.0)));
        const Json used = Json::parse(read_all(used_store().paths().used_file).toStdString());
        const Json& scope = used["scopes"][u8(card.uid)];
        long long total = 0;
        for (const Json& t : card.tracks) {
            long long per_track = 0;
            for (const auto& [clip, rec] : scope[t["tid"].get<std::string>()].items())
                per_track += rec["n"].get<long long>();
            EXPECT_EQ(per_track, want_uses / 3) << t["name"];
            total += per_track;
        }
        EXPECT_EQ(total, want_uses);

        // The round space of the card.
        const Json space = _rounds_load()["spaces"][u8(card.round_key())];
        EXPECT_EQ(space["round"], 1);
        EXPECT_EQ(space["last_dir"], u8(out));
    }
};

}  // namespace

// Two clips a track give eight combinations: the first run takes four, the
// second must take exactly the four left.
TEST_F(RunE2E, CopyJoinBatchThenASecondRunIntoTheSameFolder)
{
    Card card(2);
    TempDir outs;
    const QString out = outs.file("25年3月7日");
    const QStringList first = run_batch(card, out, "direct", 4);
    check_card_records(card, out, first, 12);

    const QStringList second = run_batch(card, out, "direct", 4);
    check_card_records(card, out, first + second, 24);  // the folder's records and today's uses of both runs
    EXPECT_EQ(videos_in(out).size(), 8) << "no name repeats across the two runs";
    EXPECT_EQ(distinct_combos(out), 8u) << "no combination repeats across the two runs";
}

// Outputs a start made while it worked in another program folder (its own
// could not be written): once this folder takes over their records, a batch
// into the same output folder takes only the combinations left.
TEST_F(RunE2E, OutputsRecordedInAnotherProgramFolderAreNotMadeAgain)
{
    Card card(2);
    TempDir outs, other;
    const QString out = outs.file("25年3月7日");
    const QStringList first = run_batch(card, out, "direct", 4);
    // Their records, as that start kept them: in the other folder's day file.
    ASSERT_TRUE(combo_history().wait_writers(test_limit_s(20.0)));
    const QString day = combo_history().day_path();
    ASSERT_TRUE(QFile::rename(day, other.file(QFileInfo(day).fileName())));
    ASSERT_TRUE(day_records(out).empty());

    const ComboTakeOver taken = take_over_combos(combo_history(), other.path());
    EXPECT_TRUE(taken.trouble.isEmpty()) << taken.trouble.join('\n').toStdString();
    EXPECT_GE(taken.taken, 4);
    const QStringList second = run_batch(card, out, "direct", 4);
    EXPECT_EQ(videos_in(out).size(), 8);
    EXPECT_EQ(distinct_combos(out), 8u) << "no combination made twice";
}

// Each frame of a video, shrunk to one pixel: its mean colour.
std::vector<std::array<int, 3>> frame_means(const QString& video)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    const RunResult r = run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", video, "-an", "-vf",
                                            "scale=1:1:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                 rs);
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<std::array<int, 3>> out;
    for (qsizetype i = 0; i + 2 < r.out.size(); i += 3)
        out.push_back({static_cast<unsigned char>(r.out[i]), static_cast<unsigned char>(r.out[i + 1]),
                       static_cast<unsigned char>(r.out[i + 2])});
    return out;
}

bool magenta(const std::array<int, 3>& c)
{
    return c[0] > 150 && c[1] < 100 && c[2] > 150;
}

// A clip the operator excluded by hand, then touched (a sync tool, a re-save
// under the same name): no output holds it, as its pictures show.
TEST_F(RunE2E, AHandExcludedClipStaysOutOfEveryOutputAfterItsFileIsTouched)
{
    Card card(2);
    // a2 looks like no other clip: a magenta picture, coded as the rest.
    ClipSpec spec = card_clip_spec(0);
    spec.extra_args[1] = QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:color=magenta:t=fill,noise=alls=40:allf=t+u");
    const QString a2 = qs(card.tracks[0]["clips"][1].get<std::string>());
    ASSERT_TRUE(write_all(a2, read_all(make_clip(spec))));
    const std::vector<std::array<int, 3>> seen = frame_means(a2);
    ASSERT_FALSE(seen.empty());
    ASSERT_TRUE(std::all_of(seen.begin(), seen.end(), magenta)) << "the marked clip reads as marked";

    Json record = Json{{"tracks", card.tracks}};
    ASSERT_TRUE(record_card_exclusion(record, a2, HAND_EXCLUSION_REASON));
    ASSERT_TRUE(set_mtime(a2, double(QDateTime::currentSecsSinceEpoch() + 120)));
    const QSet<QString> ex = card_excluded_paths(record);
    EXPECT_EQ(ex, QSet<QString>{platform::path_key(a2)});

    TempDir outs;
    const QString out = outs.file("25年3月7日");
    // The four combinations without a2, all of them.
    const QStringList results = run_batch(card, out, "direct", 4, QStringList(ex.begin(), ex.end()));
    for (const QString& p : results) {
        const std::vector<std::array<int, 3>> frames = frame_means(p);
        EXPECT_GE(frames.size(), 80u) << p.toStdString();
        EXPECT_TRUE(std::none_of(frames.begin(), frames.end(), magenta)) << p.toStdString();
    }
    for (const Json& r : day_records(out))
        EXPECT_EQ(combo_key(r).find(u8(a2)), std::string::npos) << r.dump();
    EXPECT_EQ(distinct_combos(out), 4u);
}

TEST_F(RunE2E, ReEncodeBatchWithTheDefaultVariation)
{
    Card card;
    TempDir outs;
    const QString out = outs.file("final");
    const QStringList results = run_batch(card, out, "final", 3);
    check_card_records(card, out, results, 9);
}

// A re-encoding batch of 6 stopped with encodes running: the joins after the
// second wait until two outputs are out, then run the real ffmpeg, and the
// stop comes once they do.
TEST_F(RunE2E, ForcedStopLeavesOnlyWholeRecordedOutputs)
{
    Card card;
    TempDir outs;
    const QString out = outs.file("stop");
    auto w = card.worker(out, "final", 6);
    std::atomic<bool> second{false};
    std::atomic<int> joins{0};
    RunSeams seams;
    seams.media.join = [&](const JoinCall& c) {
        if (++joins > 2 && !poll_until([&] { return second.load() || is_aborted(); }, 180s))
            return false;
        return concat_videos(c.clips, c.output_path, c.dedup_params, c.bgm, c.on_bad_file, false, c.allow_prep,
                             c.out_bitrate, c.ov_used);
    };
    w->set_seams(seams);
    Recorder rec(*w);
    QObject::connect(
        w.get(), &MixWorker::status, w.get(),
        [&](const QString& s) {
            if (s.startsWith("第 2/6 条"))
                second = true;
        },
        Qt::DirectConnection);
    w->start();
    ASSERT_TRUE(poll_until([&] { return second.load() || w->isFinished(); }, 180s));
    ASSERT_TRUE(second.load()) << rec.statuses().join('\n').toStdString();
    // The held joins are on their way: the stop finds ffmpeg at work.
    EXPECT_TRUE(poll_until([&] { return tool_children() > 0 || w->isFinished(); }, 60s));

    w->force_cancel();
    QElapsedTimer clock;
    clock.start();
    // The kill is immediate; the bound is generous so that a loaded machine
    // does not fail the test, and no time is asserted.
    while ((active_proc_count() > 0 || tool_children() > 0) && clock.elapsed() < test_limit_ms(10000))
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(active_proc_count(), 0);
    QStringList left;
    EXPECT_EQ(tool_children(&left), 0) << left.join('\n').toStdString();

    ASSERT_TRUE(w->wait(test_limit_ms(60000)));
    EXPECT_EQ(rec.count("finished"), 1);
    EXPECT_EQ(rec.count("error"), 0);
    EXPECT_EQ(rec.count("spec_report"), 0) << "no probing after a forced stop";
    EXPECT_TRUE(stage_folders(out).isEmpty());
    const QStringList files = videos_in(out);
    EXPECT_GE(files.size(), 2);
    EXPECT_LT(files.size(), 6);
    QStringList listed;
    for (const QString& p : rec.finished())
        listed << QFileInfo(p).fileName();
    listed.sort();
    EXPECT_EQ(listed, files) << "the result names every file the batch left";
    // No half file: the verification runs after the stop, so the flag is cleared first.
    clear_abort();
    std::set<QString> recorded;
    for (const Json& r : day_records(out))
        recorded.insert(QString::fromStdString(r["f"].get<std::string>()));
    for (const QString& f : files) {
        EXPECT_TRUE(dedup::verify_video(out + "/" + f, 5000, 0.1, 0.3)) << f.toStdString();
        EXPECT_TRUE(recorded.count(f)) << f.toStdString();
    }
}

namespace {

// A card's batch in a child process (tests/helpers/engine/ovx_batch_child).
std::shared_ptr<platform::Child> start_batch_child(const Card& card, const QString& home, const QString& out,
                                                   long long count, long long hold_after, long long die_after_publish = 0)
{
    const Json spec{{"home", u8(home)},       {"tracks", card.tracks},          {"out", u8(out)},
                    {"count", count},         {"uid", u8(card.uid)},            {"round_key", u8(card.round_key())},
                    {"operator", u8(OPERATOR)}, {"product", u8(PRODUCT)},       {"hold_after", hold_after},
                    {"die_after_publish", die_after_publish}};
    // Beside the program folder, so that a small one is not filled by it.
    const QString spec_file = QFileInfo(home).absolutePath() + QStringLiteral("/child_%1_%2_%3.json")
                                                                  .arg(QFileInfo(home).fileName())
                                                                  .arg(hold_after)
                                                                  .arg(die_after_publish);
    QFile f(spec_file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(spec.dump()));
    f.close();
    platform::SpawnOptions o;
    o.out = platform::Stream::Pipe;
    return platform::Child::start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_batch_child"), {spec_file}, o);
}

// Reads the child's lines until `line` came (true), it ended or `limit` passed.
bool wait_for_line(platform::Child& c, const QByteArray& line, QByteArray& seen, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + test_limit(limit);
    while (!seen.split('\n').contains(line)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{c.out_fd(), POLLIN, 0};
        if (::poll(&p, 1, int(std::min<long long>(left.count(), 1000))) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(c.out_fd(), buf, sizeof buf);
        if (n <= 0)
            return seen.split('\n').contains(line);  // the child ended
        seen.append(buf, n);
    }
    return true;
}

// Today's records of one output folder in a program folder's day file.
std::vector<Json> home_records(const QString& home, const QString& out)
{
    std::vector<Json> recs;
    QFile f(home + "/" + COMBO_PREFIX + QDate::currentDate().toString(Qt::ISODate) + ".jsonl");
    if (!f.open(QIODevice::ReadOnly))
        return recs;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const Json r = Json::parse(line.toStdString());
        if (r.value("d", std::string()) == u8(out))
            recs.push_back(r);
    }
    return recs;
}

// The card's use records in a program folder's mix_used.json: clip -> uses.
std::map<std::string, long long> home_uses(const QString& home, const Card& card)
{
    std::map<std::string, long long> uses;
    const auto bytes = read_all(home + "/mix_used.json");
    if (bytes.isEmpty())
        return uses;
    const Json used = Json::parse(bytes.toStdString(), nullptr, false);
    if (used.is_discarded())
        return uses;
    const Json scope = used.value("scopes", Json::object()).value(u8(card.uid), Json::object());
    for (const auto& [tid, clips] : scope.items())
        for (const auto& [clip, rec] : clips.items())
            uses[clip] += rec.value("n", 0LL);
    return uses;
}

long long total(const std::map<std::string, long long>& uses)
{
    long long n = 0;
    for (const auto& [clip, k] : uses)
        n += k;
    return n;
}

}  // namespace

TEST_F(RunE2E, KilledBatchKeepsTheRecordsOfWhatItPublished)
{
    Card card;
    TempDir home, outs;
    const QString out = outs.file("killed");

    // A 6-output batch whose joins after the second are held before they
    // start: killed once it has booked its second output.
    auto child = start_batch_child(card, home.path(), out, 6, 2);
    ASSERT_TRUE(child);
    QByteArray seen;
    ASSERT_TRUE(wait_for_line(*child, "booked 2", seen, 180s)) << seen.toStdString();
    // The use counts follow the output within a second of its publication; on
    // a loaded machine the test gives them longer (the bound itself is measured
    // by bench_run, not here).
    EXPECT_TRUE(wait_until([&] { return total(home_uses(home.path(), card)) == 6; }, 60s))
        << total(home_uses(home.path(), card));
    child->kill_tree();
    child->wait(-1);

    const QStringList files = videos_in(out);
    ASSERT_EQ(files.size(), 2);
    const std::vector<Json> recs = home_records(home.path(), out);
    std::set<QString> recorded;
    const auto uses = home_uses(home.path(), card);
    for (const Json& r : recs) {
        const QString name = QString::fromStdString(r["f"].get<std::string>());
        recorded.insert(name);
        EXPECT_TRUE(files.contains(name)) << "a record names a file that is not there: " << name.toStdString();
        EXPECT_EQ(r["k"], u8(card.round_key()));
        EXPECT_EQ(r["r"], 1);
        for (const Json& c : r["c"])
            EXPECT_GE(uses.count(c[0].get<std::string>()) ? uses.at(c[0].get<std::string>()) : 0, 1)
                << name.toStdString() << " " << c[0].get<std::string>();
    }
    EXPECT_EQ(recorded, std::set<QString>(files.begin(), files.end())) << "every published output has its record";
    EXPECT_EQ(recs.size(), 2u);
    EXPECT_EQ(total(uses), 6) << "three clips per output, two outputs";

    // A second batch into the same folder makes new combinations only.
    auto again = start_batch_child(card, home.path(), out, 3, 0);
    ASSERT_TRUE(again);
    const platform::Child::Collected done = again->communicate(test_limit_ms(kBatchLimitMs));
    ASSERT_EQ(done.status, 0) << done.out.toStdString();
    EXPECT_TRUE(done.out.contains("finished 3")) << done.out.toStdString();
    EXPECT_EQ(videos_in(out).size(), 5);
    std::set<std::string> combos;
    std::set<QString> names;
    const std::vector<Json> all = home_records(home.path(), out);
    for (const Json& r : all) {
        combos.insert(combo_key(r));
        names.insert(QString::fromStdString(r["f"].get<std::string>()));
    }
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(combos.size(), 5u) << "no combination repeats";
    const QStringList now = videos_in(out);
    EXPECT_EQ(names, std::set<QString>(now.begin(), now.end()));
    EXPECT_EQ(total(home_uses(home.path(), card)), 15);
}

// A killed program's stage folders stay in the folder while it lives and
// after it is killed; the next batch into that folder removes them.
TEST_F(RunE2E, KilledBatchsStageFoldersGoWithTheNextRunIntoTheFolder)
{
    Card card;
    TempDir home, outs;
    const QString out = outs.file("killed");

    // Joins after the first are held before they start, with their stage
    // folders made.
    auto child = start_batch_child(card, home.path(), out, 3, 1);
    ASSERT_TRUE(child);
    QByteArray seen;
    ASSERT_TRUE(wait_for_line(*child, "booked 1", seen, 180s)) << seen.toStdString();
    ASSERT_TRUE(wait_until([&] { return !stage_folders(out).isEmpty(); }, 60s)) << stage_folders(out).join(' ').toStdString();
    const QStringList held = stage_folders(out);
    EXPECT_EQ(sweep_stage_dirs(out), 0) << "a live program's stage folders are its own";
    EXPECT_EQ(stage_folders(out), held);
    child->kill_tree();
    child->wait(-1);
    EXPECT_EQ(stage_folders(out), held) << "a kill leaves them behind";

    auto again = start_batch_child(card, home.path(), out, 1, 0);
    ASSERT_TRUE(again);
    const platform::Child::Collected done = again->communicate(test_limit_ms(kBatchLimitMs));
    ASSERT_EQ(done.status, 0) << done.out.toStdString();
    EXPECT_TRUE(done.out.contains("finished 1")) << done.out.toStdString();
    EXPECT_EQ(videos_in(out).size(), 2);
    EXPECT_TRUE(stage_folders(out).isEmpty()) << stage_folders(out).join(' ').toStdString();
}

namespace {

// Records of one output folder in every day file of a program folder.
std::vector<Json> all_home_records(const QString& home, const QString& out)
{
    std::vector<Json> recs;
    for (const QString& name : QDir(home).entryList({COMBO_PREFIX + "*.jsonl"}, QDir::Files, QDir::Name)) {
        QFile f(home + "/" + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const Json r = Json::parse(line.toStdString(), nullptr, false);
            if (!r.is_discarded() && r.value("d", std::string()) == u8(out))
                recs.push_back(r);
        }
    }
    return recs;
}

// Every output in the folder has exactly one record there, and no
// combination was made twice.
void expect_every_output_recorded(const QString& home, const QString& out, qsizetype want)
{
    const QStringList files = videos_in(out);
    EXPECT_EQ(files.size(), want);
    std::set<QString> names;
    std::set<std::string> combos;
    const std::vector<Json> recs = all_home_records(home, out);
    for (const Json& r : recs) {
        names.insert(QString::fromStdString(r["f"].get<std::string>()));
        combos.insert(combo_key(r));
    }
    EXPECT_EQ(names, std::set<QString>(files.begin(), files.end())) << "every output in the folder has its record";
    EXPECT_EQ(recs.size(), std::size_t(files.size())) << "one record each";
    EXPECT_EQ(combos.size(), recs.size()) << "no combination repeats";
}

}  // namespace

TEST_F(RunE2E, KillsRightAfterAPublicationLeaveNoOutputWithoutItsRecord)
{
    Card card;
    TempDir home, outs;
    const QString out = outs.file("kills");
    // Programs killed the moment an output has taken its name, before its
    // record: after their first, second and first output. With three joins
    // at a time another output may take its name in the same moment, before
    // the kill lands: it must be recorded all the same.
    qsizetype made = 0;
    for (const long long kill_at : {1LL, 2LL, 1LL}) {
        auto child = start_batch_child(card, home.path(), out, 4, 0, kill_at);
        ASSERT_TRUE(child);
        const platform::Child::Collected done = child->communicate(test_limit_ms(kBatchLimitMs));
        EXPECT_FALSE(done.out.contains("finished")) << "killed: " << done.out.toStdString();
        const qsizetype now = videos_in(out).size();
        EXPECT_GE(now, made + kill_at);
        made = now;
    }
    // The next program records what they left before it draws anything.
    auto again = start_batch_child(card, home.path(), out, 2, 0);
    ASSERT_TRUE(again);
    const platform::Child::Collected done = again->communicate(test_limit_ms(kBatchLimitMs));
    ASSERT_EQ(done.status, 0) << done.out.toStdString();
    EXPECT_TRUE(done.out.contains("finished 2")) << done.out.toStdString();
    EXPECT_FALSE(done.out.contains("trouble"));
    expect_every_output_recorded(home.path(), out, made + 2);
    const QRegularExpression patched(QStringLiteral("补记 \\d+ 条成片的组合记录"));
    EXPECT_TRUE(QString::fromUtf8(read_all(home.file("ovx_ui.log"))).contains(patched));
}

// A program killed the moment its output took its name, and the output moved
// out of the folder before the next batch: the journal's line is the record
// of that publication, so the next batch records it and does not make its
// combination again in that round.
TEST_F(RunE2E, AnOutputMovedAwayAfterAKillIsRecordedAndNotMadeAgainInItsRound)
{
    Card card(1);  // one clip per track: one combination
    TempDir home, outs, aside;
    const QString out = outs.file("moved");
    auto child = start_batch_child(card, home.path(), out, 1, 0, 1);
    ASSERT_TRUE(child);
    const platform::Child::Collected killed = child->communicate(test_limit_ms(kBatchLimitMs));
    EXPECT_FALSE(killed.out.contains("finished")) << killed.out.toStdString();
    const QStringList made = videos_in(out);
    ASSERT_EQ(made.size(), 1);
    ASSERT_TRUE(QFile::rename(out + '/' + made[0], aside.file(made[0])));

    auto again = start_batch_child(card, home.path(), out, 1, 0);
    ASSERT_TRUE(again);
    const platform::Child::Collected done = again->communicate(test_limit_ms(kBatchLimitMs));
    ASSERT_EQ(done.status, 0) << done.out.toStdString();
    EXPECT_TRUE(read_all(home.file("ovx_ui.log")).contains("补记 1 条成片的组合记录")) << done.out.toStdString();
    std::set<QString> names;
    std::set<std::pair<std::string, long long>> in_rounds;
    const std::vector<Json> recs = all_home_records(home.path(), out);
    for (const Json& r : recs) {
        names.insert(QString::fromStdString(r["f"].get<std::string>()));
        EXPECT_TRUE(in_rounds.insert({combo_key(r), r.value("r", 0LL)}).second)
            << "made twice in round " << r.value("r", 0LL) << ": " << r.dump();
    }
    EXPECT_TRUE(names.count(made[0])) << "the moved output is recorded";
    EXPECT_EQ(recs.size(), std::size_t(1 + videos_in(out).size())) << "one record per output made, the moved one's too";
}

TEST_F(RunE2E, TwoBatchesWithTheClockADayBackRepeatNoCombinationAndKeepTheCounts)
{
    Card card;
    TempDir home, outs;
    const QString out = outs.file("clock");
    auto first = start_batch_child(card, home.path(), out, 3, 0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->communicate(test_limit_ms(kBatchLimitMs)).status, 0);

    // The clock set back a day: what the program wrote is of the day after today.
    const QDate today = QDate::currentDate();
    const auto day_file = [&](const QDate& d) { return home.file(COMBO_PREFIX + d.toString(Qt::ISODate) + ".jsonl"); };
    ASSERT_TRUE(QFile::rename(day_file(today), day_file(today.addDays(1))));
    Json used = Json::parse(read_all(home.file("mix_used.json")).toStdString());
    ASSERT_EQ(used["_date"], u8(today.toString(Qt::ISODate)));
    used["_date"] = u8(today.addDays(1).toString(Qt::ISODate));
    home.write("mix_used.json", QByteArray::fromStdString(used.dump(1)));

    auto second = start_batch_child(card, home.path(), out, 3, 0);
    ASSERT_TRUE(second);
    const platform::Child::Collected done = second->communicate(test_limit_ms(kBatchLimitMs));
    ASSERT_EQ(done.status, 0) << done.out.toStdString();
    EXPECT_TRUE(done.out.contains("finished 3")) << done.out.toStdString();
    expect_every_output_recorded(home.path(), out, 6);
    const Json after = Json::parse(read_all(home.file("mix_used.json")).toStdString());
    EXPECT_EQ(after["_date"], u8(today.addDays(1).toString(Qt::ISODate))) << "the later day's counts are not written over";
    EXPECT_EQ(total(home_uses(home.path(), card)), 18) << "both batches' uses, three clips an output";
    EXPECT_TRUE(read_all(home.file("ovx_ui.log")).contains("时间被调回了"));
}

TEST_F(RunE2E, AProgramFolderThatFillsUpStopsTheBatchAndEveryOutputIsRecordedOnceThereIsRoom)
{
    TempDir base, outs;
    const QString home = base.file("home");
    ASSERT_TRUE(QDir().mkpath(home));
    MemoryDisk disk(home, 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs for the program folder here (" << disk.why()
                     << "); the injected-failure tests of the worker cover the same road";
    Card card(4);
    const QString out = outs.file("full");  // the outputs on another disk

    auto child = start_batch_child(card, home, out, 12, 0);
    ASSERT_TRUE(child);
    QByteArray seen;
    ASSERT_TRUE(wait_for_line(*child, "booked 2", seen, 180s)) << seen.toStdString();
    disk.fill_bytes();
    const platform::Child::Collected done = child->communicate(test_limit_ms(kBatchLimitMs));
    seen += done.out;
    ASSERT_EQ(done.status, 0) << seen.toStdString();
    EXPECT_TRUE(seen.contains("trouble 记录写不进去：程序文件夹所在的磁盘满了（")) << seen.toStdString();
    EXPECT_LT(videos_in(out).size(), 12) << "no further output once the records could not be written";

    // Room again: the next batch writes what was kept before it draws.
    disk.free_bytes();
    auto again = start_batch_child(card, home, out, 1, 0);
    ASSERT_TRUE(again);
    const platform::Child::Collected next = again->communicate(test_limit_ms(kBatchLimitMs));
    ASSERT_EQ(next.status, 0) << next.out.toStdString();
    EXPECT_FALSE(next.out.contains("trouble")) << next.out.toStdString();
    expect_every_output_recorded(home, out, videos_in(out).size());
}

namespace {

// The tool home of the program pointed at stand-ins that note every start
// ("ffmpeg …" or "ffprobe …", one line each) and then run the real tool.
class ToolLog {
public:
    ToolLog()
    {
        QDir().mkpath(home_.file("ffmpeg"));
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            const QString real = platform::find_program(QString::fromLatin1(tool));
            const QString script = home_.file(QStringLiteral("ffmpeg/%1").arg(tool));
            QFile f(script);
            f.open(QIODevice::WriteOnly);
            f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"%1 $*\" >> '%2'\nexec '%3' \"$@\"\n")
                        .arg(QString::fromLatin1(tool), home_.file("calls.log"), real)
                        .toUtf8());
            f.close();
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        old_ = qgetenv("VELMOR_HOME");
        qputenv("VELMOR_HOME", home_.path().toUtf8());
        reset_tool_location_for_tests();
    }
    ~ToolLog()
    {
        if (old_.isNull())
            qunsetenv("VELMOR_HOME");
        else
            qputenv("VELMOR_HOME", old_);
        reset_tool_location_for_tests();
    }
    QStringList calls(const QString& tool, const QString& holding = {}) const
    {
        QStringList out;
        for (const QString& line : QString::fromUtf8(read_all(home_.file("calls.log"))).split('\n'))
            if (line.startsWith(tool + " ") && line.contains(holding))
                out << line;
        return out;
    }

private:
    TempDir home_;
    QByteArray old_;
};

}  // namespace

TEST_F(RunE2E, CopyBatchVerifiesItsOutputsWithoutFfprobe)
{
    Card card(4);
    TempDir outs;
    const QString out = outs.file("reader");
    dedup::probe_cache_clear();
    dedup::_key_cache_clear_for_tests();
    ToolLog tools;
    auto w = card.worker(out, "direct", 6);
    Recorder rec(*w);
    run_worker(*w, kBatchLimitMs);
    ASSERT_EQ(rec.finished().size(), 6) << rec.statuses().join('\n').toStdString();
    EXPECT_TRUE(tools.calls("ffprobe").isEmpty())
        << "the reader reads the clips and every output: " << tools.calls("ffprobe").join('\n').toStdString();
    EXPECT_EQ(tools.calls("ffmpeg", "-f concat").size(), 6);
    // Three decodes for the whole batch: the heads of its first clips (what
    // ffprobe's packet count would have decoded of every output) and the
    // check of each of its first two outputs.
    EXPECT_EQ(tools.calls("ffmpeg", "-f null").size(), 3) << tools.calls("ffmpeg", "-f null").join('\n').toStdString();
    for (const QString& p : rec.finished())
        EXPECT_TRUE(dedup::verify_video(p, 5000, 0.1, 0.3)) << p.toStdString();
}

TEST_F(RunE2E, AnOutputTheReaderDeclinesCostsOneFfprobeAndKeepsItsVerdict)
{
    Card card(4);
    TempDir outs;
    const QString out = outs.file("declined");
    const QString kept = outs.file("cut.mp4");
    dedup::probe_cache_clear();
    dedup::_key_cache_clear_for_tests();
    ToolLog tools;
    auto w = card.worker(out, "direct", 6);
    // The second join comes out cut short at its end: its movie box (at the
    // front) still promises samples the file no longer holds.
    RunSeams seams;
    std::atomic<int> joins{0};
    seams.media.join = [&](const JoinCall& c) {
        const bool ok = concat_videos(c.clips, c.output_path, c.dedup_params, c.bgm, c.on_bad_file, false,
                                      c.allow_prep, c.out_bitrate, c.ov_used);
        if (ok && ++joins == 2) {
            QFile f(c.output_path);
            f.resize(f.size() - 4096);
            QFile::copy(c.output_path, kept);
        }
        return ok;
    };
    w->set_seams(seams);
    Recorder rec(*w);
    run_worker(*w, kBatchLimitMs);
    EXPECT_EQ(rec.finished().size(), 6) << "a refill replaces the refused output";
    const QStringList probes = tools.calls("ffprobe");
    ASSERT_EQ(probes.size(), 1) << probes.join('\n').toStdString();
    EXPECT_TRUE(probes.first().contains("-count_packets"));

    // ffprobe alone says the same of the cut file: incomplete.
    ASSERT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(mp4::read_packet_facts(kept)) << "the reader declines the cut file";
    const auto counts = dedup::_packet_count_probe(kept);
    ASSERT_TRUE(counts);
    EXPECT_FALSE(dedup::_integrity_ok(*counts, dedup::probe_video(kept)));
    for (const QString& p : rec.finished())
        EXPECT_NE(QFileInfo(p).size(), QFileInfo(kept).size());
}

// Clips of one flat colour re-encode far under the rate floor, and the
// floor's own pass cannot lift them: every output is dropped. The batch ends
// with none, and each dropped output has its line with the measured rate and
// counts in the tally; the bar never fills.
TEST_F(RunE2E, FlatColourOutputsUnderTheRateFloorAreTalliedAndLogged)
{
    ScopedBaseDir base;  // dedup_error.log goes here
    Card card(1);  // one combination: one output made and dropped, then nothing left to try
    ClipSpec flat = card_clip_spec(0);
    flat.extra_args = {"-vf", "drawbox=x=0:y=0:w=iw:h=ih:color=red:t=fill"};
    const QByteArray flat_bytes = read_all(make_clip(flat));
    for (const char* letter : {"a", "b", "c"})
        for (int n = 1; n <= 1; ++n)
            card.src.write(QStringLiteral("%1/%1%2.mp4").arg(letter).arg(n), flat_bytes);
    TempDir outs;
    auto w = card.worker(outs.file("flat"), "final", 2);  // asks for more than the one it can try
    Recorder rec(*w);
    run_worker(*w, kBatchLimitMs);

    EXPECT_EQ(rec.count("error"), 0) << rec.error().toStdString();
    EXPECT_TRUE(rec.finished().isEmpty());
    for (const auto& p : rec.progress())
        EXPECT_EQ(p, std::make_pair(0, 2));
    const OutputTally tally = rec.tally();
    EXPECT_EQ(tally.failed, 1);
    EXPECT_EQ(tally.below_floor, tally.failed);
    EXPECT_GT(tally.low_rate_bps, 0);
    EXPECT_LT(tally.low_rate_bps, MIN_VIDEO_BITRATE);
    EXPECT_TRUE(no_output_cause(tally).startsWith(QStringLiteral("%1 条成片都因码率不足被丢弃：视频码率只有 ").arg(tally.failed)))
        << no_output_cause(tally).toStdString();

    const QStringList lines = QString::fromUtf8(read_all(base.file("dedup_error.log"))).split('\n', Qt::SkipEmptyParts);
    const QStringList rate_lines = lines.filter(QStringLiteral("出片失败 码率: "));
    EXPECT_EQ(rate_lines.size(), tally.failed) << lines.join('\n').toStdString();
    for (const QString& l : rate_lines)
        EXPECT_TRUE(l.contains(QStringLiteral(".mp4 — 视频码率只有 ")) && l.contains(QStringLiteral("低于最低 1000 kbps")) &&
                    l.endsWith(QStringLiteral("，已丢弃")))
            << l.toStdString();
    EXPECT_TRUE(stage_folders(outs.file("flat")).isEmpty());
    EXPECT_TRUE(videos_in(outs.file("flat")).isEmpty());
}

TEST_F(RunE2E, StreamCopyPreflightOnRealClips)
{
    {
        SCOPED_TRACE("a clip of another profile is skipped, named by what it misses");
        Card card(3, {{0, 2}});
        TempDir outs;
        auto w = card.worker(outs.file("odd"), "direct", 4);
        Recorder rec(*w);
        run_worker(*w, kBatchLimitMs);
        EXPECT_TRUE(rec.has_status("⚠ 跟标准不一样，无法直接拼接：已跳过 1 个素材（编码档次（High）；其余照常出）"))
            << rec.statuses().join('\n').toStdString();
        EXPECT_EQ(rec.finished().size(), 4);
        for (const QString& p : rec.finished())
            EXPECT_FALSE(p.contains("a2+")) << p.toStdString();
        EXPECT_FALSE(w->param_cache().is_null()) << "the analysis leaves the card's cache to the window";
    }
    {
        SCOPED_TRACE("a track left without a joinable clip stops the run");
        Card card(2, {{2, 1}, {2, 2}});
        TempDir outs;
        auto w = card.worker(outs.file("stop"), "direct", 2);
        Recorder rec(*w);
        run_worker(*w, kBatchLimitMs);
        EXPECT_EQ(rec.count("finished"), 0);
        ASSERT_EQ(rec.count("error"), 1);
        EXPECT_TRUE(rec.error().startsWith("能一起拼的素材不够。\n\n这张卡 6 个素材里，只有 4 个规格一致、能一起拼，能出 "))
            << rec.error().toStdString();
        EXPECT_TRUE(rec.error().endsWith("\n\n（这些轨道一个视频参数相同的素材都没有：C）"));
        EXPECT_TRUE(rec.error().contains("\n\n其中 2 个素材跟标准不一样（编码档次（High）），无法直接拼接、已跳过；这张卡的素材共 2 套参数。"))
            << rec.error().toStdString();
        const QStringList st = rec.statuses();
        EXPECT_EQ(st.first(), "正在核对素材规格…");
        EXPECT_EQ(st.last(), "素材跟标准不一样，无法直接拼接，已中止");
        EXPECT_FALSE(QFileInfo::exists(outs.file("stop")));
    }
}

