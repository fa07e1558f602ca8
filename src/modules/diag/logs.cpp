/*
 * Turns log files into two kinds of text: a digest of the tagged lines of several logs, and the
 * end of one file with its names masked. Both go through open_tail, which limits how much of a
 * long file is read, and both then walk it line by line with a LineReader. A std::exception thrown
 * while reading becomes a line of the result and does not reach the caller. The digest is returned
 * unmasked, so hiding names in it is left to whoever uses it.
 */
#include "modules/diag/logs.h"

#include "common/text_forms.h"
#include "common/ui_log.h"
#include "modules/diag/scrub.h"
#include "modules/diag/text_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstring>
#include <deque>
#include <exception>

namespace ovx::diag {

namespace {

// The tags' bytes, made once: every line of up to 40 MiB of logs is tested.
QByteArrayList latin1_of(const QStringList& tags)
{
    QByteArrayList out;
    for (const QString& t : tags)
        out << t.toLatin1();
    return out;
}

bool has_any(const QByteArray& line, const QByteArrayList& tags)
{
    // Every tag opens with "[": only the places where one does are looked at.
    const char* const end = line.constData() + line.size();
    for (const char* p = line.constData(); p < end; ++p) {
        // memchr jumps to the next bracket; after a failed match the loop's ++p steps past it, so
        // "[x][FAIL]" is still found at its second bracket.
        p = static_cast<const char*>(std::memchr(p, '[', std::size_t(end - p)));
        if (!p)
            return false;
        const QByteArrayView rest(p, end - p);
        for (const QByteArray& t : tags)
            if (rest.startsWith(t))
                return true;
    }
    return false;
}

QString base_name(const QString& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // Without a slash the whole text is the name; a path ending in a slash gives an empty one.
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

QStringList ui_log_files(const QString& base)
{
    const QDir dir(base);
    QStringList logs = {dir.filePath(QStringLiteral("ovx_ui.log.old")), dir.filePath(QStringLiteral("ovx_ui.log"))};
    // Only the log itself is tested for existence; its .old is listed untested, since _fail_text
    // passes over paths that are not files.
    if (const QString own = dir.filePath(ui_log_own_name()); QFileInfo::exists(own))
        logs << own + QStringLiteral(".old") << own;
    return logs;
}

QString _fail_text(const QStringList& paths, int limit, const std::vector<UnreadSource>& unread)
{
    QStringList fails;
    QStringList marks;
    QSet<QString> named;  // the logs whose read failure is an entry already
    const auto cannot_read = [&](const UnreadSource& u) {
        fails << QStringLiteral("（读取 %1 失败：%2）").arg(u.file, u.why);
        named.insert(u.file);
    };
    long long lines_read = 0;
    static const QByteArrayList fail_tags = latin1_of(_FAIL_TAGS()), sess_tags = latin1_of(_SESS_TAGS());
    for (const QString& path : paths) {
        // A missing log is normal and leaves no entry; only one that exists but fails to read is
        // reported.
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        // The try is per file, so a failure leaves the later logs to be read and keeps the lines
        // already taken from this one.
        try {
            QFile f(path);
            const TailOpen t = open_tail(f, FAIL_READ_CAP);
            LineReader r(f);
            QByteArray line;
            bool ended = false;
            if (t.cut)
                r.next(line, ended);  // the partial line at the cut
            while (r.next(line, ended)) {
                ++lines_read;
                // The tags are ASCII: test the bytes, decode only what is kept.
                if (has_any(line, fail_tags))
                    fails << textform::rstrip(decode_utf8(line));
                else if (has_any(line, sess_tags))
                    marks << textform::rstrip(decode_utf8(line));
            }
        } catch (const std::exception& e) {
            cannot_read({base_name(path), QString::fromUtf8(e.what())});
        }
    }
    // These come last, so they are the last entries the limit below drops. Names are compared
    // without their folder, and cannot_read records each one, so a repeated name gives one entry.
    for (const UnreadSource& u : unread)
        if (!named.contains(u.file))
            cannot_read(u);

    const QString rule(66, '=');
    QStringList out;
    out << rule << QStringLiteral("失败清单 —— 只收 [FAIL] 失败 / [WARN] 被挡住的提示 / [CRASH?] 闪退") << rule << QString();
    out << QStringLiteral("【一】失败与告警：共 %1 条（扫描 %2 行日志）").arg(fails.size()).arg(lines_read) << QString();
    if (fails.isEmpty()) {
        out << QStringLiteral("（整份日志里没有任何 [FAIL] / [WARN] 记录 —— 说明这段时间没出过错）");
    } else {
        // With 1000 entries and a limit of 800, keep is 800, dropped is 200 and mid(200) lists the
        // newest 800. A negative limit counts as 0. Read failures count as entries too.
        const qsizetype keep = std::min<qsizetype>(std::max(limit, 0), fails.size());
        const qsizetype dropped = fails.size() - keep;
        if (dropped > 0)
            out << QStringLiteral("（只列最后 %1 条，更早的 %2 条省略）").arg(keep).arg(dropped) << QString();
        out << fails.mid(dropped);
    }
    out << QString() << QStringLiteral("【二】启动 / 退出 / 编码器（判断闪退：有 [BOOT] 没配对的 [EXIT] 就是闪退）") << QString();
    // Only the last 60 markers are listed: of 75, mid(15) skips the oldest 15.
    if (marks.isEmpty())
        out << QStringLiteral("（没有会话标记 —— 多半是 0.1.4.3 及更早的日志，那些版本还不写这几行）");
    else
        out << marks.mid(std::max<qsizetype>(0, marks.size() - 60));
    out << QString() << QStringLiteral("【三】怎么看");
    out << QStringLiteral("  · [FAIL] 步骤 | 模式=… | 卡=… | 轨=… | 原因全文（不截断）");
    out << QStringLiteral("  · [WARN] 哪一步的提示 / 弹框被挡（客户说\"它不让我点\"就是这些）");
    out << QStringLiteral("  · [CRASH?] 上次没正常退出 + 最后几行动作");
    return out.join('\n') + '\n';
}

QString _tail_text(const QString& path, qint64 max_bytes, int tail_lines, const std::function<QString(const QString&)>& scrub)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QStringLiteral("（无此文件：%1）").arg(base_name(path));
    try {
        QFile f(path);
        const TailOpen t = open_tail(f, max_bytes);
        LineReader r(f);
        QByteArray line;
        bool ended = false;
        QString head;
        if (t.cut) {
            // Reading starts at an arbitrary byte after a cut, so the first piece may be half a
            // line or half a character; it is dropped and not counted in total.
            r.next(line, ended);
            head = QStringLiteral("（文件共 %1 MB，以下为**尾部** %2 KB）\n")
                       .arg(textform::fixed(double(t.size) / 1048576.0, 1), textform::fixed(double(max_bytes) / 1024.0, 0));
        } else {
            head = QStringLiteral("（文件 %1 KB，全文）\n").arg(textform::fixed(double(t.size) / 1024.0, 1));
        }
        std::deque<QByteArray> lines;
        std::size_t total = 0;
        const std::size_t cap = std::size_t(std::max(tail_lines, 0));
        while (r.next(line, ended)) {
            // total counts every line read while the deque holds at most cap between rounds, so
            // memory stays bounded and the head can still tell that lines were dropped.
            ++total;
            if (ended)
                line += '\n';
            lines.push_back(line);
            if (lines.size() > cap)
                lines.pop_front();
        }
        f.close();
        if (total > cap)
            head += QStringLiteral("（只保留最后 %1 行）\n").arg(tail_lines);
        QByteArray body;
        for (const QByteArray& l : lines)
            body += l;
        // Decoded and masked as one text, so the scrubber sees neighbouring lines together; the
        // head is added afterwards and is not masked.
        const QString text = decode_utf8(body);
        return head + (scrub ? scrub(text) : _scrub(text));
    } catch (const std::exception& e) {
        return QStringLiteral("（读取失败：%1）").arg(QString::fromUtf8(e.what()));
    }
}

}  // namespace ovx::diag
