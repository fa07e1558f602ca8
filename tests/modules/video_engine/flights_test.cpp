// A submission the service charges on arrival: whatever becomes of its answer
// or of the program, it ends with a local record (or, when it was surely not
// charged, with none), and nothing is ever recorded twice.

#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/submit_flights.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"
#include "modules/video_gen/feed_rules.h"
#include "modules/video_gen/page_rules.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "gen_fixture.h"
#include "support/test_time.h"

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

SubmitArgs flight_args()
{
    SubmitArgs a;
    a.prompt = QStringLiteral("海边的猫");
    a.dur = 8;
    a.res = QStringLiteral("768P");
    a.ratio = QStringLiteral("9:16");
    a.model = QStringLiteral("h3");
    a.price = 1.08;
    return a;
}

// What a submission ended as: "recorded", "unknown", "unwritten" or
// "failed", with its text.
std::pair<std::string, QString> submit_end(const GenContext& ctx, const SubmitArgs& a = flight_args())
{
    try {
        return {"recorded", api_submit(ctx, a).first};
    } catch (const SubmitUnsettled& e) {
        return {e.how() == SubmitUnsettled::How::unknown ? "unknown" : "unwritten", e.text()};
    } catch (const GenError& e) {
        return {"failed", e.text()};
    }
}

// The journal's lines that still say something.
std::vector<std::string> journal_lines(const GenContext& ctx)
{
    std::vector<std::string> out;
    for (const std::string& l : file_lines(ctx.paths.submit_journal()))
        if (l.find_first_not_of(' ') != std::string::npos)
            out.push_back(l);
    return out;
}

}  // namespace

TEST(GenFlights, AnAnswerThatNeverComesIsAnUnknownRecordNeverAFailure)
{
    // A server that takes connections and never shakes hands (its backlog
    // accepts them; nothing reads).
    const int mute = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(mute, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(mute, 8), 0);
    socklen_t at_len = sizeof at;
    ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&at), &at_len), 0);
    const QString mute_srv = QStringLiteral("https://127.0.0.1:%1").arg(ntohs(at.sin_port));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } mute_closer{mute};

    struct Case {
        const char* name;
        std::function<void(GenService&)> setup;
        const char* end;
        QString text_starts;
        int submits_heard;
    } cases[] = {
        {"answered after the time-out",
         [](GenService& s) {
             s.ctx.submit_timeout_s = 1;
             s.gen.submit_delay_ms = 4000;
         },
         "unknown", QStringLiteral("提交结果不明（服务器连上了，却一直没有回话"), 1},
        {"charged, then the connection dropped", [](GenService& s) { s.gen.submit_drop = true; }, "unknown",
         QStringLiteral("提交结果不明（连接中途断开"), 1},
        {"charged, answered with something that is not JSON",
         [](GenService& s) {
             s.fake.route("POST", "/api/submit", [](const FakeRequest&) { return FakeReply::text("<html>ok</html>"); });
         },
         "unknown", QStringLiteral("提交结果不明（服务器的应答无法解析"), 1},
        {"refused: not charged", [](GenService& s) { s.gen.balances[QStringLiteral("tok-1")] = 0; }, "failed",
         QStringLiteral("积分不足"), 1},
        {"nothing listening: never sent", [](GenService& s) { s.ctx.srv = QStringLiteral("https://127.0.0.1:1"); },
         "failed", QStringLiteral("connection refused"), 0},
        {"a server that never shakes hands: never sent",
         [&](GenService& s) {
             s.ctx.srv = mute_srv;
             s.ctx.submit_timeout_s = 1;
         },
         "failed", QStringLiteral("timed out"), 0},
        {"the journal cannot be written: never sent",
         [](GenService& s) { QDir().mkpath(s.ctx.paths.submit_journal()); }, "failed",
         QStringLiteral("本地记录写不进去，任务没有提交"), 0},
        {"a pipe in the journal's place: never sent, never waited on",
         [](GenService& s) { ::mkfifo(QFile::encodeName(s.ctx.paths.submit_journal()).constData(), 0600); }, "failed",
         QStringLiteral("本地记录写不进去，任务没有提交"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenService g;
        ScopedBaseDir logs;
        c.setup(g);
        const auto [end, text] = submit_end(g.ctx);
        EXPECT_EQ(end, c.end);
        EXPECT_TRUE(text.startsWith(c.text_starts)) << text.toStdString();
        EXPECT_EQ(g.fake.count("/api/submit"), c.submits_heard);
        const std::vector<Json> recs = file_records(g.ctx.paths.queue);
        if (std::string(c.end) == "failed") {
            EXPECT_TRUE(recs.empty());
            continue;
        }
        EXPECT_TRUE(text.endsWith(QStringLiteral("服务器可能已扣积分，请核对余额后再决定是否重新提交")));
        // Its time, parameters and price, and why; no task to watch.
        ASSERT_EQ(recs.size(), 1u);
        const Json& r = recs[0];
        EXPECT_EQ(r["status"], "unknown");
        EXPECT_EQ(r["task_id"], "");
        EXPECT_EQ(r["submitted"], "2025-03-07 10:20:30");
        EXPECT_EQ(r["prompt"], "海边的猫");
        EXPECT_EQ(r["dur"], 8);
        EXPECT_EQ(r["res"], "768P");
        EXPECT_EQ(r["price"], 1.08);
        EXPECT_EQ(r["account"], "u");
        EXPECT_FALSE(r.value("unknown_reason", "").empty());
        EXPECT_TRUE(journal_lines(g.ctx).empty());
        EXPECT_TRUE(read_all(UI_LOG_FILE()).contains("提交结果不明")) << read_all(UI_LOG_FILE()).toStdString();

        // The watch has nothing to follow, "清记录" keeps it, and the
        // operator dismisses it.
        const ScanResult pass = scan_once(g.ctx, {});
        EXPECT_TRUE(pass.all_done);
        EXPECT_FALSE(pass.waiting);
        EXPECT_EQ(g.fake.count("/api/task_poll"), 0);
        EXPECT_EQ(clear_finished(g.ctx), 0);
        EXPECT_TRUE(dismiss_unknown(g.ctx, QString::fromStdString(r["submit_id"].get<std::string>())));
        EXPECT_TRUE(load_queue(g.ctx).empty());
    }
}

TEST(GenFlights, AQuitWritesTheUnansweredAndALateAnswerTakesItsPlace)
{
    GenService g;
    g.gen.submit_delay_ms = 3000;
    std::pair<std::string, QString> end;
    std::thread submitting([&] { end = submit_end(g.ctx); });
    ASSERT_TRUE(g.fake.wait_for("/api/submit", 1));
    ASSERT_TRUE(spin_until_limit([&] { return submissions_in_flight(g.ctx) == 1; }, std::chrono::seconds(30)));

    EXPECT_EQ(abandon_submissions(g.ctx, QStringLiteral("退出时还没等到服务器回话")), 1);
    EXPECT_EQ(submissions_in_flight(g.ctx), 0);
    std::vector<Json> recs = load_queue(g.ctx);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["status"], "unknown");
    EXPECT_EQ(recs[0]["unknown_reason"], "退出时还没等到服务器回话");
    const Json sid = recs[0]["submit_id"];

    // The answer still came before the process went: it takes the place of
    // the record of unknown outcome, once.
    submitting.join();
    EXPECT_EQ(end.first, "recorded");
    recs = load_queue(g.ctx);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["status"], "pending");
    EXPECT_EQ(recs[0]["task_id"], "gen-1");
    EXPECT_EQ(recs[0]["submit_id"], sid);
    EXPECT_TRUE(journal_lines(g.ctx).empty());
    EXPECT_EQ(abandon_submissions(g.ctx, QStringLiteral("again")), 0);
}

// The disk of the data folder fills between the charge and the answer: the
// record waits in memory and on its journal line (written over in place),
// and once there is room it is written, watched and downloaded.
TEST(GenFlights, ARecordTheDiskRefusesWaitsAndIsWrittenOnceThereIsRoom)
{
    GenService g;
    ScopedBaseDir logs;
    g.gen.next_lives.push_back({FakeGeneration::success_clip()});
    std::optional<ScopedFolderFault> full;
    g.gen.on_charged = [&](const QString&) { full.emplace(g.ctx.paths.dir); };

    const auto [end, text] = submit_end(g.ctx);
    EXPECT_EQ(end, "unwritten");
    EXPECT_TRUE(text.startsWith(QStringLiteral("已提交（已扣积分），本地记录暂时写不进去"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("gen-1")));
    EXPECT_TRUE(file_records(g.ctx.paths.queue).empty());
    const std::vector<std::string> journal = journal_lines(g.ctx);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("\"stage\": \"answered\""), std::string::npos) << journal[0];
    EXPECT_NE(journal[0].find("\"task_id\": \"gen-1\""), std::string::npos) << journal[0];

    // Still no room: the pass says it waits.
    ScanResult r = scan_once(g.ctx, {});
    EXPECT_TRUE(r.waiting);
    EXPECT_TRUE(file_records(g.ctx.paths.queue).empty());

    full->lift();
    r = scan_once(g.ctx, {});
    EXPECT_FALSE(r.waiting);
    const std::vector<Json> recs = load_queue(g.ctx);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["task_id"], "gen-1");
    EXPECT_EQ(recs[0]["status"], "done");
    EXPECT_EQ(recs[0]["charge"], 1.08);
    ASSERT_EQ(r.downloaded.size(), 1);
    EXPECT_EQ(read_all(r.downloaded[0]), FakeGeneration::clip_bytes());
    EXPECT_EQ(ledger_rows(g.ctx).size(), 1u);
    EXPECT_TRUE(journal_lines(g.ctx).empty());
    EXPECT_EQ(read_all(g.ctx.paths.submit_journal()), QByteArray());
}

// What a killed program (or one whose disk stayed full to its end) left in
// the journal is recorded by the next start's repair, once.
TEST(GenFlights, TheNextStartRecordsWhatTheJournalHolds)
{
    GenService g;
    ScopedBaseDir logs;
    Json sent = pending_record(QString());
    sent["submit_id"] = "aaaa";
    sent["charge"] = nullptr;
    Json answered = pending_record(QStringLiteral("t9"));
    answered["submit_id"] = "bbbb";
    {
        std::lock_guard lk(g.gen.mu);
        g.gen.lives[QStringLiteral("t9")] = {FakeGeneration::success_clip()};
    }
    const QByteArray blanks(512, ' ');
    g.write(g.ctx.paths.submit_journal(),
            json_dump_bytes(Json{{"sid", "aaaa"}, {"stage", "sending"}, {"price", 1.08}, {"rec", sent}}, JsonStyle::spaced()) +
                blanks + "\n" +
                json_dump_bytes(Json{{"sid", "bbbb"}, {"stage", "answered"}, {"price", 1.08}, {"rec", answered}},
                                JsonStyle::spaced()) +
                blanks + "\n");

    const ScanResult rep = repair_once(g.ctx, {});
    EXPECT_FALSE(rep.waiting);
    std::vector<Json> recs = load_queue(g.ctx);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]["status"], "unknown");
    EXPECT_EQ(recs[0]["unknown_reason"], "程序在等服务器回话时被关掉了");
    EXPECT_EQ(recs[0]["price"], 1.08);
    EXPECT_EQ(recs[1]["task_id"], "t9");
    EXPECT_EQ(recs[1]["status"], "pending");
    EXPECT_EQ(read_all(g.ctx.paths.submit_journal()), QByteArray());

    // A journal line that came back (a blanking that never reached the disk)
    // brings nothing twice; the answered task is watched as any other.
    g.write(g.ctx.paths.submit_journal(),
            json_dump_bytes(Json{{"sid", "bbbb"}, {"stage", "answered"}, {"price", 1.08}, {"rec", answered}},
                            JsonStyle::spaced()) +
                "\n");
    const ScanResult pass = scan_once(g.ctx, {});
    recs = load_queue(g.ctx);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1]["status"], "done");
    EXPECT_EQ(pass.downloaded.size(), 1);
}

// Only an answer that names a task is a submission, and only a refusal in
// the service's words (a 4xx with its "detail") says nothing was charged.
// Any other answer after the request arrived (a gateway's page, a server
// error with or without the service's words, a 2xx without a task) leaves the
// outcome unknown: a record of its own, and a text that advises no retry.
TEST(GenFlights, AnAnswerThatNamesNoTaskIsAnUnknownOutcome)
{
    struct Case {
        const char* name;
        bool owner;  // the upstream path
        FakeReply answer;
        Json charge;  // the record's charge
    } cases[] = {
        {"a gateway's time-out page (504)", false,
         FakeReply::text("<html><body><h1>Gateway Time-out</h1></body></html>", 504), nullptr},
        {"a gateway that lost its backend (502)", false, FakeReply::text("<html>Bad Gateway</html>", 502), nullptr},
        {"503 in the service's words", false, FakeReply::error(503, QStringLiteral("服务繁忙，请稍后再试")), nullptr},
        {"500 in the service's words", false, FakeReply::error(500, QStringLiteral("内部错误")), nullptr},
        {"200 without a task id", false, FakeReply::json({{"charged", 1.08}}), 1.08},
        {"200 with an empty task id", false, FakeReply::json({{"task_id", ""}, {"charged", 1.08}}), 1.08},
        {"upstream 200 without data", true, FakeReply::json({{"code", 200}}), Json()},
        {"upstream 503", true, FakeReply::text("busy", 503), Json()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenService g;
        ScopedBaseDir logs;
        if (c.owner)
            g.owner_mode();
        const FakeReply answer = c.answer;
        g.fake.route("POST", c.owner ? "/v1/media/generate" : "/api/submit", [&g, answer](const FakeRequest&) {
            {
                std::lock_guard lk(g.gen.mu);
                g.gen.balances[QStringLiteral("tok-1")] -= 1.08;  // charged on arrival
            }
            return answer;
        });
        const auto [end, text] = submit_end(g.ctx);
        EXPECT_EQ(end, "unknown") << text.toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("提交结果不明（"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("稍后再试"))) << text.toStdString();
        const std::vector<Json> recs = file_records(g.ctx.paths.queue);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0]["status"], "unknown");
        EXPECT_EQ(recs[0]["price"], 1.08);
        EXPECT_EQ(recs[0]["prompt"], "海边的猫");
        if (!c.owner) {
            EXPECT_EQ(recs[0]["charge"], c.charge);
        }
        EXPECT_TRUE(journal_lines(g.ctx).empty());
    }
}

// The disk of the data folder was full and the program died inside the
// rewrite of a journal line in place: the line is torn (the answer's text
// over the head of the request's, blanks over a settled line's head). Such a
// submission may have been charged: it gets a record of unknown outcome with
// what can be read of it, or at least its own line in the UI log, once.
TEST(GenFlights, ATornJournalLineAtTheStartIsAnUnknownRecordOfWhatCanBeRead)
{
    GenService g;
    ScopedBaseDir logs;
    Json sent = pending_record(QString());
    sent["submit_id"] = "aaaa";
    sent["prompt"] = "雨里的狗";
    sent["charge"] = nullptr;
    Json answered = sent;
    answered["task_id"] = "gen-7";
    answered["submitted"] = "2025-03-07 10:00:05";
    const auto line = [](const char* sid, const char* stage, const Json& rec) {
        QByteArray l = json_dump_bytes(Json{{"sid", sid}, {"stage", stage}, {"price", 1.08}, {"rec", rec}}, JsonStyle::spaced());
        return l;
    };
    const QByteArray before = line("aaaa", "sending", sent);
    const QByteArray room = before + QByteArray(512, ' ');
    QByteArray after = line("aaaa", "answered", answered);
    after += QByteArray(room.size() - after.size(), ' ');
    // Cut after the answer's task id, before its prompt.
    const qsizetype cut = after.indexOf("\"out\"");
    ASSERT_GT(cut, 0);
    const QByteArray torn_answer = after.left(cut) + room.mid(cut);
    // A settled line blanked up to the middle of its prompt.
    Json other = sent;
    other["submit_id"] = "bbbb";
    other["prompt"] = "山顶的云";
    const QByteArray settled = line("bbbb", "sending", other) + QByteArray(512, ' ');
    const qsizetype into = settled.indexOf("山顶");
    const QByteArray torn_blanks = QByteArray(into, ' ') + settled.mid(into);
    g.write(g.ctx.paths.submit_journal(), torn_answer + "\n" + torn_blanks + "\n" + QByteArray("}}  \n"));

    for (int start = 0; start < 2; ++start) {  // the second start finds nothing more
        SCOPED_TRACE(start);
        (void)repair_once(g.ctx, {});
        const std::vector<Json> recs = load_queue(g.ctx);
        ASSERT_EQ(recs.size(), 2u);
        for (const Json& r : recs)
            EXPECT_EQ(r["status"], "unknown");
        // The torn answer: its task id, and the request's tail (its prompt).
        EXPECT_EQ(recs[0]["submit_id"], "aaaa");
        EXPECT_EQ(recs[0]["task_id"], "gen-7");
        EXPECT_EQ(recs[0]["prompt"], "雨里的狗");
        EXPECT_EQ(recs[0]["price"], 1.08);
        EXPECT_EQ(recs[0]["dur"], 8);
        EXPECT_NE(recs[0]["unknown_reason"].get<std::string>().find("gen-7"), std::string::npos);
        // The blanked one: what its tail still holds.
        EXPECT_EQ(recs[1]["submit_id"], "bbbb");
        EXPECT_FALSE(recs[1].contains("prompt"));
        // Each said in the UI log, the unreadable rest too; once.
        const QByteArray log = read_all(UI_LOG_FILE());
        EXPECT_EQ(log.count("提交结果不明"), 3) << log.toStdString();
        // The advice to check the balance goes only with the lines naming no task.
        EXPECT_EQ(log.count(unknown_advice().toUtf8()), 2) << log.toStdString();
        EXPECT_EQ(log.count("已知任务 gen-7，盯片会查询它的结果"), 1) << log.toStdString();
        EXPECT_TRUE(journal_lines(g.ctx).empty());
    }
    // Before the watch's first poll: the one naming its task says it is
    // known and followed, with no advice to resubmit; the other keeps it.
    const std::vector<Json> recs = load_queue(g.ctx);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(feed::unknown_card_text(recs[0]), QStringLiteral("已提交（任务 gen-7）\n正在查询结果"));
    EXPECT_EQ(feed::preview_state_text(recs[0]), QStringLiteral("⏳ 已提交，正在查询结果"));
    const QString tip = feed::unknown_card_tip(recs[0]);
    EXPECT_TRUE(tip.contains(QStringLiteral("盯片会查询它的结果"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("重新提交"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("🗑"))) << tip.toStdString();
    EXPECT_EQ(feed::unknown_card_text(recs[1]), QStringLiteral("提交结果不明\n") + unknown_advice());
    EXPECT_EQ(feed::preview_state_text(recs[1]), QStringLiteral("⚠ 提交结果不明"));
    EXPECT_TRUE(feed::unknown_card_tip(recs[1]).contains(unknown_advice()));
    // The operator dismisses the one naming no task; the watch keeps the other.
    EXPECT_FALSE(dismiss_unknown(g.ctx, QStringLiteral("aaaa")));
    EXPECT_TRUE(dismiss_unknown(g.ctx, QStringLiteral("bbbb")));
    ASSERT_EQ(load_queue(g.ctx).size(), 1u);
    EXPECT_EQ(load_queue(g.ctx)[0]["task_id"], "gen-7");
}

// A torn answered line whose task id can still be read: the service took the
// task, so the watch follows it like any other. The poll's first answer makes
// it a followed task (its card shows what the poll found, not the lost
// answer's advice), its paid result is fetched once or its refund asked once,
// and the ledger has one row for it. A torn line whose task the queue already
// holds under its own record adds none.
TEST(GenFlights, ATaskWhoseIdSurvivedATornLineIsFollowedToItsEnd)
{
    const auto line = [](const char* sid, const char* stage, const Json& rec) -> QByteArray {
        return json_dump_bytes(Json{{"sid", sid}, {"stage", stage}, {"price", 1.08}, {"rec", rec}}, JsonStyle::spaced());
    };
    // The answer written over the request, cut after its task id.
    const auto torn_answer = [&](const Json& sent, const char* task) -> QByteArray {
        Json answered = sent;
        answered["task_id"] = task;
        const QByteArray room = line("aaaa", "sending", sent) + QByteArray(512, ' ');
        QByteArray after = line("aaaa", "answered", answered);
        after += QByteArray(room.size() - after.size(), ' ');
        const qsizetype cut = after.indexOf("\"out\"");
        return after.left(cut) + room.mid(cut);
    };
    struct Case {
        const char* label;
        bool succeeds;
    } cases[] = {{"a task that succeeds", true}, {"a task that fails", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GenService g;
        ScopedBaseDir logs;
        Json sent = pending_record(QString());
        sent["submit_id"] = "aaaa";
        {
            std::lock_guard lk(g.gen.mu);
            g.gen.lives[QStringLiteral("gen-7")] = {FakeGeneration::running(QStringLiteral("生成中")),
                                                    c.succeeds ? FakeGeneration::success_clip(0.78)
                                                               : FakeGeneration::failure(0.2)};
            g.gen.charges[QStringLiteral("gen-7")] = 1.08;
        }
        g.write(g.ctx.paths.submit_journal(), torn_answer(sent, "gen-7") + "\n");

        // The first pass: the record, then the poll's answer on it.
        const ScanResult first = scan_once(g.ctx, {});
        std::vector<Json> recs = load_queue(g.ctx);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0]["task_id"], "gen-7");
        EXPECT_EQ(recs[0]["status"], "pending");
        EXPECT_EQ(recs[0]["state"], "生成中");
        EXPECT_FALSE(recs[0].contains("unknown_reason"));
        EXPECT_FALSE(first.all_done);
        EXPECT_EQ(feed::card_state(recs[0], false, false).area, feed::CoverArea::pending);
        EXPECT_EQ(genpage::unfinished_count(recs), 1);
        EXPECT_EQ(genpage::unknown_count(recs), 0);

        // Its end, then passes that find nothing more.
        const ScanResult second = scan_once(g.ctx, {});
        EXPECT_TRUE(second.all_done);
        for (int more = 0; more < 2; ++more)
            (void)scan_once(g.ctx, {});
        recs = load_queue(g.ctx);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(g.fake.count("/files/gen-7.mp4"), c.succeeds ? 1 : 0);
        EXPECT_EQ(g.fake.count("/api/refund"), c.succeeds ? 0 : 1);
        const std::vector<Json> rows = ledger_rows(g.ctx);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["task_id"], "gen-7");
        if (c.succeeds) {
            EXPECT_EQ(recs[0]["status"], "done");
            EXPECT_EQ(second.downloaded.size(), 1);
            EXPECT_TRUE(QFileInfo::exists(QDir(g.results()).filePath(qs(recs[0]["out"].get<std::string>()))));
            EXPECT_EQ(feed::card_state(recs[0], false, true).area, feed::CoverArea::play);
        } else {
            EXPECT_EQ(recs[0]["status"], "failed");
            EXPECT_EQ(recs[0]["refunded"], 1.08);
            EXPECT_EQ(feed::card_state(recs[0], false, false).area, feed::CoverArea::failed_refunded);
        }
    }

    SCOPED_TRACE("a torn line whose task the queue holds");
    GenService g;
    ScopedBaseDir logs;
    Json held = pending_record(QStringLiteral("gen-8"));
    held["submit_id"] = "cccc";
    save_queue(g.ctx, {held});
    // Blanks over its head and its tail cut: neither its sid nor its
    // submission's name is left, only its task id.
    const QByteArray whole = line("cccc", "answered", held);
    const qsizetype into = whole.indexOf("\"task_id\"");
    const qsizetype tail = whole.indexOf("\"submit_id\"");
    ASSERT_TRUE(into > 0 && tail > into);
    g.write(g.ctx.paths.submit_journal(), QByteArray(into, ' ') + whole.mid(into, tail - into) + "\n");
    (void)repair_once(g.ctx, {});
    const std::vector<Json> recs = load_queue(g.ctx);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["submit_id"], "cccc");
    EXPECT_TRUE(journal_lines(g.ctx).empty());
}
