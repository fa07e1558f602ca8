// A card's run end as the run side files it.
#include "session/run/card_end.h"

#include "common/ui_log.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/source_report.h"
#include "engine/model/card.h"
#include "session/cards/card_names.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace ovx {

Json run_history_entry(long long outputs, double duration, const QString& out, const QString& mode,
                       const QString& err)
{
    Json entry = Json::object();
    entry["time"] = u8(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    entry["count"] = outputs;
    entry["ok"] = outputs > 0;
    entry["duration"] = duration;
    entry["out"] = u8(out);
    entry["mode"] = u8(mode);
    entry["err"] = u8(err);
    return entry;
}

BatchCardEnd batch_card_end(const Json& data, const QStringList& results, const std::optional<QString>& error,
                            double started_at, double now, const QString& output, const Json& spec_report)
{
    const model::CardView view(data);
    QString name = value_text_or_empty(view.product_value());
    if (name.isEmpty())
        name = QStringLiteral("未命名");
    const QString mode = require_str(view.dedup_mode_value(), model::card_key::DEDUP_MODE);
    const Json& target = view.required_value(model::card_key::COUNT);
    const long long n = results.size();
    const double duration = std::max(0.0, now - (started_at == 0.0 ? now : started_at));
    const bool has_sources = int_of(member(spec_report, "n")).value_or(0) != 0;

    BatchCardEnd end;
    std::optional<QString> err = error;
    if (err || n == 0) {
        end.failed = true;
        if (!err)
            err = QStringLiteral("一条都没出");
        fail_log(QStringLiteral("出片"), *err, mode, name, {}, QStringLiteral("目标=") + str_of(target) + QStringLiteral(" 条"));
        end.status = QStringLiteral("失败：") + *err;
        end.color = QStringLiteral("#e08080");
    } else {
        end.short_of_target = n < int_of(target).value_or(0);
        end.outputs = int(n);
        const QString sources = has_sources ? QStringLiteral(" · ") + dedup::spec_line(spec_report, true) : QString();
        end.status = QStringLiteral("完成 %1/").arg(n) + str_of(target) + QStringLiteral(" 条 · 用时 ") +
                     QString::number(std::llround(std::nearbyint(duration))) + QStringLiteral(" 秒") + sources;
        end.color = QStringLiteral("#7ec87e");
    }
    end.history_key = _name_with_index(data);
    end.history = run_history_entry(n, duration, output, mode, err.value_or(QString()));
    if (has_sources)
        end.sources_tip = dedup::spec_line(spec_report, false);
    return end;
}

}  // namespace ovx
