/*
 * Answers the feed's questions as functions of a record, a width or a text, with no state kept
 * between calls. Most fields are read leniently, a missing one falling back to a default, while
 * ledger_line lets a malformed amount throw. card_status is the common base of the card and
 * preview decisions, and in both a kept download error outranks the status of an unfinished
 * record. cover_size takes its columns from feed_cols, so the covers fit the grid that is laid
 * out.
 */
#include "modules/video_gen/feed_rules.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "modules/video_engine/result_names.h"
#include "modules/video_engine/submit_flights.h"
#include "modules/video_engine/task_queue.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace ovx::feed {

namespace {

constexpr int kCellStep = 198;  // a card's least width plus the gap
constexpr int kGap = 8;
constexpr int kMargins = 16;

bool is_image(const Json& rec)
{
    return str_or(rec, "kind") == QLatin1String("image");
}

// A member printed as stored ("" for a missing or empty one).
QString printed(const Json& rec, const char* key)
{
    const Json& v = member(rec, key);
    return is_empty(v) ? QString() : str_of(v);
}

}  // namespace

// One gap is added before dividing because n cards need only n - 1 gaps. A body of 1000 leaves
// 984, and 992 / 198 gives 5 columns; the 660 fallback gives 3.
int feed_cols(std::optional<int> body_width)
{
    int w = body_width ? *body_width - kMargins : 660;
    if (w < 100)
        w = 660;
    const int n = std::max(1, (w + kGap) / kCellStep);
    return std::max(1, std::min(n, kMaxCols));
}

// Shares the width left after the gaps among the columns. A body of 1000 has 5 columns and 32
// pixels of gaps, so a card gets 952 / 5 = 190 and its cover 176 × 109. A body too narrow for
// feed_cols still gets 3 columns here, and the lower bound of 120 then sets the card width.
CoverSize cover_size(std::optional<int> body_width)
{
    int card_w = 200;
    if (body_width) {
        const int body_w = *body_width - kMargins;
        const int cols = feed_cols(body_width);
        const int gap = kGap * (cols - 1);
        // Floor division: a negative width still rounds down.
        const int num = body_w - gap;
        // Integer division in C++ cuts toward zero, so the negative case is turned round: -7 over
        // 3 columns gives -3, not -2.
        const int q = num >= 0 ? num / cols : -((-num + cols - 1) / cols);
        card_w = std::max(120, q);
    }
    const int cover_w = std::max(96, card_w - 14);
    const int cover_h = std::max(60, static_cast<int>(cover_w * 0.62));
    return {cover_w, cover_h};
}

// With 120 records, a limit of 50 and 4 columns, 50 cards fill rows 0 to 12, row_end is 13 and 70
// stay hidden. Raising cols to at least 1 keeps the division here and the one in cell from
// dividing by zero. An empty feed has row_end 0 but still stretches row 1.
GridPlan grid_plan(int total, int limit, int cols)
{
    GridPlan p;
    p.cols = std::max(1, cols);
    p.shown = std::max(0, std::min(total, limit));
    p.row_end = (p.shown + p.cols - 1) / p.cols;
    p.stretch_row = std::max(p.row_end, 1);
    p.more = total > limit ? total - limit : 0;
    return p;
}

QString more_text(int hidden)
{
    return QStringLiteral("查看更早（还有 %1 条）").arg(hidden);
}

QString card_status(const Json& rec)
{
    // A record that is not an object counts as pending as well.
    if (!rec.is_object() || !rec.contains("status"))
        return QStringLiteral("pending");
    return str_of(rec["status"]);
}

// The first matching test returns, so their order decides the card. A status that none of them
// names, such as "running", reaches the last block: it can be edited and shows a picture, play or
// cleaned area, but offers neither regen nor the notice.
CardState card_state(const Json& rec, bool cover_present, bool result_present)
{
    const QString st = card_status(rec);
    CardState s;
    s.del = true;
    // A final record skips this branch, so an error text left over from an earlier download does
    // not hide its outcome.
    if (!is_final_status(rec) && !download_error(rec).isEmpty()) {
        s.area = CoverArea::download_failed;
        s.redl = download_refused(rec);
        return s;
    }
    if (st == QLatin1String("pending")) {
        s.area = CoverArea::pending;
        return s;
    }
    // Set only after the two returns above: pending cards and cards with a failed download offer
    // no edit.
    s.edit = true;
    if (st == QLatin1String("unknown")) {
        // Dismissed by the operator once the balance was checked; sent again
        // only by hand (an unseen charge must not be paid twice by a click).
        s.area = CoverArea::result_unknown;
        return s;
    }
    if (st == QLatin1String("failed")) {
        s.regen = true;
        const QString req = str_or(rec, "refund_req");
        // A settled refund is tested before refund_req, so a request state left at an earlier
        // value cannot hide it. A missing request, "due" or any other text reads as still
        // refunding.
        if (!is_empty(member(rec, "refunded")) || json_truthy(member(rec, "refunded_done")))
            s.area = CoverArea::failed_refunded;
        else if (req == QLatin1String("declined"))
            s.area = CoverArea::failed_declined;
        else if (req == QLatin1String("sent"))
            s.area = CoverArea::failed_unconfirmed;
        else
            s.area = CoverArea::failed_refunding;
        return s;
    }
    const bool done = st == QLatin1String("done");
    s.regen = done;
    // The cover and the result are judged separately: a done record can show its picture while the
    // result file is gone, and then gets the notice too.
    if (cover_present)
        s.area = CoverArea::picture;
    else
        s.area = result_present ? CoverArea::play : CoverArea::cleaned;
    s.opens_result = result_present;
    s.notice = done && !result_present;
    // Downloading again needs an address, so without result_url the notice stands without the
    // button.
    s.redl = s.notice && !is_empty(member(rec, "result_url"));
    return s;
}

QString model_label(const Json& rec)
{
    const QString m = printed(rec, "model");
    // The longer prefix must come first, since "tt-image-2.5" also starts with "tt-image-2".
    if (m.startsWith(QLatin1String("tt-image-2.5")))
        return QStringLiteral("TT2.5");
    if (m.startsWith(QLatin1String("tt-image-2")))
        return QStringLiteral("TT2");
    if (!m.isEmpty())
        return QStringLiteral("AI 视频");
    return {};
}

QString card_caption(const Json& rec)
{
    const QString label = model_label(rec);
    if (is_image(rec)) {
        const Json& c = member(rec, "count");
        QString n = QStringLiteral("1");
        if (!is_empty(c)) {
            // A count that does not read as a whole number is shown as stored.
            const auto whole = int_of(c);
            n = whole ? QString::number(*whole) : str_of(c);
        }
        return QStringLiteral("🖼 %1 · %2张").arg(label, n);
    }
    QString dur = printed(rec, "dur");
    if (dur.isEmpty())
        dur = QStringLiteral("8");
    QString ratio = printed(rec, "ratio");
    if (ratio.isEmpty())
        ratio = QStringLiteral("9:16");
    return QStringLiteral("🎬 %1 · %2秒 · %3").arg(label, dur, ratio);
}

QString time_label(const Json& rec)
{
    // From "YYYY-MM-DD hh:mm:ss" this keeps "MM-DD hh:mm".
    return textform::cp_mid(str_or(rec, "submitted"), 5, 11);
}

QString prompt_one_line(const Json& rec)
{
    QString p = textform::strip(printed(rec, "prompt"));
    p.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return p;
}

QString prompt_full(const Json& rec)
{
    const QString p = textform::strip(printed(rec, "prompt"));
    return p.isEmpty() ? QStringLiteral("(无提示词)") : p;
}

QString result_path(const QString& out_dir, const Json& rec)
{
    return QDir(result_folder(rec, out_dir)).filePath(str_or(rec, "out"));
}

QString general_number(double v)
{
    char buf[64];
    // Six significant digits are kept, so 1234567 prints as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%g", v);
    return QString::fromLatin1(buf);
}

// The count covers all rows, the sum only the done ones. Done charges of 2 and 2.05 beside a
// failed row of 3 give 3 orders and 4.05 points. Amounts in other rows are not read, so a
// malformed one there does not throw.
QString ledger_line(const std::vector<Json>& rows, bool owner)
{
    if (rows.empty())
        return QStringLiteral("积分台账：尚无记录");
    int done = 0;
    double sum = 0;
    for (const Json& r : rows) {
        if (str_or(r, "status") != QLatin1String("done"))
            continue;
        ++done;
        sum += owner ? require_num_or0(member(r, "cost"), "cost") : require_num_or0(member(r, "charge"), "charge");
    }
    const QString n = QString::number(rows.size());
    if (owner)
        return QStringLiteral("积分台账：%1 单 · 完成 %2 · 累计 %3 算力").arg(n).arg(done).arg(textform::fixed(sum, 4));
    return QStringLiteral("积分台账：%1 单 · 消费 %2 积分").arg(n, general_number(sum));
}

const QStringList& form_ratios()
{
    static const QStringList r{QStringLiteral("9:16"), QStringLiteral("16:9"), QStringLiteral("1:1"),
                               QStringLiteral("4:3"),  QStringLiteral("3:4"),  QStringLiteral("21:9"),
                               QStringLiteral("adaptive")};
    return r;
}

// Maps a record onto the form's choices, pulling numbers outside the form's range to its nearest
// end. A picture count of 12 becomes 8, while one that cannot be read stays nullopt.
EditPlan edit_plan(const Json& rec)
{
    EditPlan e;
    e.prompt = printed(rec, "prompt");
    e.image = is_image(rec);
    if (e.image) {
        e.sel_model = printed(rec, "model");
        if (e.sel_model.isEmpty())
            e.sel_model = QStringLiteral("tt-image-2");
        const Json& c = member(rec, "count");
        const std::optional<long long> n = is_empty(c) ? std::optional<long long>(1) : int_of(c);
        if (n)
            e.count = static_cast<int>(std::clamp<long long>(*n, kMinCount, kMaxCount));
    } else {
        e.sel_model = QStringLiteral("h3");
        const Json& d = member(rec, "dur");
        const std::optional<long long> secs = is_empty(d) ? std::optional<long long>(8) : int_of(d);
        if (secs) {
            // The index counts from kMinDur: a missing duration means 8 seconds and index 4, 20
            // seconds is cut to 15 and index 11, and 3 seconds ends at index 0.
            e.dur_index = static_cast<int>(std::max<long long>(0, std::min<long long>(kMaxDur, *secs) - kMinDur));
            QString ratio = printed(rec, "ratio");
            if (ratio.isEmpty())
                ratio = QStringLiteral("9:16");
            const qsizetype at = form_ratios().indexOf(ratio);
            // A ratio the form does not list stays nullopt.
            if (at >= 0)
                e.ratio_index = static_cast<int>(at);
        }
    }
    const Json& imgs = member(rec, "images");
    if (imgs.is_array()) {
        for (const Json& v : imgs) {
            // The limit counts accepted files, so entries that are no text or whose file is gone
            // take up no place.
            if (e.images.size() >= 5)
                break;
            if (!v.is_string())
                continue;
            const QString p = QString::fromStdString(v.get<std::string>());
            if (!p.isEmpty() && QFileInfo(p).isFile())
                e.images << p;
        }
    }
    return e;
}

std::optional<QString> pv_path(const QString& out_dir, const Json& rec)
{
    const QString out = str_or(rec, "out");
    // Tested before joining, because an empty `out` would give the folder itself.
    if (out.isEmpty())
        return std::nullopt;
    return QDir(result_folder(rec, out_dir)).filePath(out);
}

QString unknown_card_text(const Json& rec)
{
    // Its task id was read: the watch asks the service, nothing to resubmit.
    if (is_open_task(rec))
        return QStringLiteral("已提交（任务 %1）\n正在查询结果").arg(str_or(rec, "task_id"));
    return QStringLiteral("提交结果不明\n") + unknown_advice();
}

QString unknown_card_tip(const Json& rec)
{
    const Json& price = member(rec, "price");
    QString tip = QStringLiteral("提交于 %1，没等到服务器回话").arg(str_or(rec, "submitted"));
    const QString why = textform::strip(str_or(rec, "unknown_reason"));
    if (!why.isEmpty())
        tip += QStringLiteral("（") + textform::cp_left(why, 120) + QStringLiteral("）");
    // A price stored as anything but a number is left out of the tip.
    if (price.is_number())
        tip += QStringLiteral("\n预估扣费：") + general_number(price.get<double>());
    if (is_open_task(rec))
        tip += QStringLiteral("\n服务器已收下任务 %1，盯片会查询它的结果：成片自动下载，失败自动退款")
                   .arg(str_or(rec, "task_id"));
    else
        tip += QStringLiteral("\n") + unknown_advice() + QStringLiteral("\n核对后点 🗑 移除这条记录");
    return tip;
}

QString download_error(const Json& rec)
{
    return textform::strip(str_or(rec, "download_error"));
}

QString download_failed_text(const Json& rec)
{
    return QStringLiteral("成片下载失败：") + textform::cp_left(download_error(rec), 60);
}

bool download_refused(const Json& rec)
{
    // The final status is checked here too, so a refusal left in a finished record has no effect.
    return !is_final_status(rec) && !str_or(rec, "download_refused").isEmpty();
}

QString download_failed_tip(const Json& rec)
{
    QString next = QStringLiteral("每轮盯片都会再下载；也可以点「扫描一轮」马上重试");
    if (download_refused(rec))
        next = int_or(rec, "download_room", 0) > 0
                   ? QStringLiteral("磁盘腾出空间后盯片会再下载；也可以点「⬇重下」马上再试")
                   : QStringLiteral("这个地址不会再自动下载；点「⬇重下」再试一次");
    return QStringLiteral("成片下载失败：") + download_error(rec) + QLatin1Char('\n') + next;
}

QString preview_state_text(const Json& rec)
{
    const QString st = card_status(rec);
    // Comes before the status texts, as in card_state, so the preview and the card agree about a
    // failed download.
    if (!is_final_status(rec) && !download_error(rec).isEmpty())
        return QStringLiteral("⚠ ") + download_failed_text(rec);
    if (st == QLatin1String("pending"))
        return QStringLiteral("⏳ 排队/生成中");
    if (st == QLatin1String("running"))
        return QStringLiteral("⏳ 生成中");
    if (st == QLatin1String("done"))
        return QStringLiteral("✅ 已完成");
    if (st == QLatin1String("failed"))
        return QStringLiteral("❌ 失败（已退回）");
    if (st == QLatin1String("unknown"))
        return is_open_task(rec) ? QStringLiteral("⏳ 已提交，正在查询结果") : QStringLiteral("⚠ 提交结果不明");
    // A status without a text of its own is shown as stored.
    return st;
}

QString preview_state_line(const Json& rec)
{
    return preview_state_text(rec) + QStringLiteral(" · ") + str_or(rec, "out");
}

QString preview_empty_text(const Json& rec)
{
    const QString st = card_status(rec);
    // Only these two states promise a preview later; a failed or unknown record gets the neutral
    // text.
    if (st == QLatin1String("pending") || st == QLatin1String("running"))
        return QStringLiteral("生成中…\n完成后自动可预览");
    return QStringLiteral("暂无预览");
}

QString thumb_path(const GenContext& ctx, const QString& task_id)
{
    if (ctx.paths.empty())
        return {};
    QString name = QStringLiteral("x");
    if (!task_id.isEmpty())
        name = QFileInfo(cover_path(ctx, task_id)).completeBaseName();
    // Reusing the cover's base name keeps thumbnail and cover names in step. Only the last suffix
    // was stripped, so a dot inside the name survives.
    return QDir(QDir(ctx.paths.dir).filePath(QStringLiteral("thumbs"))).filePath(name + QStringLiteral(".png"));
}

// The status is recognised by the wording "HTTP error 404" in the message, in any letter case. A
// message phrased differently is reported as a plain failure, so the text that reaches this
// function must keep that form.
QString redl_fail_text(const QString& info)
{
    // Only a server that says the file is gone means it expired; a download
    // cut short or a network fault says what it was.
    const QString low = info.toLower();
    const bool gone = low.contains(QLatin1String("http error 404")) || low.contains(QLatin1String("http error 410")) ||
                      low.contains(QLatin1String("http error 403"));
    if (!gone)
        return QStringLiteral("重新下载失败：") + textform::cp_left(info, 200);
    return QStringLiteral("平台仅保留最近 30 条记录，该结果已过期不候。\n\n（") + textform::cp_left(info, 80) +
           QStringLiteral("）");
}

QString redl_done_text(const QString& dest)
{
    return QStringLiteral("✅ 重新下载完成：") + QFileInfo(dest).fileName();
}

QString clear_status_text(int removed)
{
    if (removed > 0)
        return QStringLiteral("已清除 %1 条终态记录（成片文件与台账保留）").arg(removed);
    return QStringLiteral("没有可清除的记录");
}

}  // namespace ovx::feed
