/*
 * Drives the UI log through real files in a base folder made anew for each test or case, then
 * reads the files back. The first tests cover line layout, rotation, concurrent writers and the
 * one-line forms; the later ones cover session markers and a log that cannot be opened or written.
 * A session start judges the previous run by the lines it left, so those tests first lay down a
 * log and then call session_begin. StderrCapture collects what the logger says outside the log.
 */
#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/ui_log.h"
#include "support/by_mode_bits.h"
#include "support/temp_dirs.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <QDir>

#include <cstdio>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using ovx::test::read_all;
using ovx::test::ByModeBits;
using ovx::test::ScopedBaseDir;

namespace {

// The return symbol that stands for a line break wherever a text is folded into one line.
const QString kSym = QStringLiteral("\u23CE");

// Reads the file afresh on every call. Empty lines are dropped, among them the piece after the
// final newline, but a line of blanks still counts.
QStringList log_lines()
{
    return QString::fromUtf8(read_all(ovx::UI_LOG_FILE())).split('\n', Qt::SkipEmptyParts);
}

// Text of a line after its "[yyyy-MM-dd HH:mm:ss] " stamp.
QString body(const QString& line)
{
    // The stamp takes 22 characters: two brackets, 19 for date and time, one space. Use this on
    // stamped lines only, as it would cut the text of a continuation line.
    return line.mid(22);
}

// A failed ASSERT leaves only this helper; the calling test records the failure and runs on. The
// file is closed, and so flushed, on return.
void write_log(const QByteArray& bytes)
{
    QFile f(ovx::UI_LOG_FILE());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// What the code under it writes to stderr.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, so output that bypasses stdio is caught too. Flushing first
    // keeps earlier buffered text out of the capture.
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        FILE* f = std::tmpfile();
        file_ = f;
        ::dup2(fileno(f), 2);
    }
    // After take() the restore does nothing; without it, this is what gives stderr back.
    ~StderrCapture()
    {
        restore();
        std::fclose(file_);
    }
    // Ends the capture: later output goes to the real stderr again. The rewind is needed because
    // the redirected descriptor shares its offset with file_, which stands at the end after the
    // writes.
    QByteArray take()
    {
        restore();
        std::rewind(file_);
        QByteArray out;
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, file_))
            out.append(buf, qsizetype(n));
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        // Must come before the dup2, or text still buffered would go to the real stderr and be
        // missing from the capture.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    // Copy of the original descriptor 2; -1 once it has been put back, which makes restore() act
    // only once.
    int saved_ = -1;
    FILE* file_ = nullptr;
};

}  // namespace

TEST(UiLog, LineLayoutAndEmbeddedBreaks)
{
    ScopedBaseDir base;
    ovx::ui_log("[启动] 构造完成");
    ovx::ui_log("first\nsecond\nthird");
    const QStringList lines = log_lines();
    // One line from the first call and three from the second. Only the first line of a message
    // carries a stamp, so the last two are compared whole.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(QRegularExpression(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[启动\] 构造完成$)").match(lines[0]).hasMatch());
    EXPECT_EQ(body(lines[1]), "first");
    EXPECT_EQ(lines[2], "second");
    EXPECT_EQ(lines[3], "third");
}

TEST(UiLog, RotatesOnlyAboveTheLimit)
{
    ScopedBaseDir base;
    // A log of exactly the limit is still appended to. That line takes it over the limit, so the
    // next call is the one that rotates.
    write_log(QByteArray(ovx::UI_LOG_MAX_BYTES, 'x'));
    ovx::ui_log("at limit");
    EXPECT_GT(QFileInfo(ovx::UI_LOG_FILE()).size(), ovx::UI_LOG_MAX_BYTES);
    EXPECT_FALSE(QFileInfo::exists(ovx::UI_LOG_FILE() + ".old"));

    QFile old(ovx::UI_LOG_FILE() + ".old");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older backup");
    old.close();
    ovx::ui_log("moved aside");
    EXPECT_EQ(log_lines().size(), 1);
    EXPECT_EQ(body(log_lines()[0]), "moved aside");
    // The backup now holds the log just moved aside, so the older backup was replaced.
    EXPECT_TRUE(read_all(ovx::UI_LOG_FILE() + ".old").endsWith("at limit\n"));
}

TEST(UiLog, ConcurrentLinesStayWhole)
{
    ScopedBaseDir base;
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                ovx::ui_log(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(100, 'z'));
        });
    for (auto& t : ts)
        t.join();
    const QStringList lines = log_lines();
    // 8 threads × 200 lines. A torn or merged line would change this count or lose the run of z at
    // a line's end.
    ASSERT_EQ(lines.size(), 1600);
    for (const QString& l : lines)
        ASSERT_TRUE(l.endsWith(QString(100, 'z'))) << l.toStdString();
}

TEST(UiLog, OneLineTable)
{
    // \r\n counts as one break, and each break becomes the symbol with a space on both sides. The
    // ends are trimmed afterwards, so a trailing break leaves the symbol without its last space,
    // and two adjacent breaks leave two spaces between their symbols.
    EXPECT_EQ(ovx::log_one_line("a\r\nb\rc"), "a " + kSym + " b " + kSym + " c");
    EXPECT_EQ(ovx::log_one_line("a\r\nb\rc\n"), "a " + kSym + " b " + kSym + " c " + kSym);
    EXPECT_EQ(ovx::log_one_line("\nx"), kSym + " x");
    EXPECT_EQ(ovx::log_one_line("  x  "), "x");
    EXPECT_EQ(ovx::log_one_line("a\n\nb"), "a " + kSym + "  " + kSym + " b");
}

TEST(UiLog, FailAndWarnLines)
{
    ScopedBaseDir base;
    ovx::fail_log("出片", "合成失败\n第二行", "final", "面膜", "", "目标=3 条");
    ovx::fail_log("step", "why");
    ovx::warn_log("规整", "line1\nline2");
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(body(lines[0]), "[FAIL] 出片 | mode=final | card=面膜 | 目标=3 条 | 合成失败 " + kSym + " 第二行");
    // With no details given, the middle field is empty but its separators stay.
    EXPECT_EQ(body(lines[1]), "[FAIL] step |  | why");
    EXPECT_EQ(body(lines[2]), "[WARN] 规整 | line1 " + kSym + " line2");
    const QStringList steps = ovx::last_steps();
    // The list is shared by the whole process and may hold steps of earlier tests, so entries are
    // counted from the end. A failure keeps its reason there, a warning only its step.
    ASSERT_GE(steps.size(), 3);
    EXPECT_EQ(steps.back(), "[WARN] 规整");
    EXPECT_EQ(steps[steps.size() - 3], "[FAIL] 出片 合成失败 " + kSym + " 第二行");
    for (int i = 0; i < 10; ++i)
        ovx::warn_log("w", "t");
    // Ten more entries do not lengthen the list past six; the oldest drop out.
    EXPECT_EQ(ovx::last_steps().size(), 6);
}

TEST(UiLog, KvSkipsEmptyAndNamesExtraNot)
{
    // An empty value drops its whole pair, and extra is written without its key.
    EXPECT_EQ(ovx::_kv({{"mode", "final"}, {"card", ""}, {"track", "A"}, {"extra", "x=1"}}), "mode=final | track=A | x=1");
    EXPECT_EQ(ovx::_kv({{"mode", ""}}), "");
}

struct SessionCase {
    const char* name;
    QByteArray log;          // the previous runs' log
    bool crash;              // a crash report follows the new [BOOT]
    QString quoted;          // what the report quotes
};

TEST(UiLog, SessionMarkersAndCrashReport)
{
    const QString ts = "[2025-03-07 14:05:09] ";
    auto L = [&](const char* s) { return (ts + QString::fromUtf8(s) + "\n").toUtf8(); };
    const QString crash_head = "[CRASH?] 上次没有正常退出（未收到 [EXIT]）。最后几行：";
    // The report quotes at most the last three non-blank lines after the latest [BOOT], so five
    // lines give l3 to l5 and a lone [BOOT] gives nothing. After two crashes in a row only the
    // earlier report is quoted, not the x before the second [BOOT]. With no [BOOT] at all, the
    // last three lines are taken.
    const SessionCase cases[] = {
        {"first start", "", false, ""},
        {"clean exit", L("[BOOT] 版本 1 | 会话 a") + L("work") + L("[EXIT] 正常关闭 | 会话 a"), false, ""},
        {"five lines then crash",
         L("[BOOT] 版本 1 | 会话 a") + L("l1") + L("l2") + L("l3") + "   \n" + L("l4") + L("l5"), true,
         ts + "l3 " + kSym + " " + ts + "l4 " + kSym + " " + ts + "l5"},
        {"only boot", L("[BOOT] 版本 1 | 会话 a"), true, ""},
        {"second crash in a row",
         L("[BOOT] 版本 1 | 会话 a") + L("x") + L("[BOOT] 版本 1 | 会话 b") +
             L("[CRASH?] 上次没有正常退出（未收到 [EXIT]）。最后几行：x"),
         true, ts + "[CRASH?] 上次没有正常退出（未收到 [EXIT]）。最后几行：x"},
        {"no boot in window", L("a") + L("b") + L("c") + L("d"), true,
         ts + "b " + kSym + " " + ts + "c " + kSym + " " + ts + "d"},
    };
    for (const auto& c : cases) {
        ScopedBaseDir base;
        if (!c.log.isEmpty())
            write_log(c.log);
        // The new run's lines start at this index: [BOOT] first, then the crash report if one is
        // due.
        const int before = log_lines().size();
        ovx::session_begin("0.1.4.7");
        const QStringList lines = log_lines();
        ASSERT_EQ(lines.size(), before + (c.crash ? 2 : 1)) << c.name;
        EXPECT_TRUE(body(lines[before]).startsWith("[BOOT] 版本 0.1.4.7 | 会话 ")) << c.name;
        EXPECT_TRUE(QRegularExpression(R"(会话 \d{4}-\d{6}-[0-9a-f]{2}$)").match(lines[before]).hasMatch()) << c.name;
        if (c.crash) {
            EXPECT_EQ(body(lines[before + 1]), crash_head + c.quoted) << c.name;
        }
        ovx::session_end();
        EXPECT_EQ(body(log_lines().back()), "[EXIT] 正常关闭 | 会话 " + ovx::session_id()) << c.name;
    }
}

TEST(UiLog, EmptyVersionShowsQuestionMark)
{
    ScopedBaseDir base;
    ovx::session_begin("");
    EXPECT_TRUE(body(log_lines()[0]).startsWith("[BOOT] 版本 ? | 会话 "));
}

namespace {

// Makes `path` a log this process may not write, of a run that ended well:
// another user's (as root), or one without write permission (as anyone else).
bool make_foreign(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write("[2025-03-07 14:05:09] [BOOT] 版本 1.0 | 会话 a\n[2025-03-07 14:06:00] [EXIT] 正常关闭 | 会话 a\n") <= 0)
        return false;
    f.close();
    // Root is not held back by mode bits, so there the file changes owner; for anyone else,
    // removing write permission is enough.
    if (::geteuid() == 0)
        return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0 &&
               ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
    return ::chmod(QFile::encodeName(path).constData(), 0444) == 0;
}

}  // namespace

// A log that cannot be opened for writing is left as it is: the run writes its
// lines to a log of its own beside it and says so once, on stderr and in that
// log; the next run goes back to the log that was there.
TEST(UiLog, ALogThatCannotBeOpenedGoesToOneOfOurOwnBesideIt)
{
    // spoil puts the obstacle at the log's path and returns false if it could not; why is a piece
    // of the reason that stderr must give.
    struct Case {
        const char* name;
        std::function<bool(const QString&)> spoil;
        const char* why;
    };
    const Case cases[] = {
        {"a folder in its place", [](const QString& p) { return QDir().mkpath(p + "/inside"); }, "不是普通文件（文件夹）"},
        {"a named pipe in its place (nothing may wait on it)",
         [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }, "不是普通文件（命名管道）"},
        {"another user's log", make_foreign, ::geteuid() == 0 ? "（文件属于 nobody）" : "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedBaseDir base;
        const QString path = ovx::UI_LOG_FILE();
        const QString own = ovx::ui_log_own_file();
        EXPECT_EQ(QFileInfo(own).dir(), QFileInfo(path).dir());
        ASSERT_TRUE(c.spoil(path));
        // Only a regular file is read: opening the pipe for reading would wait for a writer.
        const QByteArray before = QFileInfo(path).isFile() ? read_all(path) : QByteArray();
        {
            ByModeBits as_anyone;
            ASSERT_TRUE(as_anyone.ok());
            StderrCapture err;
            ovx::session_begin("1.0");
            ovx::ui_log("kept");
            ovx::fail_log("出片", "kept too");
            ovx::session_end();
            const QString told = QString::fromUtf8(err.take());
            // Four logging calls, one message, which must name both paths and the reason.
            EXPECT_EQ(told.count("[ui_log]"), 1) << told.toStdString();
            EXPECT_TRUE(told.contains(path) && told.contains(own) && told.contains(QString::fromUtf8(c.why)))
                << told.toStdString();
        }
        // A log that moved is no problem as long as its lines arrive; the move is reported
        // separately.
        EXPECT_EQ(ovx::ui_log_problem(), "");
        EXPECT_EQ(ovx::ui_log_path(), own);
        const std::optional<ovx::UiLogMove> moved = ovx::ui_log_moved();
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->from, path);
        EXPECT_EQ(moved->to, own);
        EXPECT_TRUE(moved->begun);
        const QStringList lines = QString::fromUtf8(read_all(own)).split('\n', Qt::SkipEmptyParts);
        // [BOOT], the notice of the move, the kept line, the failure and [EXIT]. The notice comes
        // after [BOOT], so the session still opens with its marker.
        ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
        EXPECT_TRUE(body(lines[0]).startsWith("[BOOT] 版本 1.0"));
        EXPECT_EQ(body(lines[1]), "[WARN] ui_log | " + ovx::ui_log_move_text(*moved));
        EXPECT_EQ(body(lines[2]), "kept");
        EXPECT_TRUE(body(lines[4]).startsWith("[EXIT] 正常关闭"));
        if (QFileInfo(path).isFile())
            EXPECT_EQ(read_all(path), before) << "left as it was";
        else if (QFileInfo(path).isDir())
            EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
        else
            EXPECT_TRUE(QFileInfo::exists(path)) << "left where it is";

        // The next run finds the last run's end in our own log; the box of
        // the start-up check is for the run that began it.
        {
            ByModeBits as_anyone;
            ovx::session_begin("1.0");
        }
        EXPECT_FALSE(read_all(own).contains("[CRASH?]")) << "the last run ended in our own log";
        ASSERT_TRUE(ovx::ui_log_moved());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
}

TEST(UiLog, ALogThatCannotBeWrittenIsToldOnceAndForgottenOnceItWorks)
{
    ScopedBaseDir base;
    const QString path = ovx::UI_LOG_FILE();
    {
        // The fault lasts until the end of this block, so the write after it is the first that can
        // succeed.
        const ovx::ScopedFolderFault full(base.path());  // every append to the folder fails, our own log's too
        StderrCapture err;
        ovx::session_begin("1.0");
        ovx::ui_log("lost");
        ovx::fail_log("出片", "lost too");
        const QString told = QString::fromUtf8(err.take());
        EXPECT_EQ(told.count("[ui_log]"), 1) << told.toStdString();
        EXPECT_TRUE(told.contains(path)) << told.toStdString();
        EXPECT_TRUE(ovx::ui_log_problem().startsWith(path + "：")) << ovx::ui_log_problem().toStdString();
        EXPECT_FALSE(ovx::ui_log_moved()) << "a full disk is no reason for another file";
    }
    ovx::ui_log("back");
    EXPECT_EQ(ovx::ui_log_problem(), "");
    // The first good write clears the problem. Lines lost meanwhile are not written later, so this
    // one stands alone.
    ASSERT_EQ(log_lines().size(), 1);
    EXPECT_EQ(body(log_lines()[0]), "back");
}

// The log of our own beside ovx_ui.log is never reached through a link: a
// link planted under its name would have the run's lines appended to
// whatever file it points to.
TEST(UiLog, OurOwnLogIsNotWrittenThroughALink)
{
    ScopedBaseDir base;
    ovx::test::TempDir elsewhere;
    const QString path = ovx::UI_LOG_FILE();
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));  // ovx_ui.log cannot be opened
    const QString target = elsewhere.write("someone_s_file", "untouched\n");
    // The link bears the name of our own log and points to the other file, so following it would
    // change the target.
    ASSERT_TRUE(QFile::link(target, ovx::ui_log_own_file()));
    {
        StderrCapture err;
        ovx::ui_log("a line");
        err.take();
    }
    EXPECT_EQ(read_all(target), "untouched\n") << "the log's lines went through the link";
}
