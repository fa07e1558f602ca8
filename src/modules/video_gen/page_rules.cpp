/*
 * Turns settings, prices, request inputs and task records into the decisions and Chinese texts
 * that the generation page shows. Callers pass in everything a function needs; validate also looks
 * at the disk for the pictures and calls the balance function it was handed. Small formatters such
 * as g_form and trim_ws feed the larger texts, so an amount in credits reads alike in an estimate,
 * a refusal and a summary. A missing estimate travels as an empty optional and is shown as "--",
 * never as 0.
 */
#include "modules/video_gen/page_rules.h"

#include "modules/discipline/discipline.h"
#include "modules/video_engine/task_queue.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovx::genpage {

namespace {

// QChar::isSpace would not do here: it leaves out the separators 0x1C to 0x1F, which this set
// includes. The zero-width space U+200B lies outside the set, so a prompt holding only that one
// does not count as empty.
bool is_ws(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20) || u == 0x85 || u == 0xA0 || u == 0x1680
        || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F
        || u == 0x3000;
}

}  // namespace

// Each branch only proposes a row; the range check in the last line is what makes the result
// usable as an index. With a count of 5, 4.9 gives row 4, while 5 and "-1" give row 0. An array or
// object matches no branch and leaves n at 0.
int tpl_index(const Json& cfg, int count)
{
    long long n = 0;
    const Json* v = nullptr;
    if (cfg.is_object()) {
        auto it = cfg.find("last_tpl");
        if (it != cfg.end())
            v = &*it;
    }
    if (!v || v->is_null()) {
        n = 0;
    } else if (v->is_boolean()) {
        n = v->get<bool>() ? 1 : 0;
    } else if (v->is_number_integer() || v->is_number_unsigned()) {
        // A value above the signed maximum is clamped before the cast, then fails the range check
        // and gives row 0.
        n = v->is_number_unsigned() ? static_cast<long long>(std::min<unsigned long long>(
                                          v->get<unsigned long long>(), std::numeric_limits<long long>::max()))
                                    : v->get<long long>();
    } else if (v->is_number_float()) {
        const double d = v->get<double>();
        // Casting a non-finite or far too large double to an integer is undefined behaviour, so
        // the size is tested first. The -1 is out of range on purpose and ends as row 0.
        n = std::isfinite(d) && std::fabs(d) < 1e15 ? static_cast<long long>(std::trunc(d)) : -1;
    } else if (v->is_string()) {
        static const QRegularExpression whole(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
        const QString s = QString::fromStdString(v->get<std::string>());
        if (s.isEmpty()) {
            n = 0;
        } else {
            const auto m = whole.match(s);
            bool ok = false;
            // Twenty nines match the pattern but overflow toLongLong, which leaves ok false; a
            // text that does not match leaves it false too. Both give row 0.
            n = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
            if (!ok)
                n = 0;
        }
    }
    return n >= 0 && n < count ? static_cast<int>(n) : 0;
}

// Only a non-empty string is taken; a number or true also gives "mix". The name is not compared
// with the blocks that exist, so the caller may receive one it does not know.
QString initial_block(const Json& cfg)
{
    if (cfg.is_object()) {
        auto it = cfg.find("last_block");
        if (it != cfg.end() && it->is_string() && !it->get<std::string>().empty())
            return QString::fromStdString(it->get<std::string>());
    }
    return QStringLiteral("mix");
}

QString g_form(double v)
{
    return QString::asprintf("%g", v);
}

QString exact_form(double v)
{
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // A finite number written with neither point nor exponent is whole, so 12 becomes "12.0" while
    // 1.5 and 1e+20 stay as they are. inf and nan get no suffix.
    if (std::isfinite(v) && !s.contains(u'.') && !s.contains(u'e'))
        s += QStringLiteral(".0");
    return s;
}

QString trim_ws(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && is_ws(s.at(b)))
        ++b;
    // Stopping at b matters for a text of blanks only: the first loop has moved b to the end, so
    // nothing is left to scan and the result is empty.
    while (e > b && is_ws(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

QString period_tag(double factor)
{
    if (factor >= 1.0)
        return {};
    // The tenths are rounded to a whole number: 0.8 gives 8, and 0.75 gives 8 too, because
    // std::lround takes halves away from zero.
    return QStringLiteral(u"（平台%1折时段）").arg(std::lround(factor * 10));
}

EstimateText image_estimate_text(std::optional<double> est, bool model_priced)
{
    if (!est)
        return {QStringLiteral(u"预估 --（生图未定价）"), {}};
    if (model_priced)
        return {QStringLiteral(u"预估 ") + g_form(*est) + QStringLiteral(u" 积分"), {}};
    return {QStringLiteral(u"预估 ") + g_form(*est) + QStringLiteral(u" 积分（通用价）"),
            QStringLiteral(u"该模型未单独定价，此处按通用生图价估算；实际以提交后扣费为准")};
}

// The factor only adds the tag and is not multiplied into est: 12 with a factor of 0.8 reads "预估
// 12.0 算力（平台8折时段）".
EstimateText owner_video_estimate_text(std::optional<double> est, const QString& res, double factor)
{
    if (!est)
        return {QStringLiteral(u"预估 --（") + res + QStringLiteral(u" 价格待拉取）"), {}};
    return {QStringLiteral(u"预估 ") + exact_form(*est) + QStringLiteral(u" 算力") + period_tag(factor), {}};
}

EstimateText user_video_estimate_text(std::optional<double> est)
{
    if (!est)
        return {QStringLiteral(u"预估 --（该分辨率未定价）"), {}};
    return {QStringLiteral(u"预估 ") + g_form(*est) + QStringLiteral(u" 积分"), {}};
}

QString conversion_line(double bal, std::optional<double> price_768)
{
    const double p = price_768.value_or(0.0);
    long long n8 = 0;
    long long n15 = 0;
    // The test prevents a division by zero. Each count spends the whole balance, so the two are
    // alternatives: 100 at a price of 0.5 gives 100 / 4 = 25 short clips or 100 / 7.5 = 13 long
    // ones.
    if (p > 0) {
        n8 = static_cast<long long>(std::trunc(bal / (p * 8)));
        n15 = static_cast<long long>(std::trunc(bal / (p * 15)));
    }
    return QStringLiteral(u"≈ 可出 %1 条 8 秒片 / %2 条 15 秒片").arg(n8).arg(n15);
}

// Both comparisons are strict, so a prompt of exactly LIMIT_HARD characters is not red yet.
std::pair<QString, QString> counter_colour(qsizetype n)
{
    if (n > discipline::LIMIT_HARD)
        return {QStringLiteral("red"), QStringLiteral("#A32D2D")};
    if (n > discipline::LIMIT_SOFT)
        return {QStringLiteral("warn"), QStringLiteral("#854F0B")};
    return {QStringLiteral("green"), QStringLiteral("#3B6D11")};
}

// The order of the checks decides which message the user sees when several fail. The local checks
// come first, so an empty prompt or a lost picture is refused without asking for the balance.
QString validate(const ValidateInput& in)
{
    if (in.owner && in.key.isEmpty())
        return QStringLiteral(u"未配置 API Key");
    if (trim_ws(in.prompt).isEmpty())
        return QStringLiteral(u"提示词为空");
    for (const QString& p : in.imgs) {
        // isFile is false for a folder as well as for a missing path, and the first bad picture
        // ends the check.
        if (!QFileInfo(p).isFile())
            return QStringLiteral(u"参考图不存在：") + QFileInfo(p).fileName();
    }
    if (in.owner)
        return {};
    const std::optional<double> bal = in.balance ? in.balance() : std::nullopt;
    if (!in.estimate)
        return QStringLiteral(u"该类型未定价，请联系作者");
    // An unknown balance does not block the request, and an exact match passes: 5 against 5 goes
    // through, 6 against 5 is refused.
    if (bal && *in.estimate > *bal)
        return QStringLiteral(u"积分不足（本单需 ") + g_form(*in.estimate) + QStringLiteral(u"，余额 ") + g_form(*bal)
            + QStringLiteral(u"），请联系充值");
    return {};
}

QString image_summary(long long count, const QString& model, std::optional<double> est)
{
    const QString extra =
        count > 1 ? QStringLiteral(u"\n将创建 %1 个独立任务（每个 1 张，各自盯片/失败单独退款）").arg(count) : QString();
    // arg runs before the model name is appended, so a "%1" inside the name stays plain text. est
    // is printed as given and is not multiplied by count here.
    return QStringLiteral(u"图片 × %1 张 · ").arg(count) + model + extra + QStringLiteral(u"\n预估扣费：")
        + (est ? g_form(*est) : QStringLiteral("--")) + QStringLiteral(u" 自有积分");
}

QString video_summary(long long dur, const QString& res, const QString& ratio, qsizetype n_imgs,
                      const QString& charge)
{
    return QStringLiteral(u"时长 %1 秒 · ").arg(dur) + res + QStringLiteral(u" · ") + ratio
        + QStringLiteral(u" · %1 张参考图\n预估扣费：").arg(n_imgs) + charge;
}

QString warn_lines(const QString& prompt)
{
    QStringList out;
    for (const auto& c : discipline::check(prompt))
        if (c.level == QLatin1String("warn"))
            out << QStringLiteral(u"⚠ ") + c.msg;
    return out.join(u'\n');
}

QString confirm_details(const QString& prompt)
{
    QString d = QStringLiteral(u"【提示词】\n") + prompt;
    const QString w = warn_lines(prompt);
    if (!w.isEmpty())
        d += QStringLiteral(u"\n\n【纪律提醒】\n") + w;
    return d;
}

QString heartbeat_label(const QString& kind, const QString& model)
{
    // Any kind other than "image" gets the video label.
    return (kind == QLatin1String("image") ? QStringLiteral(u"生图") : QStringLiteral(u"视频出片"))
        + QStringLiteral(u"（") + model + QStringLiteral(u"）");
}

QStringList image_out_names(long long n, const QString& stamp)
{
    QStringList out;
    // For n of 1 or less the list has no entries at all, so check its size before indexing it by
    // picture.
    if (n > 1)
        for (long long i = 1; i <= n; ++i)
            out << QStringLiteral(u"图_") + stamp + QStringLiteral("_%1.png").arg(i);
    return out;
}

QString outcome_text(int okn, const QStringList& errs, const QString& last_info)
{
    if (!errs.isEmpty()) {
        // Errors win over successes. The error is cut to 120 characters only when it follows the
        // counts; when nothing succeeded it is shown whole.
        if (okn != 0)
            return QStringLiteral(u"成功 %1 个，失败 %2 个：").arg(okn).arg(errs.size()) + errs.first().left(120);
        return QStringLiteral(u"⛔ ") + errs.first();
    }
    if (okn > 1)
        return QStringLiteral(u"✅ 已提交 %1 个任务，已开启自动盯片，完成自动下载").arg(okn);
    return QStringLiteral(u"✅ 已提交 task_id=") + last_info + QStringLiteral(u"，已开启自动盯片，完成自动下载");
}

QString submit_outcome_text(const SubmitTally& t, const QString& last_info)
{
    if (t.unknown.isEmpty() && t.unwritten.isEmpty())
        return outcome_text(t.ok, t.errs, last_info);
    const int bad = int(t.errs.size() + t.unknown.size() + t.unwritten.size());
    // The early return above guarantees that at least one of these two lists has an entry, so
    // first() never meets an empty list.
    const QString first = !t.unwritten.isEmpty() ? t.unwritten.first() : t.unknown.first();
    if (t.ok == 0 && bad == 1)
        return t.unwritten.isEmpty() ? QStringLiteral(u"⚠ ") + first : first;
    QStringList parts;
    if (t.ok)
        parts << QStringLiteral(u"成功 %1 个").arg(t.ok);
    if (!t.unwritten.isEmpty())
        parts << QStringLiteral(u"已提交但记录待补写 %1 个").arg(t.unwritten.size());
    if (!t.unknown.isEmpty())
        parts << QStringLiteral(u"结果不明 %1 个").arg(t.unknown.size());
    if (!t.errs.isEmpty())
        parts << QStringLiteral(u"失败 %1 个").arg(t.errs.size());
    // One recorded and two unknown give "⚠ 成功 1 个，结果不明 2 个：" and then the first unknown text, cut
    // to 160 characters.
    return QStringLiteral(u"⚠ ") + parts.join(QStringLiteral(u"，")) + QStringLiteral(u"：") + first.left(160);
}

QString new_results_text(const QStringList& downloaded)
{
    QStringList names;
    for (const QString& p : downloaded)
        names << QFileInfo(p).fileName();
    return QStringLiteral(u"✅ 新成片：") + names.join(QStringLiteral(u"、"));
}

QString scan_outcome_text(const QStringList& downloaded, qsizetype changed, bool all_done, const QStringList& errors)
{
    const QString more = errors.size() > 1 ? QStringLiteral("（另有 %1 个问题）").arg(errors.size() - 1) : QString();
    // Errors count as a failed scan only if nothing was downloaded or changed; otherwise they
    // become a note behind the result. One download with two errors reads "✅ 新成片：a.mp4；⚠ ", the
    // first error, then "（另有 1 个问题）".
    if (!errors.isEmpty() && downloaded.isEmpty() && changed == 0)
        return QStringLiteral("⛔ 扫描失败：") + errors[0] + more;
    const QString note = errors.isEmpty() ? QString() : QStringLiteral("；⚠ ") + errors[0] + more;
    if (!downloaded.isEmpty())
        return new_results_text(downloaded) + note;
    if (all_done)
        return QStringLiteral("队列全部终态") + note;
    return QStringLiteral("已扫描：%1 条状态变化，其余生成中").arg(changed) + note;
}

int unfinished_count(const std::vector<Json>& records)
{
    return int(std::count_if(records.begin(), records.end(), [](const Json& r) { return is_open_task(r); }));
}

int unknown_count(const std::vector<Json>& records)
{
    // One that names its task is the watch's to follow, not the operator's to check.
    return int(std::count_if(records.begin(), records.end(),
                             [](const Json& r) { return is_unknown_submission(r) && !is_open_task(r); }));
}

}  // namespace ovx::genpage

#include "common/text_forms.h"

namespace ovx::genpage {

// The owner flag picks the field and the unit together, so the two currencies are never added up
// in one sum.
QString today_spent_text(const std::vector<Json>& records, const QString& today, bool owner)
{
    const char* field = owner ? "cost" : "charge";
    double sum = 0;
    int n = 0;
    const std::string day = today.toStdString();
    for (const Json& r : records) {
        if (!r.is_object())
            continue;
        auto s = r.find("submitted");
        // rfind with position 0 is a prefix test, so a time after the day does not matter. An
        // empty day would match every record, hence the extra check.
        if (s == r.end() || !s->is_string() || day.empty() || s->get<std::string>().rfind(day, 0) != 0)
            continue;
        auto v = r.find(field);
        // A record without a numeric amount is left out of the order count too, while an amount of
        // 0 still counts as an order.
        if (v == r.end() || !v->is_number())
            continue;
        sum += v->get<double>();
        ++n;
    }
    return QStringLiteral(u"今日消耗 ") + g_form(textform::round_to(sum, 2))
        + (owner ? QStringLiteral(u" 算力 · ") : QStringLiteral(u" 积分 · ")) + QString::number(n)
        + QStringLiteral(u" 单");
}

}  // namespace ovx::genpage
