// The card module's shared pieces: mode look, display name, normalisation
// target.
#include "ui/cards/card_module.h"

#include "common/pytext.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "ui/widgets/widgets.h"

#include <QColor>
#include <QLabel>

namespace ovx {

const QMap<QString, QString>& MODE_COLORS()
{
    static const QMap<QString, QString> m{{QStringLiteral("direct"), QStringLiteral("#378ADD")},
                                          {QStringLiteral("final"), QStringLiteral("#BA7517")},
                                          {QStringLiteral("qing"), QStringLiteral("#0F9E8E")}};
    return m;
}

const QMap<QString, QString>& MODE_NAMES()
{
    static const QMap<QString, QString> m{{QStringLiteral("direct"), QStringLiteral("直出")},
                                          {QStringLiteral("final"), QStringLiteral("去重")},
                                          {QStringLiteral("qing"), QStringLiteral("清水")}};
    return m;
}

QString _card_accent(const Json& data)
{
    const std::optional<long long> ci = int_of(member(data, "copy_index"));
    if (ci.value_or(0) >= 2)
        return GREY_COPY;
    const Json& m = member(data, "dedup_mode");
    const QString mode = json_truthy(m) ? (m.is_string() ? qs(m.get<std::string>()) : str_of(m)) : QStringLiteral("direct");
    return MODE_COLORS().value(mode, QStringLiteral("#888"));
}

QString _name_with_index(const Json& data)
{
    const Json& p = member(data, "product");
    QString name = py::strip(p.is_null() ? QString() : (p.is_string() ? qs(p.get<std::string>()) : str_of(p)));
    if (name.isEmpty())
        name = QStringLiteral("未命名");
    const std::optional<long long> ci = int_of(member(data, "copy_index"));
    if (ci && *ci >= 2)
        return QStringLiteral("%1 #%2").arg(name).arg(*ci);
    return name;
}

void apply_entry_mode_look(ModeDot* dot, QLabel* tag, const QString& accent, const QString& mode)
{
    if (dot)
        dot->set_color(QColor(accent));
    if (tag) {
        tag->setText(MODE_NAMES().value(mode));
        tag->setStyleSheet(QStringLiteral("color: ") + accent +
                           QStringLiteral("; font-size: 10px; font-weight: 500; background: transparent; border: none;"));
    }
}

Json fallback_target()
{
    return Json{{"w", 1080}, {"h", 1920},          {"fps", DEFAULT_FPS},
                {"profile", u8(STD_PROFILE)}, {"tb", int(DEFAULT_FPS)}, {"kbps", STD_KBPS}};
}

Json _card_target(const Json& tracks, const Json& cache)
{
    Json t;
    quietly([&] { t = normalize::card_target(tracks, cache); });
    return t.is_object() ? t : fallback_target();
}

QString _std_text(const Json& t)
{
    if (!t.is_object() || t.empty())
        return {};
    const long long w = int_of(member(t, "w")).value_or(0);
    const long long h = int_of(member(t, "h")).value_or(0);
    const QString size = (w && h) ? QStringLiteral("%1×%2").arg(w).arg(h) : QStringLiteral("原规格");
    const long long fps = int_of(member(t, "fps")).value_or(0);
    if (fps != 0 && fps != 30)
        return QStringLiteral("按 %1 · %2fps 判").arg(size).arg(fps);
    return QStringLiteral("按 %1 判").arg(size);
}

}  // namespace ovx
