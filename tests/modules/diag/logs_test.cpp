// The failure list and the log extracts: byte and line budgets at their
// edges, line ends, undecodable bytes and files that fail to read.
#include "modules/diag/logs.h"
#include "modules/diag/text_read.h"

#include "support/temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;

namespace {

// The heading of section two with its closing blank line. Tests join it straight to the text
// expected next, so a match also proves that nothing stands between the heading and the first
// marker line.
const QString GUIDE = QStringLiteral(
    "【二】启动 / 退出 / 编码器（判断闪退：有 [BOOT] 没配对的 [EXIT] 就是闪退）\n\n");

// Rebuilds the report's opening from two numbers, so a test can compare the whole prefix: `fails`
// is the count of entries found, `lines` the count of log lines scanned.
QString head_of(int fails, long long lines)
{
    const QString rule(66, '=');
    return rule + QStringLiteral("\n失败清单 —— 只收 [FAIL] 失败 / [WARN] 被挡住的提示 / [CRASH?] 闪退\n") + rule +
           QStringLiteral("\n\n【一】失败与告警：共 %1 条（扫描 %2 行日志）\n\n").arg(fails).arg(lines);
}

// A file of exactly `size` bytes: `first` as its first line, then untagged
// lines of filler.
QByteArray sized(const QByteArray& first, qint64 size, int line_len = 100)
{
    // `first` must not be longer than `size`, or the result cannot have the promised length.
    QByteArray b = first;
    const QByteArray line(line_len - 1, 'x');
    while (b.size() + line_len <= size)
        b += line + '\n';
    // Whatever is too short for another whole line is filled without a line end, so the file
    // usually ends in an unfinished line. When the sizes divide evenly this adds nothing.
    b += QByteArray(size - b.size(), 'y');
    return b;
}

// A path that names a regular file whose reading fails.
QString unreadable(const test::TempDir& d, const QString& name)
{
    const QString p = d.file(name);
    // Opening /proc/self/mem works, but reading it from address 0 fails because nothing is mapped
    // there. Permission bits would not do for this, since root passes them.
    QFile::link(QStringLiteral("/proc/self/mem"), p);
    return p;
}

}  // namespace

TEST(DiagDecode, OneReplacementPerMaximalIllFormedSubpart)
{
    struct Case {
        QByteArray in;
        const char16_t* out;
    };
    // The second literal is split before `b` because `b` is a hex digit and would otherwise be
    // taken into the escape `\x98`.
    const Case cases[] = {
        {"plain", u"plain"},
        {"a\xF0\x9F\x98" "b", u"a\uFFFDb"},         // a truncated 4-byte sequence: one
        {"\xC0\xAF", u"\uFFFD\uFFFD"},               // never-valid lead bytes: one each
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},     // a surrogate: lead and each trail alone
        {"\xE2\x82", u"\uFFFD"},                     // cut at the end
        {"\xE4\xB8\xAD\x80\xE6\x96\x87", u"中\uFFFD文"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    // A mismatch prints the input as hex, since the ill-formed bytes themselves would not be
    // readable in the message.
    for (const Case& c : cases)
        EXPECT_EQ(decode_utf8(c.in), QString::fromUtf16(c.out)) << c.in.toHex().constData();
    EXPECT_FALSE(valid_utf8("\xE2\x82"));
    EXPECT_TRUE(valid_utf8("中文"));
}

TEST(DiagFailText, NoFilesGiveTheEmptyReport)
{
    // Two ways of having no log, a path that does not exist and an empty path. Neither may add an
    // entry or a scanned line, so both counts stay 0.
    const QString text = _fail_text({QStringLiteral("/nonexistent/ovx_ui.log.old"), QString()});
    const QString want = head_of(0, 0) + QStringLiteral("（整份日志里没有任何 [FAIL] / [WARN] 记录 —— 说明这段时间没出过错）\n\n") +
                         GUIDE + QStringLiteral("（没有会话标记 —— 多半是 0.1.4.3 及更早的日志，那些版本还不写这几行）\n\n【三】怎么看\n") +
                         QStringLiteral("  · [FAIL] 步骤 | 模式=… | 卡=… | 轨=… | 原因全文（不截断）\n") +
                         QStringLiteral("  · [WARN] 哪一步的提示 / 弹框被挡（客户说\"它不让我点\"就是这些）\n") +
                         QStringLiteral("  · [CRASH?] 上次没正常退出 + 最后几行动作\n");
    EXPECT_EQ(text, want);
}

TEST(DiagFailText, EntriesMarkersLineEndsAndOrder)
{
    test::TempDir d;
    // Three records with three line ends: `\r\n`, a lone `\r` and `\n`. The second also carries
    // blanks and a tab before its line end, which must be gone from the report.
    const QString old = d.write(QStringLiteral("ovx_ui.log.old"),
                                "[1] [BOOT] 版本 0.1.4.7 | 会话 a\r\n[2] [FAIL] 旧步骤 | 原因 \t \r"
                                "[3] [CRASH?] 上次没有 [EXIT]\n");
    const QString cur = d.write(QStringLiteral("ovx_ui.log"),
                                "  [4] [WARN] 提示被挡 [BOOT] 在文中\n[5] 普通行\n[6] [ENC] 编码器=libx264\n"
                                "[7] [FAIL] 坏字节 \xff\xfe 结束");
    const QString text = _fail_text({old, cur});
    EXPECT_TRUE(text.startsWith(head_of(4, 7))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n[2] [FAIL] 旧步骤 | 原因\n[3] [CRASH?] 上次没有 [EXIT]\n"
                                             "  [4] [WARN] 提示被挡 [BOOT] 在文中\n[7] [FAIL] 坏字节 \uFFFD\uFFFD 结束\n\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(GUIDE + QStringLiteral("[1] [BOOT] 版本 0.1.4.7 | 会话 a\n[6] [ENC] 编码器=libx264\n\n【三】")));
}

TEST(DiagFailText, LimitsOfEntriesAndMarkers)
{
    test::TempDir d;
    QByteArray log;
    // One more than the 800 entries kept by default; the loop below likewise writes one more than
    // the 60 markers kept.
    for (int i = 1; i <= 801; ++i)
        log += "[FAIL] 第" + QByteArray::number(i) + "条\n";
    for (int i = 1; i <= 61; ++i)
        log += "[BOOT] 会话" + QByteArray::number(i) + "\n";
    const QString text = _fail_text({d.write(QStringLiteral("ovx_ui.log"), log)});
    // The scan count includes dropped lines: 801 + 61 = 862. The note gives the number left out,
    // 801 - 800 = 1, and the list then starts at entry 2.
    EXPECT_TRUE(text.contains(QStringLiteral("（扫描 862 行日志）\n\n（只列最后 800 条，更早的 1 条省略）\n\n[FAIL] 第2条\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("[FAIL] 第1条\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[FAIL] 第801条\n\n【二】")));
    // Dropped markers get no note: marker 2 follows the guide directly.
    EXPECT_TRUE(text.contains(GUIDE + QStringLiteral("[BOOT] 会话2\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("[BOOT] 会话1\n")));
    // Exactly the limit: no note.
    const QString exact = _fail_text({d.file(QStringLiteral("ovx_ui.log"))}, 801);
    EXPECT_FALSE(exact.contains(QStringLiteral("（只列最后")));
    EXPECT_TRUE(exact.contains(QStringLiteral("\n\n[FAIL] 第1条\n")));
}

TEST(DiagFailText, FortyMebibyteCut)
{
    test::TempDir d;
    const QByteArray whole = sized("[FAIL] 第一行\n", FAIL_READ_CAP);
    // A last line without a line end counts as a line too, which is how the report is expected to
    // count.
    const qsizetype lines = whole.count('\n') + (whole.endsWith('\n') ? 0 : 1);
    const QString a = _fail_text({d.write(QStringLiteral("a.log"), whole)});
    EXPECT_TRUE(a.contains(QStringLiteral("共 1 条（扫描 %1 行日志）").arg(lines))) << a.left(400).toStdString();
    // One byte more: reading starts at byte 1 and the rest of the first line goes.
    const QString b = _fail_text({d.write(QStringLiteral("b.log"), "x" + whole)});
    // From byte 1 the text reads as a perfect `[FAIL]` line, so a count of 0 proves that the first
    // line is dropped after a cut without looking at what it holds.
    EXPECT_TRUE(b.contains(QStringLiteral("共 0 条（扫描 %1 行日志）").arg(lines - 1))) << b.left(400).toStdString();
}

TEST(DiagFailText, AnUnreadableFileIsAnEntryAndTheNextIsRead)
{
    test::TempDir d;
    const QString old = unreadable(d, QStringLiteral("ovx_ui.log.old"));
    const QString cur = d.write(QStringLiteral("ovx_ui.log"), "[FAIL] 新的\n");
    const QString text = _fail_text({old, cur});
    // The failed read is an entry of its own but adds no scanned line: two entries, one line.
    EXPECT_TRUE(text.contains(QStringLiteral("共 2 条（扫描 1 行日志）"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n（读取 ovx_ui.log.old 失败："))) << text.toStdString();
    // The message names the file by its last part alone; the folder must not reach the report.
    EXPECT_FALSE(text.contains(d.path()));
    EXPECT_TRUE(text.contains(QStringLiteral("\n[FAIL] 新的\n")));
}

TEST(DiagTailText, BudgetsHeadsAndLineEnds)
{
    test::TempDir d;
    EXPECT_EQ(_tail_text(d.file(QStringLiteral("gpu_diag_2.txt"))), QStringLiteral("（无此文件：gpu_diag_2.txt）"));
    EXPECT_EQ(_tail_text(QString()), QStringLiteral("（无此文件：）"));
    EXPECT_EQ(_tail_text(d.write(QStringLiteral("empty.txt"), "")), QStringLiteral("（文件 0.0 KB，全文）\n"));
    // All line ends become `\n`, and a text that ends without one does not get one added.
    EXPECT_EQ(_tail_text(d.write(QStringLiteral("ends.txt"), "a\r\nb\rc")), QStringLiteral("（文件 0.0 KB，全文）\na\nb\nc"));

    // Lines of 1000 bytes keep the count well below the 1200-line budget, so that only the byte
    // budget is at its edge here.
    const QByteArray whole = sized("第一行\n", 409600, 1000);  // 410 lines
    const QString a = _tail_text(d.write(QStringLiteral("a.txt"), whole));
    EXPECT_TRUE(a.startsWith(QStringLiteral("（文件 400.0 KB，全文）\n第一行\n"))) << a.left(100).toStdString();
    const QString b = _tail_text(d.write(QStringLiteral("b.txt"), "x" + whole));
    // 409601 bytes are 0.39 MB, shown as 0.4. The tail begins inside the first line, which is
    // dropped, so the text opens with a whole filler line of 999 characters.
    EXPECT_TRUE(b.startsWith(QStringLiteral("（文件共 0.4 MB，以下为**尾部** 400 KB）\n") + QString(999, 'x') + '\n'))
        << b.left(100).toStdString();

    QByteArray many;
    // Some 8 KB in all, so just the line budget applies. The final line end does not count as
    // another line: of 1201 lines one goes and 行2 comes first.
    for (int i = 1; i <= 1201; ++i)
        many += "行" + QByteArray::number(i) + '\n';
    const QString c = _tail_text(d.write(QStringLiteral("c.txt"), many));
    EXPECT_TRUE(c.startsWith(QStringLiteral("（文件 %1 KB，全文）\n（只保留最后 1200 行）\n行2\n")
                                 .arg(QString::number(double(many.size()) / 1024.0, 'f', 1))))
        << c.left(100).toStdString();
    EXPECT_TRUE(c.endsWith(QStringLiteral("行1201\n")));

    // Over both budgets: both heads, the byte head first.
    QByteArray big;
    // 2000 lines of 301 bytes make 602000 bytes, or 0.6 MB. The last 409600 bytes still hold about
    // 1360 lines, so the line budget cuts a second time.
    for (int i = 0; i < 2000; ++i)
        big += QByteArray(300, 'z') + '\n';
    const QString e = _tail_text(d.write(QStringLiteral("e.txt"), big));
    EXPECT_TRUE(e.startsWith(QStringLiteral("（文件共 0.6 MB，以下为**尾部** 400 KB）\n（只保留最后 1200 行）\n")))
        << e.left(100).toStdString();
}

TEST(DiagTailText, LinesAreScrubbedHeadsAreNot)
{
    test::TempDir d;
    const QString t = _tail_text(d.write(QStringLiteral("gpu_diag.txt"), "out=/mnt/成片/x.mp4 from 10.1.2.3\n"));
    EXPECT_EQ(t, QStringLiteral("（文件 0.0 KB，全文）\nout=<PATH> from <IP>\n"));
    const QString bad = _tail_text(unreadable(d, QStringLiteral("ovx_engine.log")));
    EXPECT_TRUE(bad.startsWith(QStringLiteral("（读取失败："))) << bad.toStdString();
    // The failure text stands without a line end, unlike the extract above, which keeps the file's
    // own.
    EXPECT_FALSE(bad.endsWith('\n'));
}
