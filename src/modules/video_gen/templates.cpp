/*
 * Builds the fixed prompt templates on first use and hands out const references to those static
 * objects. Four texts share their opening line through three_lines, and _TEMPLATES pairs them with
 * labels in the order of the box's rows.
 */
#include "modules/video_gen/templates.h"

namespace ovx {

namespace {

QString three_lines(const char16_t* line2, const char16_t* line3)
{
    return QStringLiteral(u"参考图1为产品包装盒，保持盒身文字与图案清晰不变。全片画面干净无字幕，无背景音乐，台词语速快。")
        + u'\n' + QString::fromUtf16(line2) + u'\n' + QString::fromUtf16(line3);
}

}  // namespace

const QString& _TPL_DIRECTOR()
{
    static const QString t = three_lines(
        u"（导演阐述式：核心故事流叙述——人物特征锚点+走位+对话按序排列，每个画面最多两人；景别一句话概括；结尾自然收尾不推近产品。）",
        u"核心故事：……");
    return t;
}

const QString& _TPL_REVERSE()
{
    static const QString t = three_lines(
        u"（信息流反转模板：悬疑铺垫→预期违背（荒诞瞬间+音效）→产品揭示特写→情绪释放→CTA 收尾）", u"故事：……");
    return t;
}

const QString& _TPL_COMPARE()
{
    static const QString t =
        three_lines(u"（对比式模板：A 人物正常态 vs B 人物问题态，左右摇切对比，结尾产品特写）", u"故事：……");
    return t;
}

const QString& _TPL_ONESHOT()
{
    static const QString t = three_lines(
        u"（一镜到底：全程固定机位(fixed)无运镜，走位+对话按时间顺序，每个画面最多两人，结尾自然定格）", u"故事：……");
    return t;
}

const std::vector<std::pair<QString, QString>>& _TEMPLATES()
{
    // A remembered template is only a row number, so add new entries at the end: one inserted
    // earlier would make a stored 2 open a different template.
    static const std::vector<std::pair<QString, QString>> t{
        {QStringLiteral(u"导演阐述式（A/B 定稿主力）"), _TPL_DIRECTOR()},
        {QStringLiteral(u"信息流反转模板"), _TPL_REVERSE()},
        {QStringLiteral(u"对比式广告模板"), _TPL_COMPARE()},
        {QStringLiteral(u"一镜到底"), _TPL_ONESHOT()},
        {QStringLiteral(u"空白"), QString()},
    };
    return t;
}

}  // namespace ovx
