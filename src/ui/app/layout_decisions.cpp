/*
 * Turns block keys, stored settings and encoder status into plain values for the window to apply:
 * page views, mode filters, captions, group names, combo positions and chip looks. No call changes
 * anything that a later one reads, so they may come in any order. restored_group and group_names
 * both take their key from group_mem_key, which keeps a block's remembered group and its stored
 * list under the same name. An unknown block key gives no view, while the group functions treat it
 * as "mix".
 */
#include "ui/app/layout_decisions.h"

#include "common/text_forms.h"
#include "common/values.h"

#include <climits>

namespace ovx {

std::optional<BlockView> block_view(const QString& key)
{
    if (key == QStringLiteral("mix"))
        return BlockView{ShellPage::cards, true, true, false};
    if (key == QStringLiteral("final"))
        return BlockView{ShellPage::cards, true, false, false};
    if (key == QStringLiteral("video"))
        return BlockView{ShellPage::video, false, false, true};
    if (key == QStringLiteral("norm"))
        return BlockView{ShellPage::norm, false, false, false};
    return std::nullopt;
}

std::optional<QString> mode_after_block_switch(const QString& block, const QString& current_mode)
{
    if (block == QStringLiteral("final"))
        return QStringLiteral("final");
    // The empty string is a value here, not a missing one: the caller must test whether the
    // optional holds something, or clearing the filter would be taken for leaving it alone.
    if (block == QStringLiteral("mix") && current_mode == QStringLiteral("final"))
        return QString();
    return std::nullopt;
}

QString run_all_text(const QString& mode)
{
    static const QMap<QString, QString> names{
        {QStringLiteral("direct"), QStringLiteral("直出")},
        {QStringLiteral("qing"), QStringLiteral("清水")},
        {QStringLiteral("final"), QStringLiteral("去重")},
    };
    const QString name = names.value(mode);
    if (name.isEmpty())
        return QStringLiteral("▶ 运行全部");
    return QStringLiteral("▶ 运行本区（") + name + QStringLiteral("）");
}

QString group_mem_key(const QString& block)
{
    return block == QStringLiteral("final") ? QStringLiteral("final") : QStringLiteral("mix");
}

QString restored_group(const QMap<QString, QString>& mem, const QString& block, const QStringList& names)
{
    const QString want = mem.value(group_mem_key(block));
    if (want.isEmpty() || !names.contains(want))
        return {};
    return want;
}

QStringList group_names(const Json& card_groups, const QString& block)
{
    QStringList out;
    if (!card_groups.is_object())
        return out;
    const Json& list = member(card_groups, u8(group_mem_key(block)).c_str());
    if (!list.is_array())
        return out;
    for (const Json& e : list) {
        QString name;
        if (e.is_string())
            name = textform::strip(qs(e.get<std::string>()));
        else if (e.is_object())
            name = textform::strip(is_empty(member(e, "name")) ? QString() : str_of(member(e, "name")));
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

bool norm_rescan_due(double now, double last)
{
    // At exactly 5.0 the answer is still no. A clock set back makes the difference negative, so
    // the rescan then waits until `now` has passed `last` by more than 5 again.
    return now - last > 5.0;
}

int parallel_index(const Setting<long long>& s, long long saved)
{
    // With a range that begins at 2 and an offered count of 4 the index is 4 - 2 = 2. Without a
    // range the choices are taken to begin at 1.
    return int(s.offered(saved) - (s.range ? s.range->lo : 1));
}

int phys_cores_from(int physical, int logical)
{
    if (physical > 0)
        return physical;
    if (logical > 0)
        return logical;
    return 4;
}

QString parallel_warn_text(int cores)
{
    if (cores <= 4)
        return QStringLiteral("⚠ 低配机器：建议 直出2-3 / 成片2 / 清水2-3，别拉高并行会卡");
    return {};
}

QString encoder_choice(const Json& global_dedup_params)
{
    for (const char* mode : {"final", "qing"}) {
        const Json& enc = member(member(global_dedup_params, mode), "encoder");
        if (!is_empty(enc))
            return str_of(enc);
    }
    return QStringLiteral("auto");
}

std::pair<int, int> schedule_time_parts(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    auto part = [&](int i) {
        if (i >= parts.size())
            return 0;
        const auto n = textform::int_from_text(parts[i]);
        // The bounds are checked before narrowing, so a number too large for an int reads as 0
        // instead of wrapping. "8" gives {8, 0} and "8:30:15" gives {8, 30}, since parts past the
        // second are not read.
        return n && *n >= INT_MIN && *n <= INT_MAX ? int(*n) : 0;
    };
    return {part(0), part(1)};
}

std::optional<EncChipLook> enc_chip_look(const EncoderStatus& st)
{
    if (!st.known)
        return std::nullopt;
    // The GPU test comes before the degraded one, so a status with both flags set shows the green
    // chip.
    if (st.gpu)
        return EncChipLook{QStringLiteral("● GPU"), "green"};
    if (st.degraded)
        return EncChipLook{QStringLiteral("● CPU↓"), "orange"};
    return EncChipLook{QStringLiteral("● CPU"), "text_dim"};
}

bool enc_chip_reads_status(bool safe, bool choice_cached, bool hw_off)
{
    return !safe || choice_cached || hw_off;
}

}  // namespace ovx
