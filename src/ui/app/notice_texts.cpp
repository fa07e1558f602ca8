/*
 * Builds the change log's HTML and the diagnostics result texts from the strings passed in;
 * showing or logging them is left to the caller.
 */
#include "ui/app/notice_texts.h"

#include "common/text_forms.h"

namespace ovx {

QString changelog_html(const QList<ChangeLogEntry>& entries)
{
    QString h = QStringLiteral("<div style='font-family:Microsoft YaHei,sans-serif;font-size:13px;'>");
    for (qsizetype i = 0; i < entries.size() && i < 3; ++i) {
        // Version and date go into one arg call, which fills both places in a single pass. Chained
        // calls would let a "%2" inside the version be replaced by the date.
        const ChangeLogEntry& e = entries[i];
        // The text view ignores a span's margin: two fixed blanks keep the
        // version and the date apart.
        h += QStringLiteral("<p style='margin:10px 0 4px;font-weight:600;font-size:14px;'>v%1<span style='color:#999;"
                            "font-weight:400;font-size:12px;margin-left:8px;'>%2</span></p>")
                 .arg(e.version, e.date.isEmpty() ? QString() : QStringLiteral("&nbsp;&nbsp;") + e.date);
        h += QStringLiteral("<ul style='margin:0 0 6px 20px;padding:0;'>");
        for (const QString& item : e.lines)
            h += QStringLiteral("<li style='margin:3px 0;line-height:1.6;'>") + item + QStringLiteral("</li>");
        h += QStringLiteral("</ul>");
    }
    return h + QStringLiteral("</div>");
}

QString diag_fail_log_line(const QString& err)
{
    return QStringLiteral("diag: 导出失败 ") + (err.isEmpty() ? QStringLiteral("unknown") : textform::cp_left(err, 200));
}

QString diag_fail_box_text(const QString& err)
{
    // The box keeps the end of the error: of 1,200 characters it starts at 700 and shows the last
    // 500, while a text of 500 or fewer starts at 0 and is shown whole.
    const qsizetype n = textform::cp_len(err);
    return QStringLiteral("生成失败。\n\n可能原因：桌面不可写、磁盘已满。\n可手动把程序目录下的 ovx_ui.log 发给我们。\n\n") +
           textform::cp_mid(err, n > 500 ? n - 500 : 0);
}

QString diag_done_box_text(const QString& path)
{
    return QStringLiteral("诊断包已生成：\n") + path +
           QStringLiteral("\n\n把这个文件发给技术支持即可。\n\n★ 包内不含素材、成片、账号名和路径（已自动脱敏），\n"
                          "   你可以先用记事本打开里面的 txt 自己确认。\n★ 里面是文字统计，不会很大。");
}

}  // namespace ovx
