#pragma once
// The dialog "定时计划": the switch of timed runs and one row per daily plan
// (on/off, time, block, group, mode, last run, remove). It edits a working
// copy of the plans; "保存" hands the kept plans to the window, which stores
// them, and closes; "取消" drops every edit.

#include "common/json.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimeEdit;
class QVBoxLayout;

namespace ovx::schedule {

// Choices of a combo: label and stored value.
using Choices = QList<QPair<QString, QString>>;

// The controls of one row, and the index of its plan in the working list.
struct PlanRow {
    int plan = -1;
    QWidget* widget = nullptr;
    QPushButton* toggle = nullptr;
    QTimeEdit* time = nullptr;
    QComboBox* block = nullptr;
    QComboBox* group = nullptr;
    QComboBox* mode = nullptr;
    QLabel* last = nullptr;
    QPushButton* remove = nullptr;
    bool removed = false;
};

class PlansDialog : public QDialog {
    Q_OBJECT
public:
    // Column widths and the row height.
    static constexpr int H_TIME = 82, H_BLK = 84, H_GRP = 138, H_MOD = 100, H_LAST = 112, ROW_H = 34;

    // `plans`: the plans as read; `current_block`: the block the window shows
    // (new plans take it); `card_groups`: the settings' group store.
    PlansDialog(const Json& plans, bool schedule_on, const QString& current_block, const Json& card_groups,
                QWidget* parent = nullptr);

    // Runs on "保存" with the kept plans sorted by time, each one's plan as the
    // dialog opened it (null for a plan added here) and the switch. The
    // dialog closes as accepted when it returns; when it throws, the dialog
    // stays open and the error goes on.
    std::function<void(const Json& keep, const QList<Json>& opened_as, bool schedule_on)> on_save;

    static const Choices& blocks();
    static const Choices& modes_of(const QString& block);
    // Group names stored for a block, trimmed, blanks dropped; none for "".
    static QStringList groups_of(const Json& card_groups, const QString& block);
    // Dialog height for n plans.
    static int win_h(int n);

    // What the operator reaches: the switch, the rows, the buttons.
    QCheckBox* switch_box() const { return ck_all_; }
    const QList<PlanRow>& rows() const { return rows_; }
    QScrollArea* list_area() const { return scroll_; }
    QPushButton* add_button() const { return btn_add_; }
    QPushButton* save_button() const { return btn_save_; }
    QPushButton* cancel_button() const { return btn_cancel_; }
    // The working list (what a rebuild shows).
    const Json& plans() const { return plans_; }

    void add_plan();
    void save();

private:
    void rebuild();
    PlanRow make_row(int index);
    void fill_groups(QComboBox* combo, const QString& block, const QString& keep);
    void fill_modes(QComboBox* combo, const QString& block, const QString& keep);
    // Writes a row's controls into its plan record.
    void write_row(const PlanRow& r);
    // Writes every row into its record and drops the plans of removed rows.
    void take_rows();

    Json plans_;
    QList<Json> opened_;  // each plan as opened (null for an added one)
    QString current_block_;
    Json card_groups_;
    QList<PlanRow> rows_;
    QCheckBox* ck_all_ = nullptr;
    QVBoxLayout* body_lay_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* btn_add_ = nullptr;
    QPushButton* btn_save_ = nullptr;
    QPushButton* btn_cancel_ = nullptr;
};

}  // namespace ovx::schedule
