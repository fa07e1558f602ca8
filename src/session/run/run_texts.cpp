// What the run side says.
#include "session/run/run_texts.h"

#include "common/text_forms.h"

#include <cmath>

namespace ovx {

// Builds the run side's messages from its arguments alone, keeping no state. For a card that can
// make nothing, zero_case_text gets the reason from zero_reason and passes it to zero_advice,
// which chooses the advice by searching that reason for fixed phrases. Rewording a reason can
// therefore change the advice shown with it.
QString run_clock_text(double now, double t0, const QString& last_status)
{
    double d = now - t0;
    // A difference of 3725.9 seconds is cut to 3725 and shows as 62:05. The finite test comes
    // first because casting NaN or infinity to an integer is undefined.
    long long el = std::isfinite(d) && d > 0 ? (long long)std::trunc(d) : 0;
    QString text = QString::asprintf("⏳ 运行中 %02lld:%02lld", el / 60, el % 60);
    if (!last_status.isEmpty())
        text += QStringLiteral(" · ") + last_status;
    return text;
}

QString missing_border_text(const QStringList& names)
{
    return QStringLiteral("以下清水卡片必须先配广审图。\n\n") + names.join(QLatin1Char('\n'));
}

QString precheck_question_text(const QStringList& warnings)
{
    return warnings.join(QLatin1Char('\n')) + QStringLiteral("\n\n继续？");
}

QString zero_reason(const CardEstimate& est)
{
    // A reason made only of whitespace counts as none, and the counts then supply one.
    const QString why = textform::strip(est.why);
    if (!why.isEmpty())
        return why;
    if (est.space.is_zero())
        return QStringLiteral("素材不够组合 —— 某条轨道的素材数少于它要「拿几次」。");
    return QStringLiteral("可出的组合已被「已用记录」占满（空间 %1 条，已出 %2 条）。").arg(est.space.to_qstring()).arg(est.used);
}

bool clips_differ(const QString& reason)
{
    // The estimate's reasons for clips whose coding differs end with the way
    // out it names ("…去素材规整处理后才能用").
    return reason.contains(QStringLiteral("同参数")) || reason.contains(QStringLiteral("去素材规整处理后才能用"));
}

// The order decides: a coding reason wins over a use-limit one, and space_empty matters only when
// neither phrase is found. Both texts that zero_reason writes itself contain none of the phrases,
// so the empty space gets the advice to add clips and the used-up one gets the last advice.
QString zero_advice(const QString& reason, bool space_empty)
{
    if (clips_differ(reason))
        return QStringLiteral("\u3000· 勾上卡片上的「临时统一（压体积）」再跑 —— 允许转码，慢一些但能出"
                              "（手机、相机拍的素材大多要这样）\n"
                              "\u3000· 或者去「素材标准化」页把那条轨道的文件夹统一成同一规格，之后就能一直直接出");
    if (reason.contains(QStringLiteral("用满")) || reason.contains(QStringLiteral("「次」")))
        return QStringLiteral("\u3000· 把那条轨的「次」改成 0（0 = 不限次数）—— 同一段画面就能反复用，\n"
                              "\u3000  「1 条视频 + 几百张图出几百条」这种活法就得这么设；\n"
                              "\u3000· 或者点卡片上的「重置已用」，恢复本卡的素材次数（当前产出目录已出排列保留），再跑一遍；\n"
                              "\u3000· 或者给这条轨道补素材。\n"
                              "\u3000（素材「次」按天清零；当前产出目录已出的排列会保留）");
    if (space_empty)
        return QStringLiteral("\u3000· 给轨道加素材，或把「拿几次」调小一点");
    return QStringLiteral("\u3000· 在卡片上点「重置已用」恢复素材次数（当前产出目录已出排列保留）；\n"
                          "\u3000· 或者给轨道补素材，把组合空间做大");
}

QString zero_case_text(const CardEstimate& est)
{
    const QString reason = zero_reason(est);
    return QStringLiteral("当前可出 0 条，这一批跑下去必然是 0 条产出，所以先拦下。\n\n原因：") + reason +
           QStringLiteral("\n\n怎么办：\n") + zero_advice(reason, est.space.is_zero());
}

QString run_verdict_question(const CardEstimate& est)
{
    return QStringLiteral("这张卡上次运行的结果：") + textform::strip(est.why) +
           QStringLiteral("\n\n照原样再跑多半还是出不了新的。要现在继续跑吗？");
}

QString fmt_duration_text(double seconds)
{
    const long long s = std::isfinite(seconds) ? (long long)std::trunc(seconds) : 0;
    // The fraction is dropped before the test, so 59.9 gives 59秒 and 125.9 gives 2分5秒.
    if (s < 60)
        return QStringLiteral("%1秒").arg(s);
    return QStringLiteral("%1分%2秒").arg(s / 60).arg(s % 60);
}

}  // namespace ovx
