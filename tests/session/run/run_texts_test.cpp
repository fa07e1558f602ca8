// The run side's texts: the run clock's line, durations, and the refusal of a
// card that can make nothing.
#include "session/run/run_texts.h"

#include <gtest/gtest.h>

using namespace ovx;

TEST(RunTexts, ClockAndDurations)
{
    EXPECT_EQ(run_clock_text(1000.0 + 7507.4, 1000.0, {}), QStringLiteral("⏳ 运行中 125:07"));
    EXPECT_EQ(run_clock_text(1000.0 + 61, 1000.0, QStringLiteral("合成 3/10")), QStringLiteral("⏳ 运行中 01:01 · 合成 3/10"));
    EXPECT_EQ(run_clock_text(900.0, 1000.0, {}), QStringLiteral("⏳ 运行中 00:00"));  // clock set back
    const std::pair<double, const char*> durations[] = {
        {0, "0秒"}, {59.99, "59秒"}, {60, "1分0秒"}, {125.9, "2分5秒"}, {599, "9分59秒"}, {600, "10分0秒"}, {7200, "120分0秒"}};
    for (const auto& [sec, want] : durations)
        EXPECT_EQ(fmt_duration_text(sec), QString::fromUtf8(want)) << sec;
}

TEST(RunTexts, ZeroCaseReasonAndAdvice)
{
    CardEstimate est;
    est.space = mix::BigUInt(0);
    est.avail = mix::BigUInt(0);
    EXPECT_EQ(zero_reason(est), QStringLiteral("素材不够组合 —— 某条轨道的素材数少于它要「拿几次」。"));
    EXPECT_EQ(zero_advice(zero_reason(est), true), QStringLiteral("\u3000· 给轨道加素材，或把「拿几次」调小一点"));
    est.space = mix::BigUInt(12);
    est.used = 12;
    EXPECT_EQ(zero_reason(est), QStringLiteral("可出的组合已被「已用记录」占满（空间 12 条，已出 12 条）。"));
    EXPECT_TRUE(zero_advice(zero_reason(est), false).startsWith(QStringLiteral("\u3000· 在卡片上点「重置已用」")));
    // The first fitting row wins: "同参数" before "用满".
    EXPECT_TRUE(zero_advice(QStringLiteral("同参数 … 用满"), false).contains(QStringLiteral("临时统一（压体积）")));
    EXPECT_TRUE(zero_advice(QStringLiteral("今天用满了"), true).contains(QStringLiteral("「次」改成 0")));
    est.why = QStringLiteral("  轨道「A」每段「次」已到  ");
    const QString text = zero_case_text(est);
    EXPECT_TRUE(text.startsWith(QStringLiteral("当前可出 0 条，这一批跑下去必然是 0 条产出，所以先拦下。\n\n原因：轨道「A」每段「次」已到\n\n怎么办：\n")));
}

// Clips whose coding differs (a phone's clips beside others): the way out is
// 临时统一（压体积） or the 素材标准化 page, whatever the count says; and no
// box shows markdown.
TEST(RunTexts, ZeroCaseAdviceForClipsThatDiffer)
{
    const char* const differ[] = {
        "轨道「A」没有合标准的素材（3 个跟标准不一样：编码档次（High）），去素材规整处理后才能用",
        "轨道「B」的素材合标准，但跟其他轨道的编码参数（SPS/PPS）不同，无法直接拼接，去素材规整处理后才能用",
        "轨道「A」没有同参数素材（5 个全部参数不同），去素材规整处理后才能用",
    };
    for (const char* why : differ) {
        CardEstimate est;
        est.why = QString::fromUtf8(why);
        const QString text = zero_case_text(est);
        EXPECT_TRUE(text.contains(QStringLiteral("勾上卡片上的「临时统一（压体积）」再跑"))) << why;
        EXPECT_TRUE(text.contains(QStringLiteral("去「素材标准化」页"))) << why;
        EXPECT_FALSE(text.contains(QStringLiteral("拿几次"))) << why;
    }
    for (const char* why : {"素材不够组合", "今天用满了", "轨道「A」每段「次」已到", differ[0]}) {
        CardEstimate est;
        est.why = QString::fromUtf8(why);
        for (bool empty : {true, false}) {
            est.space = mix::BigUInt(empty ? 0 : 12);
            EXPECT_FALSE(zero_case_text(est).contains(QStringLiteral("**"))) << why;
        }
    }
}
