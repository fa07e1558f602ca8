#include "modules/diag/sections/log_lines.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "modules/diag/scrub.h"
#include "modules/diag/text_read.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ovx::diag {

namespace {

}  // namespace

QStringList _diag_log_lines(const QString& path, qint64 max_bytes)
{
    QStringList out;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return out;
    // Any failure (the file gone meanwhile, no access, a read error) reads as
    // no lines.
    quietly([&] {
        QFile f(path);
        const TailOpen t = open_tail(f, max_bytes);
        LineReader r(f);
        QByteArray line;
        bool ended = false;
        if (t.cut)
            r.next(line, ended);
        QStringList lines;
        while (r.next(line, ended))
            lines << (ended ? decode_utf8(line) + '\n' : decode_utf8(line));
        out = std::move(lines);
    });
    return out;
}

QString _diag_strip_names(const QString& s)
{
    QString t = textform::strip(s);
    if (t.isEmpty())
        return t;
    thread_local const QRegularExpression skip(QStringLiteral("(跳过)\\s*([^：:]{1,40})[：:]"), UNI);
    thread_local const QRegularExpression count(QStringLiteral("^\\d+\\s*条"), UNI);
    thread_local const QRegularExpression step(
        QStringLiteral("(run_one|_start_worker|_on_card_done|_on_card_error):\\s*\\S+"), UNI);
    thread_local const QRegularExpression unc(QStringLiteral("\\\\\\\\[^\\s，。；、）)]{2,}"), UNI);
    thread_local const QRegularExpression media(
        QStringLiteral("[^\\s，。；：、（）()]{1,}?\\.(?:mp4|mov|avi|mkv|flv|wmv|webm|m4v|jpg|jpeg|png|bmp)"),
        UNI | QRegularExpression::CaseInsensitiveOption);

    // 1. The object after "跳过", unless the words there begin with a count.
    {
        QString r;
        qsizetype last = 0;
        auto it = skip.globalMatch(t);
        while (it.hasNext()) {
            const auto m = it.next();
            r += QStringView(t).mid(last, m.capturedStart(0) - last);
            if (count.match(m.captured(2)).hasMatch())
                r += m.captured(0);
            else
                r += m.captured(1) + QStringLiteral(" <对象>：");
            last = m.capturedEnd(0);
        }
        r += QStringView(t).mid(last);
        t = r;
    }
    // 2. The word after a step name.
    t.replace(step, QStringLiteral("\\1: <对象>"));
    // 3. and 4. Drive, absolute and network paths.
    const QString stops = QStringLiteral("\\s，。；、）)");
    t = mask_drive_paths(t, QStringLiteral("<路径>"), stops);
    t = mask_abs_paths(t, QStringLiteral("<路径>"), stops);
    t.replace(unc, QStringLiteral("<路径>"));
    // 5. From the first media file name on.
    const auto m = media.match(t);
    if (m.hasMatch()) {
        // The name and the one character before it (a whole character, also
        // when it takes two UTF-16 units).
        qsizetype cut = m.capturedStart(0);
        if (cut >= 2 && t[cut - 1].isLowSurrogate() && t[cut - 2].isHighSurrogate())
            cut -= 2;
        else if (cut >= 1)
            cut -= 1;
        t = t.left(cut) + QStringLiteral(" …（文件名已省略）");
    }
    return t;
}

}  // namespace ovx::diag
