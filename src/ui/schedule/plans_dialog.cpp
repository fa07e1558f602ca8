/*
 * Edits timed plans as rows of widgets over a working copy of the JSON records, and hands the
 * result to `on_save` only when the operator saves. Each row refers to its record by index in
 * plans_, and opened_ holds at the same index the record as it was when the dialog opened, or null
 * for a plan added since. Edits live in the widgets until write_row puts them into the records, so
 * add_plan first collects the rows with take_rows and then lets rebuild draw them anew. A removed
 * row is only marked and hidden, which keeps the other positions valid until then. Saving sorts
 * the kept plans by time and passes each with its opened record.
 */
#include "ui/schedule/plans_dialog.h"

#include "common/threads.h"
#include "common/values.h"
#include "session/schedule/plans.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <vector>

namespace ovx::schedule {

namespace {

const char* const IN_QSS =
    "QTimeEdit, QComboBox { background: #FAF8F2; border: 1px solid #E0DAC9; border-radius: 13px; "
    "padding: 0 10px; font-size: 12px; color: #26251F; }"
    "QComboBox { padding-left: 20px; padding-right: 20px; }"
    "QTimeEdit:hover, QComboBox:hover { background: #FFFFFF; border-color: #C4BFB0; }"
    "QTimeEdit:focus, QComboBox:focus, QComboBox:on { border: 1px solid #97C459; background: #FFFFFF; }"
    "QComboBox::drop-down { border: none; width: 18px; }"
    "QTimeEdit::up-button, QTimeEdit::down-button { width: 15px; background: transparent; border: none; }"
    "QComboBox QAbstractItemView { background: #FFFFFF; border: 1px solid #E6E1D3; border-radius: 6px; "
    "selection-background-color: #EAF3DE; selection-color: #27500A; outline: none; padding: 4px; }";

const char* const TOGGLE_QSS =
    "QPushButton { border: 1px solid #C9C6BC; border-radius: 4px; background: #FFFFFF; color: transparent; "
    "font-size: 12px; font-weight: 700; }"
    "QPushButton:checked { background: #2f8f5b; border-color: #2f8f5b; color: #FFFFFF; }"
    "QPushButton:hover { border-color: #97C459; }";

const char* const DELETE_QSS =
    "QPushButton { border: none; background: transparent; color: #B4B0A4; font-size: 12px; }"
    "QPushButton:hover { color: #A32D2D; }";

// The row's white box. Scoped to the row itself: unscoped, every label of the
// row would draw the box's border around its own text.
const char* const ROW_QSS =
    "QWidget#planRow { background: #FFFFFF; border: 1px solid #E6E1D3; border-radius: 8px; }";

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame { background: #E2DED3; border: none; }"));
    return line;
}

void select_data(QComboBox* combo, const QString& value)
{
    // findData gives -1 for a value the list does not offer, and the first entry is taken instead.
    // A plan naming a group that no longer exists thus shows "全部卡", and the next write_row stores
    // that choice.
    const int i = combo->findData(value);
    combo->setCurrentIndex(i >= 0 ? i : 0);
}

}  // namespace

const Choices& PlansDialog::blocks()
{
    // Pairs of label and stored value; the empty value stands for all blocks. The first pair is
    // also what select_data falls back to for an unknown block.
    static const Choices c{{QStringLiteral("混剪"), QStringLiteral("mix")},
                           {QStringLiteral("去重"), QStringLiteral("final")},
                           {QStringLiteral("全部"), QString()}};
    return c;
}

const Choices& PlansDialog::modes_of(const QString& block)
{
    static const Choices mix{{QStringLiteral("全部"), QString()},
                             {QStringLiteral("直出"), QStringLiteral("direct")},
                             {QStringLiteral("清水"), QStringLiteral("qing")}};
    static const Choices fin{{QStringLiteral("去重"), QStringLiteral("final")}};
    static const Choices all{{QStringLiteral("全部"), QString()}};
    if (block.isEmpty())
        return all;
    // Every block that is neither empty nor "final" gets the mix list. The value "final" in the
    // other list only fills the combo, since write_row stores an empty mode for that block.
    return block == QLatin1String("final") ? fin : mix;
}

QStringList PlansDialog::groups_of(const Json& card_groups, const QString& block)
{
    QStringList names;
    // The choice of all blocks has no groups of its own, so the group combo then offers only
    // "全部卡".
    if (block.isEmpty() || !card_groups.is_object())
        return names;
    const Json& entries = member(card_groups, u8(block).c_str());
    if (!entries.is_array())
        return names;
    for (const Json& e : entries) {
        // An entry is either a plain string or an object with a "name". Any other type leaves the
        // name empty and is passed over, as is a name of blanks only; duplicates are kept.
        QString name;
        if (e.is_string())
            name = qs(e.get<std::string>());
        else if (e.is_object())
            name = plan_text(e, "name");
        name = name.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

int PlansDialog::win_h(int n)
{
    // The row count is held between 1 and 4: no plan or one gives 237, three give 311, and four or
    // more give 348.
    return 200 + std::min(std::max(n, 1), 4) * 37;
}

PlansDialog::PlansDialog(const Json& plans, bool schedule_on, const QString& current_block, const Json& card_groups,
                         QWidget* parent)
    : QDialog(parent),
      plans_(plans.is_array() ? plans : Json::array()),
      current_block_(current_block),
      card_groups_(card_groups)
{
    // Copied before any row can change plans_, so these stay as the dialog received them. Input
    // that was no array has become an empty list by now, and nothing is copied.
    for (std::size_t i = 0; i < plans_.size(); ++i)
        opened_ << plans_[i];

    setWindowTitle(QStringLiteral("定时计划"));
    setStyleSheet(QStringLiteral("QDialog { background: #F4F1E8; }"));
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(6);

    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    ck_all_ = new QCheckBox(QStringLiteral("开启定时"), this);
    ck_all_->setObjectName(QStringLiteral("ck_all"));
    ck_all_->setChecked(schedule_on);
    ck_all_->setFixedHeight(24);
    ck_all_->setStyleSheet(QStringLiteral(
        "QCheckBox { font-size: 13px; font-weight: 600; color: #26251F; spacing: 6px; }"
        "QCheckBox::indicator { width: 18px; height: 18px; border-radius: 4px; border: 1px solid #C9C6BC; "
        "background: #FFFFFF; }"
        "QCheckBox::indicator:checked { background: #2f8f5b; border-color: #2f8f5b; }"));
    top->addWidget(ck_all_);
    auto* hint = new QLabel(QStringLiteral("到点自动跑。正在跑批时等它跑完再跑；两条撞同一分钟就排队接着跑。"), this);
    hint->setStyleSheet(QStringLiteral("font-size: 11px; color: #7A7568; background: transparent;"));
    hint->setFixedHeight(18);
    top->addWidget(hint, 1);
    lay->addLayout(top);
    lay->addWidget(separator(this));

    auto* head = new QHBoxLayout();
    // The left margin puts the captions over their fields: a row starts with a margin of 6, the
    // toggle of 20 and a spacing of 6, which makes 32. The widths below are the constants make_row
    // gives to its fields.
    head->setContentsMargins(32, 0, 6, 0);
    head->setSpacing(6);
    const std::pair<const char*, int> cols[] = {
        {"时间", H_TIME}, {"版块", H_BLK}, {"分组", H_GRP}, {"模式", H_MOD}, {"上次运行时间", H_LAST}};
    for (const auto& [text, w] : cols) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setAlignment(Qt::AlignCenter);
        l->setFixedSize(w, 20);
        l->setStyleSheet(QStringLiteral(
            "font-size: 10px; color: #6F6A5E; background: #EBE6D9; border: none; border-radius: 9px;"));
        head->addWidget(l);
    }
    head->addStretch(1);
    head->addSpacing(36);
    lay->addLayout(head);

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("planBody"));
    body->setStyleSheet(QStringLiteral("QWidget#planBody { background: transparent; }"));
    body_lay_ = new QVBoxLayout(body);
    body_lay_->setContentsMargins(0, 0, 0, 0);
    body_lay_->setSpacing(3);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    // Needs both body_lay_ and scroll_, since it fills the one and sets the minimum height of the
    // other.
    rebuild();
    scroll_->setWidget(body);
    scroll_->viewport()->setAutoFillBackground(false);
    lay->addWidget(scroll_, 1);
    lay->addWidget(separator(this));

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    btn_add_ = new QPushButton(QStringLiteral("＋ 添加计划"), this);
    btn_add_->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #378ADD; border: 1px solid #378ADD; border-radius: 13px; "
        "padding: 0 14px; }"
        "QPushButton:hover { background: #E6F1FB; }"));
    btn_cancel_ = new QPushButton(QStringLiteral("取消"), this);
    btn_cancel_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #FFFFFF; color: #5F5E5A; border: 1px solid #D8D3C6; border-radius: 13px; "
        "padding: 0 18px; }"
        "QPushButton:hover { background: #F4F1E8; }"));
    btn_save_ = new QPushButton(QStringLiteral("保存"), this);
    // The Enter key presses this button unless another button of the dialog has the focus.
    btn_save_->setDefault(true);
    btn_save_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #C97A2B; color: #FFFFFF; border: none; border-radius: 13px; padding: 0 22px; "
        "font-weight: 500; }"
        "QPushButton:hover { background: #B06A22; }"));
    for (QPushButton* b : {btn_add_, btn_cancel_, btn_save_})
        b->setFixedHeight(26);
    bar->addWidget(btn_add_);
    bar->addStretch(1);
    bar->addWidget(btn_cancel_);
    bar->addWidget(btn_save_);
    lay->addLayout(bar);

    connect(btn_add_, &QPushButton::clicked, this, guarded_slot("plans_add", [this] { add_plan(); }));
    connect(btn_save_, &QPushButton::clicked, this, guarded_slot("plans_save", [this] { save(); }));
    connect(btn_cancel_, &QPushButton::clicked, this, &QDialog::reject);

    setFixedSize(784, win_h(int(plans_.size())));
}

void PlansDialog::fill_groups(QComboBox* combo, const QString& block, const QString& keep)
{
    // Clearing the list and adding its first item both change the current index; without the
    // blocker, listeners would be called with a half-filled list.
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->addItem(QStringLiteral("全部卡"), QString());
    for (const QString& g : groups_of(card_groups_, block))
        combo->addItem(g, g);
    select_data(combo, keep);
}

void PlansDialog::fill_modes(QComboBox* combo, const QString& block, const QString& keep)
{
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const auto& [label, value] : modes_of(block))
        combo->addItem(label, value);
    // `keep` survives only if this block offers it; otherwise the block's first mode is selected.
    select_data(combo, keep);
}

PlanRow PlansDialog::make_row(int index)
{
    // Used only while the row is built. Later steps find the record through r.plan, because adding
    // to plans_ may move its elements.
    const Json& plan = plans_[std::size_t(index)];
    PlanRow r;
    r.plan = index;
    // Has no parent yet; it gets one when rebuild adds it to the body's layout.
    r.widget = new QWidget();
    r.widget->setObjectName(QStringLiteral("planRow"));
    r.widget->setAttribute(Qt::WA_StyledBackground, true);
    auto* lay = new QHBoxLayout(r.widget);
    lay->setContentsMargins(6, 3, 6, 3);
    lay->setSpacing(6);

    r.toggle = new QPushButton(QStringLiteral("✓"), r.widget);
    r.toggle->setCheckable(true);
    // A record that does not hold the switch counts as enabled.
    r.toggle->setChecked(bool_or(plan, "enabled", true));
    r.toggle->setFixedSize(20, 20);
    r.toggle->setStyleSheet(QString::fromUtf8(TOGGLE_QSS));
    r.toggle->setToolTip(QStringLiteral("这条计划是否启用（点一下切换）"));
    lay->addWidget(r.toggle);

    auto* time = new SafeTimeEdit(r.widget);
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    // A time that is no time of day (only a hand-edited file holds one) shows
    // the default, and is stored as shown.
    time->setTime(plan_clock(plan_text(plan, "time")).value_or(QTime(21, 0)));
    time->setFixedSize(H_TIME, 26);
    time->setStyleSheet(QString::fromUtf8(IN_QSS));
    time->setAlignment(Qt::AlignCenter);
    r.time = time;
    lay->addWidget(time);

    r.block = new CenterCombo(r.widget);
    r.block->setFixedSize(H_BLK, 26);
    r.block->setStyleSheet(QString::fromUtf8(IN_QSS));
    for (const auto& [label, value] : blocks())
        r.block->addItem(label, value);
    // The block is selected before the group and mode lists are filled, as both are read from it.
    // The handler that resets them is connected only after all three are set, so loading a plan
    // does not wipe its stored group and mode.
    select_data(r.block, plan_block(plan));
    lay->addWidget(r.block);

    r.group = new CenterCombo(r.widget);
    r.group->setFixedSize(H_GRP, 26);
    r.group->setStyleSheet(QString::fromUtf8(IN_QSS));
    fill_groups(r.group, r.block->currentData().toString(), plan_text(plan, "group"));
    lay->addWidget(r.group);

    r.mode = new CenterCombo(r.widget);
    r.mode->setFixedSize(H_MOD, 26);
    r.mode->setStyleSheet(QString::fromUtf8(IN_QSS));
    fill_modes(r.mode, r.block->currentData().toString(), plan_text(plan, "mode"));
    lay->addWidget(r.mode);

    // A new block offers other groups and modes: both start over.
    connect(r.block, &QComboBox::currentIndexChanged, this, [this, b = r.block, g = r.group, m = r.mode](int) {
        // An empty `keep` finds the "all" entry of either list. The modes of "final" have no such
        // entry, so select_data falls back to their single one.
        const QString block = b->currentData().toString();
        fill_groups(g, block, {});
        fill_modes(m, block, {});
    });

    // Only the last five characters are shown, so a text ending in "21:00" reads just that; an
    // empty one means the plan has not run.
    const QString last = plan_text(plan, "last");
    r.last = new QLabel(last.isEmpty() ? QStringLiteral("还没跑过") : last.right(5), r.widget);
    r.last->setAlignment(Qt::AlignCenter);
    r.last->setFixedWidth(H_LAST);
    r.last->setStyleSheet(QStringLiteral("font-size: 11px; background: transparent; color: %1;")
                              .arg(last.isEmpty() ? QStringLiteral("#8A8578") : QStringLiteral("#4A4842")));
    lay->addWidget(r.last);
    lay->addStretch(1);

    r.remove = new QPushButton(QStringLiteral("✕"), r.widget);
    r.remove->setFixedSize(24, 22);
    r.remove->setStyleSheet(QString::fromUtf8(DELETE_QSS));
    // The index this row is about to get in rows_. The click handler keeps the index and not the
    // row, because `r` is a local that is copied into the list after this method returns.
    const int pos = int(rows_.size());
    connect(r.remove, &QPushButton::clicked, this, [this, pos] {
        if (pos >= rows_.size())
            return;
        PlanRow& row = rows_[pos];
        // take_rows and save skip a marked row. Erasing it here instead would shift the rows
        // behind it and make the positions held by their handlers wrong.
        row.removed = true;
        row.remove->setProperty("_deleted", true);
        row.widget->hide();
    });
    lay->addWidget(r.remove);

    r.widget->setFixedHeight(ROW_H);
    r.widget->setStyleSheet(QString::fromUtf8(ROW_QSS));
    return r;
}

void PlansDialog::rebuild()
{
    // Empties the layout from the front until takeAt gives null. The stretch at the end has no
    // widget, so only its item is deleted.
    while (QLayoutItem* item = body_lay_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Hidden and detached, the old row leaves the dialog at once, while deleteLater puts
            // off its destruction to the event loop.
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the item over to the caller; deleting it does not delete the widget it
        // held.
        delete item;
    }
    rows_.clear();
    const int n = int(plans_.size());
    if (n == 0) {
        auto* empty = new QLabel(QStringLiteral("还没有计划 —— 点下面「＋ 添加计划」"));
        empty->setObjectName(QStringLiteral("planEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("font-size: 12px; color: #A8A290; background: transparent;"));
        empty->setFixedHeight(ROW_H);
        body_lay_->addWidget(empty);
    }
    for (int i = 0; i < n; ++i) {
        // make_row takes the row's position from rows_.size(), so each row has to be appended
        // before the next one is made.
        PlanRow r = make_row(i);
        body_lay_->addWidget(r.widget);
        rows_ << r;
    }
    const int shown = std::max(1, std::min(n, 8));
    scroll_->setMinimumHeight(shown * (ROW_H + 3) + 4);
    // Takes up the spare height below, so that a short list stays at the top.
    body_lay_->addStretch(1);
    setFixedSize(700, win_h(n));
}

void PlansDialog::write_row(const PlanRow& r)
{
    // Changes these five fields in place; whatever else the record holds, such as "last", stays as
    // it was.
    Json& plan = plans_[std::size_t(r.plan)];
    const QString block = r.block->currentData().toString();
    // The leading zero matters: save compares these texts, and "08:30" sorts before "21:00" where
    // "8:30" would not.
    plan["time"] = u8(r.time->time().toString(QStringLiteral("HH:mm")));
    plan["block"] = u8(block);
    plan["group"] = u8(r.group->currentData().toString());
    plan["mode"] = block == QLatin1String("final") ? std::string() : u8(r.mode->currentData().toString());
    plan["enabled"] = r.toggle->isChecked();
}

void PlansDialog::take_rows()
{
    Json kept = Json::array();
    QList<Json> kept_opened;
    for (const PlanRow& r : rows_) {
        if (r.removed)
            continue;
        // The widgets must be written back before the record is copied, or the copy would miss the
        // row's edits.
        write_row(r);
        kept.push_back(plans_[std::size_t(r.plan)]);
        kept_opened << opened_.value(r.plan);
    }
    // Both lists are replaced together so that equal indices still belong together. The rows keep
    // their old indices: with the middle one of three removed, the last row still says 2 while its
    // record is now at 1. A rebuild must therefore follow before the rows are used again.
    plans_ = kept;
    opened_ = kept_opened;
}

void PlansDialog::add_plan()
{
    // Rows are rebuilt from the records: what the rows show goes into them
    // first, so edits and removals not yet saved stay as the operator left them.
    take_rows();
    Json p = Json::object();
    p["time"] = "21:00";
    // Any current block other than "final", the empty one included, starts the new plan in "mix".
    p["block"] = current_block_ == QLatin1String("final") ? "final" : "mix";
    p["group"] = "";
    p["mode"] = "";
    p["enabled"] = true;
    p["last"] = "";
    plans_.push_back(p);
    // The null record keeps opened_ as long as plans_ and marks the plan as having no earlier
    // state.
    opened_ << Json();
    rebuild();
}

void PlansDialog::save()
{
    Json keep = Json::array();
    QList<Json> opened;
    for (const PlanRow& r : rows_) {
        if (r.removed)
            continue;
        // As in take_rows, the edits go into the record before it is copied; plans_ itself keeps
        // its order and its removed plans.
        write_row(r);
        keep.push_back(plans_[std::size_t(r.plan)]);
        opened << opened_.value(r.plan);
    }
    // Positions are sorted, not records, so that each opened record can move along with its plan:
    // the times 21:00, 08:30 and 12:00 give the order 1, 2, 0.
    std::vector<std::size_t> order(keep.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Plans set to the same minute stay in the order of their rows, since the sort is stable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return plan_text(keep[a], "time") < plan_text(keep[b], "time");
    });
    Json sorted = Json::array();
    QList<Json> sorted_opened;
    for (std::size_t i : order) {
        sorted.push_back(keep[i]);
        sorted_opened << opened[int(i)];
    }
    // Runs before the dialog closes. With no handler set, the dialog is accepted and the result
    // goes nowhere.
    if (on_save)
        on_save(sorted, sorted_opened, ck_all_->isChecked());
    accept();
}

}  // namespace ovx::schedule
