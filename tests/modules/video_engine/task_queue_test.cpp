/*
 * Writes queue files into a temporary data folder, runs the queue's load, append, clear, delete,
 * save and commit on them, and compares the bytes left on disk as well as the records read back.
 * The rec and ids helpers keep the tables short: one builds a small record, the other reduces
 * loaded records to their ids in order. Byte comparisons matter because a load skips what it
 * cannot read, so damage to such lines would not show in the loaded records. The later tests cover
 * the files that belong to a task, and a commit made after the queue has changed on disk.
 */
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/task_queue.h"

#include "gen_fixture.h"

#include <QCryptographicHash>

#include <functional>

using namespace ovx;
using namespace ovx::test;
using ::testing::ElementsAre;

namespace {

// A null status leaves the key out altogether, which is how the tests make a record without a
// status; an empty string would be stored as a status.
Json rec(const char* id, const char* status)
{
    Json r{{"task_id", id}, {"out", std::string("出片_") + id + ".mp4"}};
    if (status)
        r["status"] = status;
    return r;
}

// An id that is missing or is not text becomes "?", so such a record still counts in the list and
// keeps its place.
std::vector<std::string> ids(const std::vector<Json>& recs)
{
    std::vector<std::string> out;
    for (const Json& r : recs)
        out.push_back(r.contains("task_id") && r["task_id"].is_string() ? r["task_id"].get<std::string>() : "?");
    return out;
}

}  // namespace

TEST(GenQueue, AppendedRecordComesBackFieldForField)
{
    GenFolder g;
    const Json r = pending_record(QStringLiteral("t1"));
    _queue_append(g.ctx, r);
    EXPECT_EQ(load_queue(g.ctx), std::vector<Json>{r});
    const QByteArray text = read_all(g.ctx.paths.queue);
    EXPECT_TRUE(text.contains("\"out\": \"出片_t1.mp4\", \"kind\": \"video\"")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\"billed\": 1}\n"));
}

TEST(GenQueue, LoadSkipsBlankCutAndNonObjectLinesAndTheNextAppendEndsACutLine)
{
    GenFolder g;
    // Between the two whole records stand an empty line, a blank one, a lone brace, an array and a
    // string; b ends in CRLF, and the c line breaks off without a newline.
    g.write(g.ctx.paths.queue,
            "{\"task_id\": \"a\", \"status\": \"done\"}\n\n   \n{\n[1, 2]\n\"text\"\r\n"
            "{\"task_id\": \"b\"}\r\n{\"task_id\": \"c\", \"sta");
    EXPECT_THAT(ids(load_queue(g.ctx)), ElementsAre("a", "b"));
    // The file ends inside the c line. Without a newline put in first, d would be glued to that
    // fragment and lost with it at the next load.
    _queue_append(g.ctx, rec("d", "pending"));
    EXPECT_THAT(ids(load_queue(g.ctx)), ElementsAre("a", "b", "d"));
    EXPECT_TRUE(read_all(g.ctx.paths.queue).endsWith("\"sta\n{\"task_id\": \"d\", \"out\": \"出片_d.mp4\", \"status\": \"pending\"}\n"));

    // The count is of finished records only: a goes, while the lines that do not read are dropped
    // without being counted.
    EXPECT_EQ(clear_finished(g.ctx), 1);
    // A rewrite gives each record one line ending in a plain newline, so the CRLF after b and the
    // blank lines are gone.
    EXPECT_EQ(read_all(g.ctx.paths.queue),
              QByteArray("{\"task_id\": \"b\"}\n{\"task_id\": \"d\", \"out\": \"出片_d.mp4\", \"status\": \"pending\"}\n"));
}

// The watch pass, "清记录" and deleting a task rewrite the queue: lines that do
// not read (a record wrapped in [...], one not UTF-8, one cut) leave the file
// only after its bytes were kept aside and a "[WARN]" named it.
TEST(GenQueue, EveryRewriteKeepsTheLinesItCannotReadAside)
{
    // Two of the five lines read: a, which is pending, and d, which is done. The other three are
    // an array, a line with the byte 0xFF, which cannot occur in UTF-8, and a record cut in its
    // status key.
    const QByteArray bad = "{\"task_id\": \"a\", \"status\": \"pending\"}\n"
                           "[{\"task_id\": \"w\", \"status\": \"pending\"}]\n"
                           "{\"task_id\": \"u\xff\", \"status\": \"pending\"}\n"
                           "{\"task_id\": \"d\", \"status\": \"done\"}\n"
                           "{\"task_id\": \"c\", \"sta\n";
    // Each entry is one way to rewrite the file. They share the checks below, so another function
    // that rewrites the queue belongs in this table too.
    const std::vector<std::pair<const char*, std::function<void(GenFolder&)>>> rewrites = {
        {"clear", [](GenFolder& g) { EXPECT_EQ(clear_finished(g.ctx), 1); }},
        {"delete", [](GenFolder& g) { EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("d"), false)); }},
        {"watch pass commit",
         [](GenFolder& g) {
             TaskQueue q = task_queue(g.ctx);
             std::vector<TaskQueue::Change> ch(1);
             // canon is the text of the record as it stands in the queue, and rec is what replaces
             // it. The text has to come from line_text, since the spelling in the file may differ.
             ch[0].canon = gen_detail::line_text(Json{{"task_id", "d"}, {"status", "done"}});
             ch[0].rec = Json{{"task_id", "d"}, {"status", "done"}, {"result_url", "u"}};
             q.commit(ch);
             EXPECT_TRUE(ch[0].found);
         }},
        {"save", [](GenFolder& g) { save_queue(g.ctx, load_queue(g.ctx)); }},
    };
    for (const auto& [name, rewrite] : rewrites) {
        SCOPED_TRACE(name);
        // Made anew for each entry, so the log starts empty and the count of warnings below
        // belongs to this rewrite alone.
        ScopedBaseDir base;  // its UI log gets the "[WARN]"
        GenFolder g;
        g.write(g.ctx.paths.queue, bad);
        rewrite(g);
        const QByteArray now = read_all(g.ctx.paths.queue);
        EXPECT_TRUE(now.contains("\"a\"")) << now.toStdString();
        EXPECT_FALSE(now.contains("\"w\""));
        const QStringList copies = QDir(g.ctx.paths.dir).entryList({"queue.jsonl.unreadable-*"}, QDir::Files);
        // Has to stop the test on failure, because the next check takes the first element of the
        // list.
        ASSERT_EQ(copies.size(), 1);
        // The copy is the whole old file byte for byte, good lines included, and not just the
        // lines that failed to read.
        EXPECT_EQ(read_all(QDir(g.ctx.paths.dir).filePath(copies[0])), bad);
        const QString log = QString::fromUtf8(read_all(base.file("ovx_ui.log")));
        // Three lines did not read, yet one rewrite gives one warning.
        EXPECT_EQ(log.count("[WARN]"), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(g.ctx.paths.queue));
        // Read again, and rewritten again: nothing more to keep, nothing more said.
        clear_finished(g.ctx);
        // The first rewrite left only lines that read, so this one finds nothing to set aside and
        // the count stays at 1.
        EXPECT_EQ(QString::fromUtf8(read_all(base.file("ovx_ui.log"))).count("[WARN]"), 1);
    }
}

TEST(GenQueue, AQueueThatCannotBeReadIsNeverRewritten)
{
    ScopedBaseDir base;
    GenFolder g;
    // Opening a folder as a file fails, which differs from a file that is not there: a missing
    // queue loads as empty, as the last checks of ClearAndDeleteTable show, while this one has to
    // throw.
    ASSERT_TRUE(QDir().mkpath(g.ctx.paths.queue + "/inside"));  // a folder in its place
    EXPECT_THROW(load_queue(g.ctx), GenError);
    EXPECT_THROW(clear_finished(g.ctx), GenError);
    EXPECT_THROW(task_delete(g.ctx, QStringLiteral("a")), GenError);
    // A save brings its own full list, yet it throws as well: it would otherwise replace content
    // nobody could read.
    EXPECT_THROW(save_queue(g.ctx, {rec("a", "done")}), GenError);
    EXPECT_THROW(_queue_append(g.ctx, rec("a", "pending")), GenError);
    EXPECT_TRUE(QFileInfo(g.ctx.paths.queue).isDir());
    EXPECT_TRUE(read_all(base.file("ovx_ui.log")).contains("[WARN]"));
}

TEST(GenQueue, ClearAndDeleteTable)
{
    struct Case {
        const char* name;
        std::vector<Json> before;
        // Wrapped as JSON so that the count from clear_finished and the bool from task_delete fit
        // one column.
        std::function<Json(GenFolder&)> op;  // the result as JSON
        Json result;
        std::vector<std::string> after;  // ids left; empty with `untouched`: file byte for byte as before
        bool untouched = false;
    } cases[] = {
        {"clear keeps pending and no-status records in order",
         {rec("p", "pending"), rec("d", "done"), rec("f", "failed"), rec("n", nullptr)},
         [](GenFolder& g) { return Json(clear_finished(g.ctx)); }, 2, {"p", "n"}},
        {"clear twice: the second removes nothing",
         {rec("p", "pending"), rec("n", nullptr)},
         [](GenFolder& g) { return Json(clear_finished(g.ctx)); }, 0, {"p", "n"}},
        {"delete of an unknown id", {rec("a", "done"), rec("b", "failed")},
         [](GenFolder& g) { return Json(task_delete(g.ctx, QStringLiteral("zz"))); }, false, {}, true},
        {"delete of an id held twice", {rec("a", "done"), rec("b", "failed"), rec("a", "failed")},
         [](GenFolder& g) { return Json(task_delete(g.ctx, QStringLiteral("a"))); }, true, {"b"}},
        {"delete of the empty id takes every empty id", {rec("", "done"), rec("b", "done"), rec("", "failed")},
         [](GenFolder& g) { return Json(task_delete(g.ctx, QString())); }, true, {"b"}},
        {"a number is not a text id", {Json{{"task_id", 7}}, rec("7", "done")},
         [](GenFolder& g) { return Json(task_delete(g.ctx, QStringLiteral("7"))); }, true, {"?"}},
    };
    // Two cases traced: with a, b, a, deleting "a" takes both records in one call and leaves b.
    // With the number 7 and the text "7", deleting "7" takes only the text one, and the survivor
    // shows as "?".
    for (Case& c : cases) {
        GenFolder g;
        save_queue(g.ctx, c.before);
        g.write(g.ctx.paths.queue, read_all(g.ctx.paths.queue) + "\n");  // a blank line a rewrite would drop
        const QByteArray before = read_all(g.ctx.paths.queue);
        EXPECT_EQ(c.op(g), c.result) << c.name;
        // The added blank line is what tells the two outcomes apart: if it is still there, the
        // file was not rewritten.
        if (c.untouched)
            EXPECT_EQ(read_all(g.ctx.paths.queue), before) << c.name;
        else
            EXPECT_EQ(ids(file_records(g.ctx.paths.queue)), c.after) << c.name;
    }
    // With no queue file, a delete finds nothing and creates nothing, but a clear writes its empty
    // result and so leaves an empty file behind.
    GenFolder empty;
    EXPECT_FALSE(task_delete(empty.ctx, QStringLiteral("a")));
    EXPECT_FALSE(QFileInfo::exists(empty.ctx.paths.queue));
    EXPECT_EQ(clear_finished(empty.ctx), 0);
    EXPECT_EQ(read_all(empty.ctx.paths.queue), QByteArray());
    EXPECT_TRUE(QFileInfo::exists(empty.ctx.paths.queue));
}

TEST(GenQueue, DeleteRemovesResultAndCoverOnlyWhereItShould)
{
    GenService g;  // results in their own folder
    QDir().mkpath(g.results());
    // Writes the result and the cover before the record is queued, so that a delete has real files
    // to remove or to leave.
    auto files_for = [&](const char* id, const QString& out) {
        Json r = rec(id, "done");
        r["out"] = out.toStdString();
        g.write(QDir(g.results()).filePath(out), "mp4");
        g.write(cover_path(g.ctx, QString::fromLatin1(id)), "jpg");
        return r;
    };
    // Lies one level above the results folder, exactly where the out of the "evil" record leads.
    const QString outside = g.tmp.write(QStringLiteral("precious.mp4"), "keep");
    save_queue(g.ctx, {files_for("a", QStringLiteral("a.mp4")), files_for("b", QStringLiteral("b.mp4")),
                       Json{{"task_id", "evil"}, {"status", "done"}, {"out", "../precious.mp4"}},
                       Json{{"task_id", "nofile"}, {"status", "done"}, {"out", ""}}});

    EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("a")));
    EXPECT_FALSE(QFileInfo::exists(QDir(g.results()).filePath(QStringLiteral("a.mp4"))));
    EXPECT_FALSE(QFileInfo::exists(cover_path(g.ctx, QStringLiteral("a"))));

    // With false as the last argument only the record goes; left out, as for a above, the result
    // and the cover go with it.
    EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("b"), false));
    EXPECT_TRUE(QFileInfo::exists(QDir(g.results()).filePath(QStringLiteral("b.mp4"))));
    EXPECT_TRUE(QFileInfo::exists(cover_path(g.ctx, QStringLiteral("b"))));

    // An out that leaves the results folder removes nothing but the record.
    EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("evil")));
    EXPECT_EQ(read_all(outside), QByteArray("keep"));
    // An empty out names the folder itself: it stays.
    EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("nofile")));
    EXPECT_TRUE(QFileInfo(g.results()).isDir());
    EXPECT_TRUE(load_queue(g.ctx).empty());

    // The results folder changed since: the old folder keeps its file.
    Json c = rec("c", "done");
    c["out"] = "c.mp4";
    g.write(QDir(g.results()).filePath(QStringLiteral("c.mp4")), "mp4");
    _queue_append(g.ctx, c);
    // The file was written under the old setting. A delete looks in the folder set at the time of
    // the call, so c.mp4 in the old one is out of its reach.
    g.set_config({{"out_dir", g.tmp.file(QStringLiteral("elsewhere")).toStdString()}});
    EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("c")));
    EXPECT_TRUE(QFileInfo::exists(QDir(g.results()).filePath(QStringLiteral("c.mp4"))));
}

TEST(GenQueue, CoverNamesAndFileNames)
{
    GenFolder g;
    const QString covers = g.data(QStringLiteral("covers"));
    // The expected name for an id that cannot serve as a file name: "id-" and the first 32 hex
    // digits, that is 128 bits, of the SHA-256 of its UTF-8 bytes.
    const auto digest = [](const QString& id) -> QString {
        return QStringLiteral("id-") +
               QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    };
    struct Case {
        QString id;
        QString name;
    } cases[] = {
        {QStringLiteral("task-1_A.b"), QStringLiteral("task-1_A.b")},
        {QStringLiteral("../../etc/x"), digest(QStringLiteral("../../etc/x"))},
        {QStringLiteral(".hidden"), digest(QStringLiteral(".hidden"))},
        {QStringLiteral("任务1"), digest(QStringLiteral("任务1"))},
        {QString(), digest(QString())},
    };
    // Plain ASCII ids keep their name. A slash, a leading dot, other scripts and the empty id go
    // through the digest, so no id can point outside the covers folder.
    for (const Case& c : cases)
        EXPECT_EQ(cover_path(g.ctx, c.id), covers + QLatin1Char('/') + c.name + QStringLiteral(".jpg")) << c.id.toStdString();
    // A backslash is an ordinary character in a Linux file name, so it passes; only the slash
    // separates folders there.
    for (const char* ok : {"a.mp4", "出片_0307_102030.mp4", "-x.mp4", "a\\b.mp4"})
        EXPECT_TRUE(bare_file_name(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"", ".", "..", "x/a.mp4", "/abs.mp4"})
        EXPECT_FALSE(bare_file_name(QString::fromUtf8(bad))) << bad;
}

TEST(GenQueue, CommitMergesIntoAFreshRead)
{
    GenFolder g;
    TaskQueue q = task_queue(g.ctx);
    q.save({rec("a", "pending"), rec("b", "pending"), rec("c", "pending")});
    // Taken before the changes below, as a watch pass does: it holds the texts of a, b and c while
    // the file moves on.
    std::vector<gen_detail::JsonLine> loaded = q.load_lines();
    // Meanwhile: one appended, one deleted.
    q.append(rec("d", "pending"));
    q.remove_task(QStringLiteral("b"));

    std::vector<TaskQueue::Change> ch(2);
    ch[0].canon = loaded[0].canon;
    ch[0].rec = rec("a", "done");
    ch[1].canon = loaded[1].canon;
    ch[1].rec = rec("b", "done");
    q.commit(ch);
    EXPECT_TRUE(ch[0].found);
    EXPECT_FALSE(ch[1].found);  // deleted stays deleted
    // After a commit canon is the text now in the file, so the same Change can be used for a
    // further commit.
    EXPECT_EQ(ch[0].canon, gen_detail::line_text(rec("a", "done")));
    const std::vector<Json> now = q.load();
    // The new a stays in the old one's place, and d, appended after the lines were loaded,
    // survives the commit.
    EXPECT_THAT(ids(now), ElementsAre("a", "c", "d"));
    EXPECT_EQ(now[0]["status"], "done");

    // A change whose record is gone writes nothing at all.
    const QByteArray before = read_all(g.ctx.paths.queue);
    std::vector<TaskQueue::Change> gone(1);
    gone[0].canon = loaded[1].canon;
    gone[0].rec = rec("b", "failed");
    q.commit(gone);
    EXPECT_EQ(read_all(g.ctx.paths.queue), before);
}
