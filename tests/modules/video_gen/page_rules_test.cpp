#include "modules/video_gen/page_rules.h"

#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::genpage;

TEST(GenPageRules, RememberedTemplateRow)
{
    const std::vector<std::pair<Json, int>> cases = {
        {Json::object(), 0},
        {Json{{"last_tpl", nullptr}}, 0},
        {Json{{"last_tpl", false}}, 0},
        {Json{{"last_tpl", ""}}, 0},
        {Json{{"last_tpl", 3}}, 3},
        {Json{{"last_tpl", 4}}, 4},
        {Json{{"last_tpl", "2"}}, 2},
        {Json{{"last_tpl", " +2 "}}, 2},
        {Json{{"last_tpl", 2.7}}, 2},
        {Json{{"last_tpl", true}}, 1},
        {Json{{"last_tpl", "abc"}}, 0},
        {Json{{"last_tpl", "2.5"}}, 0},
        {Json{{"last_tpl", Json::array({1})}}, 0},
        {Json{{"last_tpl", Json{{"a", 1}}}}, 0},
        {Json{{"last_tpl", 5}}, 0},
        {Json{{"last_tpl", -1}}, 0},
        {Json{{"last_tpl", -0.5}}, 0},
        {Json{{"last_tpl", 1e300}}, 0},
        {Json{{"last_tpl", "99999999999999999999"}}, 0},
        {Json::array(), 0},
    };
    for (const auto& [cfg, row] : cases) {
        SCOPED_TRACE(cfg.dump());
        EXPECT_EQ(tpl_index(cfg, 5), row);
    }
    EXPECT_EQ(initial_block(Json{{"last_block", "video"}}), QStringLiteral("video"));
    for (const Json& cfg : {Json::object(), Json{{"last_block", ""}}, Json{{"last_block", nullptr}},
                            Json{{"last_block", false}}})
        EXPECT_EQ(initial_block(cfg), QStringLiteral("mix"));
}

TEST(GenPageRules, NumberFormsAndTexts)
{
    EXPECT_EQ(g_form(1.08), QStringLiteral("1.08"));
    EXPECT_EQ(g_form(100.0), QStringLiteral("100"));
    EXPECT_EQ(g_form(1234567), QStringLiteral("1.23457e+06"));
    EXPECT_EQ(exact_form(0.972), QStringLiteral("0.972"));
    EXPECT_EQ(exact_form(1.0), QStringLiteral("1.0"));
    EXPECT_EQ(trim_ws(QStringLiteral(u"\u3000 提示\u001f\n")), QStringLiteral(u"提示"));

    EXPECT_EQ(period_tag(0.3), QStringLiteral(u"（平台3折时段）"));
    EXPECT_EQ(period_tag(0.8), QStringLiteral(u"（平台8折时段）"));
    EXPECT_EQ(period_tag(0.5), QStringLiteral(u"（平台5折时段）"));
    EXPECT_EQ(period_tag(1.0), QString());
    EXPECT_EQ(owner_video_estimate_text(0.2333, QStringLiteral("768P"), 0.3).text,
              QStringLiteral(u"预估 0.2333 算力（平台3折时段）"));
    EXPECT_EQ(owner_video_estimate_text(std::nullopt, QStringLiteral("2K"), 1.0).text,
              QStringLiteral(u"预估 --（2K 价格待拉取）"));
    EXPECT_EQ(user_video_estimate_text(1.08).text, QStringLiteral(u"预估 1.08 积分"));
    EXPECT_EQ(user_video_estimate_text(std::nullopt).text, QStringLiteral(u"预估 --（该分辨率未定价）"));
    const EstimateText generic = image_estimate_text(0.3, false);
    EXPECT_EQ(generic.text, QStringLiteral(u"预估 0.3 积分（通用价）"));
    EXPECT_FALSE(generic.tip.isEmpty());
    EXPECT_EQ(image_estimate_text(0.2, true), (EstimateText{QStringLiteral(u"预估 0.2 积分"), {}}));
    EXPECT_EQ(image_estimate_text(std::nullopt, true).text, QStringLiteral(u"预估 --（生图未定价）"));

    EXPECT_EQ(conversion_line(100, 0.135), QStringLiteral(u"≈ 可出 92 条 8 秒片 / 49 条 15 秒片"));
    EXPECT_EQ(conversion_line(10, 0.135), QStringLiteral(u"≈ 可出 9 条 8 秒片 / 4 条 15 秒片"));
    EXPECT_EQ(conversion_line(0, 0.135), QStringLiteral(u"≈ 可出 0 条 8 秒片 / 0 条 15 秒片"));
    EXPECT_EQ(conversion_line(100, std::nullopt), QStringLiteral(u"≈ 可出 0 条 8 秒片 / 0 条 15 秒片"));

    EXPECT_EQ(counter_colour(300).first, QStringLiteral("green"));
    EXPECT_EQ(counter_colour(301).first, QStringLiteral("warn"));
    EXPECT_EQ(counter_colour(400).first, QStringLiteral("warn"));
    EXPECT_EQ(counter_colour(401).first, QStringLiteral("red"));

    EXPECT_EQ(heartbeat_label(QStringLiteral("image"), QStringLiteral("tt-image-2")), QStringLiteral(u"生图（tt-image-2）"));
    EXPECT_EQ(heartbeat_label(QStringLiteral("video"), QStringLiteral("h3")), QStringLiteral(u"视频出片（h3）"));
    EXPECT_EQ(image_out_names(3, QStringLiteral("0307_102030")),
              (QStringList{QStringLiteral(u"图_0307_102030_1.png"), QStringLiteral(u"图_0307_102030_2.png"),
                           QStringLiteral(u"图_0307_102030_3.png")}));
    EXPECT_TRUE(image_out_names(1, QStringLiteral("0307_102030")).isEmpty());
}

TEST(GenPageRules, ValidationOrder)
{
    test::TempDir tmp;
    const QString ok_img = tmp.file(QStringLiteral("a.png"));
    QFile f(ok_img);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    const QString folder = tmp.file(QStringLiteral("x.png"));
    QDir().mkpath(folder);

    int asked = 0;
    const auto bal = [&asked](std::optional<double> v) {
        return [&asked, v] {
            ++asked;
            return v;
        };
    };
    struct Case {
        const char* name;
        ValidateInput in;
        QString msg;
        int balance_asks;
    };
    const QString p = QStringLiteral(u"女孩走进厨房");
    const std::vector<Case> cases = {
        {"owner without key", {true, {}, {}, {QStringLiteral("/no/such.png")}, std::nullopt, bal(0)},
         QStringLiteral(u"未配置 API Key"), 0},
        {"blank prompt", {false, {}, QStringLiteral(u" \u3000\n"), {QStringLiteral("/no/such.png")}, 1.0, bal(5)},
         QStringLiteral(u"提示词为空"), 0},
        {"first missing image", {false, {}, p, {ok_img, folder, QStringLiteral("/no/b.jpg")}, 1.0, bal(5)},
         QStringLiteral(u"参考图不存在：x.png"), 0},
        {"owner with key stops there", {true, QStringLiteral("k"), p, {ok_img}, std::nullopt, bal(0)}, {}, 0},
        {"no price", {false, {}, p, {}, std::nullopt, bal(5)}, QStringLiteral(u"该类型未定价，请联系作者"), 1},
        {"short of points", {false, {}, p, {}, 1.08, bal(1)},
         QStringLiteral(u"积分不足（本单需 1.08，余额 1），请联系充值"), 1},
        {"equal passes", {false, {}, p, {}, 1.08, bal(1.08)}, {}, 1},
        {"unknown balance passes", {false, {}, p, {}, 1.08, bal(std::nullopt)}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked = 0;
        EXPECT_EQ(validate(c.in), c.msg);
        EXPECT_EQ(asked, c.balance_asks);
    }
}

TEST(GenPageRules, ConfirmationAndOutcomeTexts)
{
    EXPECT_EQ(image_summary(3, QStringLiteral("tt-image-2"), 0.3),
              QStringLiteral(u"图片 × 3 张 · tt-image-2\n将创建 3 个独立任务（每个 1 张，各自盯片/失败单独退款）\n预估扣费：0.3 自有积分"));
    EXPECT_EQ(image_summary(1, QStringLiteral("tt-image-2.5"), 0.1),
              QStringLiteral(u"图片 × 1 张 · tt-image-2.5\n预估扣费：0.1 自有积分"));
    EXPECT_EQ(video_summary(8, QStringLiteral("768P"), QStringLiteral("9:16"), 2, QStringLiteral(u"1.08 自有积分")),
              QStringLiteral(u"时长 8 秒 · 768P · 9:16 · 2 张参考图\n预估扣费：1.08 自有积分"));
    EXPECT_EQ(confirm_details(QStringLiteral(u"无字幕，语速快。")), QStringLiteral(u"【提示词】\n无字幕，语速快。"));
    EXPECT_EQ(confirm_details(QStringLiteral(u"无字幕，语速快。他快速跑过去。")),
              QStringLiteral(u"【提示词】\n无字幕，语速快。他快速跑过去。\n\n【纪律提醒】\n⚠ 出现「快速」——实测必糊；要快用物理细节写（小碎步急促/轮胎尖啸）"));
    // Infos never reach the box.
    EXPECT_EQ(warn_lines(QStringLiteral(u"女孩走进厨房")), QString());

    const QString long_err = QString(130, QChar(u'错'));
    EXPECT_EQ(outcome_text(2, {long_err}, QStringLiteral("t3")),
              QStringLiteral(u"成功 2 个，失败 1 个：") + long_err.left(120));
    EXPECT_EQ(outcome_text(0, {long_err, QStringLiteral("b")}, {}), QStringLiteral(u"⛔ ") + long_err);
    EXPECT_EQ(outcome_text(3, {}, QStringLiteral("t3")), QStringLiteral(u"✅ 已提交 3 个任务，已开启自动盯片，完成自动下载"));
    EXPECT_EQ(outcome_text(1, {}, QStringLiteral("t3")),
              QStringLiteral(u"✅ 已提交 task_id=t3，已开启自动盯片，完成自动下载"));
    EXPECT_EQ(new_results_text({QStringLiteral("/r/a.mp4"), QStringLiteral("/r/b.mp4")}),
              QStringLiteral(u"✅ 新成片：a.mp4、b.mp4"));
    EXPECT_EQ(unfinished_count({Json{{"status", "done"}}, Json{{"status", "failed"}}, Json{{"status", ""}},
                                Json::object(), Json{{"status", "running"}}, Json{{"status", "unknown"}}}),
              3);
    EXPECT_EQ(unknown_count({Json{{"status", "unknown"}}, Json{{"status", "failed"}}, Json::object(), Json{{"status", "unknown"}}}),
              2);
}

TEST(GenPageRules, SubmitOutcomeSaysWhatMayHaveBeenCharged)
{
    const QString unknown = QStringLiteral(u"提交结果不明（服务器长时间没有应答）：服务器可能已扣积分，请核对余额后再决定是否重新提交");
    const QString unwritten = QStringLiteral(u"已提交（已扣积分），本地记录暂时写不进去（磁盘满了）：任务 gen-1 的记录先留在待写日志里");
    struct Case {
        const char* name;
        SubmitTally t;
        QString want;
    } cases[] = {
        {"all recorded", {2, {}, {}, {}}, QStringLiteral(u"✅ 已提交 2 个任务，已开启自动盯片，完成自动下载")},
        {"one unknown", {0, {}, {unknown}, {}}, QStringLiteral(u"⚠ ") + unknown},
        {"one unwritten: what happened first", {0, {}, {}, {unwritten}}, unwritten},
        {"mixed, the gravest named", {1, {QStringLiteral("x")}, {unknown}, {unwritten}},
         QStringLiteral(u"⚠ 成功 1 个，已提交但记录待补写 1 个，结果不明 1 个，失败 1 个：") + unwritten},
        {"recorded and unknown", {2, {}, {unknown}, {}}, QStringLiteral(u"⚠ 成功 2 个，结果不明 1 个：") + unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(submit_outcome_text(c.t, QStringLiteral("t1")), c.want) << c.name;
}

TEST(GenPageRules, ScanOutcomeSaysWhatFailed)
{
    const QString down = QStringLiteral(u"查询任务状态失败：连接中途断开（Empty reply from server）");
    const QString cut = QStringLiteral(u"成片下载失败：成片文件不完整（PNG without IEND）");
    const QStringList one{QStringLiteral("/r/a.mp4")};
    struct Case {
        const char* name;
        QStringList downloaded;
        int changed;
        bool all_done;
        QStringList errors;
        QString want;
    } cases[] = {
        {"service down", {}, 0, false, {down}, QStringLiteral(u"⛔ 扫描失败：") + down},
        {"two problems", {}, 0, false, {down, cut}, QStringLiteral(u"⛔ 扫描失败：") + down + QStringLiteral(u"（另有 1 个问题）")},
        {"a result and a cut one", one, 1, false, {cut}, QStringLiteral(u"✅ 新成片：a.mp4；⚠ ") + cut},
        {"progress and a problem", {}, 2, false, {cut}, QStringLiteral(u"已扫描：2 条状态变化，其余生成中；⚠ ") + cut},
        {"nothing changed", {}, 0, false, {}, QStringLiteral(u"已扫描：0 条状态变化，其余生成中")},
        {"all ended", {}, 0, true, {}, QStringLiteral(u"队列全部终态")},
        {"a result", one, 1, true, {}, QStringLiteral(u"✅ 新成片：a.mp4")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_outcome_text(c.downloaded, c.changed, c.all_done, c.errors), c.want) << c.name;
}

TEST(GenPageRules, TodaysSpending)
{
    const QString today = QStringLiteral("2025-03-07");
    const std::vector<Json> user = {
        Json{{"submitted", "2025-03-07 09:00:00"}, {"charge", 1.08}},
        Json{{"submitted", "2025-03-07 10:00:00"}, {"charge", 1.08}, {"status", "failed"}},
        Json{{"submitted", "2025-03-07 11:00:00"}, {"charge", nullptr}},
        Json{{"submitted", "2025-03-06 11:00:00"}, {"charge", 5}},
        Json{{"charge", 7}},
    };
    EXPECT_EQ(today_spent_text(user, today, false), QStringLiteral(u"今日消耗 2.16 积分 · 2 单"));
    const std::vector<Json> owner = {Json{{"submitted", "2025-03-07 09:00:00"}, {"cost", 3}},
                                     Json{{"submitted", "2025-03-07 09:00:01"}, {"cost", 0.5}}};
    EXPECT_EQ(today_spent_text(owner, today, true), QStringLiteral(u"今日消耗 3.5 算力 · 2 单"));
    EXPECT_EQ(today_spent_text({}, today, true), QStringLiteral(u"今日消耗 0 算力 · 0 单"));
    EXPECT_EQ(today_spent_text({Json{{"submitted", "2025-03-07 1"}, {"cost", 0.125}}}, today, true),
              QStringLiteral(u"今日消耗 0.12 算力 · 1 单"));
}
