#pragma once
// The generation page's decisions that need no widget: the remembered
// template and block, number forms, the estimate, balance and conversion
// texts, the period tag, the request's validation, the confirmation's texts
// and the output names of a multi-picture request. The page's widgets
// (modules/video_gen/page) only carry them out.

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ovx::genpage {

// config.json's "last_tpl" as a row of a box of `count` templates: missing,
// null, false, 0 or "" give 0; a number is truncated toward zero; true gives
// 1; a text holding a signed whole number (blanks around it allowed) gives
// it; anything else, or a row outside 0..count-1, gives 0.
int tpl_index(const Json& cfg, int count);
// config.json's "last_block", or "mix" when missing, null, empty or false.
QString initial_block(const Json& cfg);

// "%g": six significant digits, no trailing zeros (1.08, 100, 1.23457e+06).
QString g_form(double v);
// The shortest text that reads back as v, keeping a fractional part (1.0).
QString exact_form(double v);
// Leading and trailing white space removed (the checker's set, U+3000 too).
QString trim_ws(const QString& s);

// The owner's cheaper-hour tag: "（平台N折时段）" with N = factor × 10, or ""
// for a factor of 1 or more.
QString period_tag(double factor);

// The estimate label's text and tool tip.
struct EstimateText {
    QString text;
    QString tip;
    bool operator==(const EstimateText&) const = default;
};
EstimateText image_estimate_text(std::optional<double> est, bool model_priced);
EstimateText owner_video_estimate_text(std::optional<double> est, const QString& res, double factor);
EstimateText user_video_estimate_text(std::optional<double> est);

// "≈ 可出 A 条 8 秒片 / B 条 15 秒片" for a balance at the 768P price per
// second (none or ≤ 0: both 0), each count truncated toward zero.
QString conversion_line(double bal, std::optional<double> price_768);

// Counter colour by prompt length: ("green", "#3B6D11"), ("warn", …), ("red", …).
std::pair<QString, QString> counter_colour(qsizetype n);

// What validation reads, in its order; the balance is asked only in user
// mode and only once.
struct ValidateInput {
    bool owner = false;
    QString key;
    QString prompt;
    QStringList imgs;
    std::optional<double> estimate;                   // user mode
    std::function<std::optional<double>()> balance;   // cached, else a 3 s query
};
// Empty when the request may go, else the first failing check's message.
QString validate(const ValidateInput& in);

// The confirmation box's summary text.
QString image_summary(long long count, const QString& model, std::optional<double> est);
QString video_summary(long long dur, const QString& res, const QString& ratio, qsizetype n_imgs,
                      const QString& charge);
// The checker's warnings as "⚠ msg" lines; infos left out.
QString warn_lines(const QString& prompt);
// The detailed text: "【提示词】\n" + prompt, and "【纪律提醒】" with the warnings.
QString confirm_details(const QString& prompt);
// "生图（model）" / "视频出片（model）".
QString heartbeat_label(const QString& kind, const QString& model);
// "图_<stamp>_<i>.png" for i = 1..n when n > 1; n empty names otherwise.
QStringList image_out_names(long long n, const QString& stamp);

// The status after the last report of a submission.
QString outcome_text(int okn, const QStringList& errs, const QString& last_info);

// What the submissions of one request reported: recorded, failed (their
// texts), of unknown outcome and accepted with their records waiting.
struct SubmitTally {
    int ok = 0;
    QStringList errs;
    QStringList unknown;    // "提交结果不明（…）：服务器可能已扣积分，…"
    QStringList unwritten;  // "已提交（已扣积分），本地记录暂时写不进去…"
};
// The status line after the last report: outcome_text while every one was
// recorded or failed; else the text of the one submission (the unknown one
// with "⚠ " before it), or the counts ("成功 1 个，结果不明 2 个：") and the
// first text of the gravest kind (waiting records, unknown, failed).
QString submit_outcome_text(const SubmitTally& t, const QString& last_info);

// "✅ 新成片：a.mp4、b.mp4" (file names of the paths).
QString new_results_text(const QStringList& downloaded);
// The manual scan's status line. A scan that changed nothing and met a
// problem (the service down, no login, a download cut short) failed:
// "⛔ 扫描失败：" and the first problem; otherwise the results, "队列全部终态"
// or "已扫描：N 条状态变化，其余生成中", with the first problem after "；⚠ ".
QString scan_outcome_text(const QStringList& downloaded, qsizetype changed, bool all_done, const QStringList& errors);
// Records of the queue the watch follows (is_open_task: not final, "status"
// missing or empty counts as pending; one of unknown outcome only when it
// names its task).
int unfinished_count(const std::vector<Json>& records);
// Records of unknown outcome ("unknown") that name no task: submissions the
// operator has to check.
int unknown_count(const std::vector<Json>& records);

}  // namespace ovx::genpage

namespace ovx::genpage {

// "今日消耗 <sum> 算力|积分 · <n> 单" over the records submitted on `today`
// ("yyyy-MM-dd") holding a number in "cost" (owner) or "charge" (user).
QString today_spent_text(const std::vector<Json>& records, const QString& today, bool owner);

}  // namespace ovx::genpage
