// The card module's shared pieces: mode look, display name, normalisation
// target.
#include "ui/cards/card_module.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "ui/widgets/widgets.h"
#include "engine/model/card.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ovx {

const QMap<QString, QString>& MODE_COLORS()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid and a caller during static initialisation also finds the map filled.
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

void set_pick_caption(QPushButton* b, const QString& caption)
{
    b->setText(caption);
    // The size hint is read after the new text is set, since it depends on it: a hint of 60 gives
    // 76 px, a hint of 120 gives 120 px.
    b->setMinimumWidth(std::max(76, b->sizeHint().width()));
}

QString _card_accent(const Json& data)
{
    const model::CardView card(data);
    // Asked before the mode, so a copy stays grey whatever mode it holds.
    if (card.copy_index().value_or(0) >= 2)
        return GREY_COPY;
    // The mode as stored: only a missing key reads as "direct"; an empty or
    // retired name has no colour of its own.
    if (!card.has_dedup_mode())
        return MODE_COLORS().value(QStringLiteral("direct"));
    const Json& m = card.dedup_mode_value();
    // A key that is present may still hold null or a number, on which get<std::string>() would
    // throw.
    if (!m.is_string())
        return QStringLiteral("#888");
    return MODE_COLORS().value(qs(m.get<std::string>()), QStringLiteral("#888"));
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
    // If the computation fails, t stays null; like any other result that is no object it then
    // gives way to the fallback.
    quietly([&] { t = normalize::card_target(tracks, cache); });
    return t.is_object() ? t : fallback_target();
}

QString _std_text(const Json& t)
{
    if (t.is_null() || (t.is_object() && t.empty()))
        return QStringLiteral("按 原规格 判");
    if (!t.is_object())
        return {};
    // A side or rate that is present must read as a number.
    auto whole = [&](const char* key) -> std::optional<long long> {
        // Zero stands for "not given", while a value that cannot be read gives nullopt and makes
        // the whole label empty.
        const Json& v = member(t, key);
        if (is_empty(v))
            return 0;
        return int_of(v);
    };
    const std::optional<long long> w = whole("w");
    const std::optional<long long> h = whole("h");
    const Json& fv = member(t, "fps");
    const std::optional<double> fps = is_empty(fv) ? std::optional<double>(0.0) : float_of(fv);
    // The finite check must come before the cast below: converting NaN or infinity to an integer
    // is undefined.
    if (!w || !h || !fps || !std::isfinite(*fps))
        return {};
    // One side of 0 is enough to drop the size: 1080 by 0 reads "原规格".
    const QString size = (*w && *h) ? QStringLiteral("%1×%2").arg(*w).arg(*h) : QStringLiteral("原规格");
    // The fraction is cut, not rounded: 29.97 shows as "29fps", while 30.5 becomes 30 and is left
    // out like 30 itself.
    const long long f = static_cast<long long>(std::trunc(*fps));
    if (f != 0 && f != 30)
        return QStringLiteral("按 %1 · %2fps 判").arg(size).arg(f);
    return QStringLiteral("按 %1 判").arg(size);
}

NormServices& norm_services()
{
    static NormServices s;
    return s;
}

Json _load_ref_fps()
{
    Json out = Json::object();
    quietly([&] {
        // Calling an empty std::function throws, so an unfilled service is passed over. out
        // changes only for an object, which keeps the result an object in every case.
        if (norm_services().load_fps) {
            Json r = norm_services().load_fps();
            if (r.is_object())
                out = std::move(r);
        }
    });
    return out;
}

QString _chip_qss(const QString& color)
{
    // Characters 2-3, 4-5 and 6-7, each read as a hexadecimal number; the
    // text after them is not read.
    auto part = [&](int from) -> std::optional<int> {
        const QString p = color.mid(from, 2);
        // The range test guards isxdigit(), which is undefined for values beyond an unsigned char.
        // "#888" yields "88", "8" and then nothing, so it ends as plain coloured text.
        if (p.isEmpty() ||
            !std::all_of(p.begin(), p.end(), [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.unicode()); }))
            return std::nullopt;
        return p.toInt(nullptr, 16);
    };
    const std::optional<int> pr = part(1), pg = part(3), pb = part(5);
    if (!pr || !pg || !pb)
        return QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(color);
    // "#0F9E8E" gives 15, 158 and 142. %2 to %4 occur twice, and each arg() call fills both
    // places.
    return QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 0.10); border: 1px solid rgba(%2, %3, %4, "
                          "0.30); border-radius: 16px; padding: 1px 6px; font-size: 11px; font-weight: 600;}")
        .arg(color)
        .arg(*pr)
        .arg(*pg)
        .arg(*pb);
}

}  // namespace ovx
