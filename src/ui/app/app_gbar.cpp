// The two rows of the global bar under the output box. The first holds the
// switches that apply to every card (record uses, automatic clean-up, parallel
// jobs per mode); the second the use-record buttons, the encoder choice and
// chip, the output counter and the schedule chip (with the legacy single-time
// controls, hidden for good). Each widget gets its value before its signal is connected, so
// building the bar runs no handler and writes nothing.
#include "ui/app/app.h"

#include "common/threads.h"
#include "config/encoder_choice.h"
#include "ui/app/layout_decisions.h"
#include "ui/common/layout_util.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace ovx {

namespace {

// The schedule chip: a press anywhere on it opens the plans.
class PressFrame : public QFrame {
public:
    using QFrame::QFrame;
    // Empty until a caller sets it; the handler tests it first, so a frame without a callback just
    // passes its presses on.
    std::function<void()> on_press;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        // The event is marked unaccepted before the callback runs, so the press still travels on
        // to the parent widget, and the event is not touched again after a callback that may open
        // a dialog.
        e->ignore();
        if (on_press)
            on_press();
    }
};

// The choices and the default come from the mode's declaration (settings_keys.h).
struct ParallelDef {
    // Settings key of the mode: it selects the job range and the saved count, ends the combo's
    // object name and is the key in _parallel_cbs. It is plain ASCII, while label and tip hold
    // UTF-8 text, hence the different conversions below.
    const char* mode;
    const char* label;
    const char* tip;
};
// The order here is the order on the bar. The tips spell out ranges and defaults as fixed text,
// while the combo items come from the setting's range, so a changed range needs its tip changed
// here too.
const ParallelDef kParallel[] = {
    {"direct", "直出", "直出：1-8，默认 3（显卡最多同时 3 路编码）"},
    {"final", "去重", "成片（1 核滤镜/条）：1-6，默认 4"},
    {"qing", "清水", "清水（贴图+BGM，负载轻）：1-6，默认 4"},
};

}  // namespace

// Reads its starting values from st_.settings.values, so the settings must be loaded before the
// bar is built. The widgets are created without a parent and get one from the layout once that is
// set in a window.
void HalvaneApp::_build_gbar_row1(QVBoxLayout* lay)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(14, 4, 14, 2);
    row->setSpacing(8);
    const QString check_qss = QStringLiteral("color: %1; font-size: 12px;").arg(th("text_main"));

    chk_record = named(new QCheckBox(QStringLiteral("记录已用（全局）")), "chk_record");
    chk_record->setStyleSheet(check_qss);
    chk_record->setChecked(st_.settings.values.record_use);
    // toggled also fires when code calls setChecked with a new value, so a later change made by
    // the program runs this handler just as a click does.
    connect(chk_record, &QCheckBox::toggled, this,
            [this](bool on) { run_guarded(QStringLiteral("_on_record_toggled"), [&] { _on_record_toggled(on); }); });
    row->addWidget(chk_record);

    chk_auto_clean = named(new QCheckBox(QStringLiteral("自动清理记录（6天）")), "chk_auto_clean");
    chk_auto_clean->setStyleSheet(check_qss);
    chk_auto_clean->setToolTip(QStringLiteral("每 6 天自动清掉不在当前素材库的陈旧已用/组合记录，防文件膨胀拖慢写入"));
    chk_auto_clean->setChecked(st_.settings.values.auto_clean_enable);
    connect(chk_auto_clean, &QCheckBox::toggled, this, [this](bool on) {
        run_guarded(QStringLiteral("_on_auto_clean_toggled"), [&] { _on_auto_clean_toggled(on); });
    });
    row->addWidget(chk_auto_clean);

    row->addWidget(_gbar_vsep());
    row->addWidget(new QLabel(QStringLiteral("并行")));

    // The map holds plain pointers to the combos, so entries of an earlier build are dropped
    // before the loop adds the new ones.
    _parallel_cbs.clear();
    for (const ParallelDef& d : kParallel) {
        // An own QString, because the lambda below captures it by value and lives on after the
        // loop.
        const QString mode = QString::fromLatin1(d.mode);
        row->addWidget(new QLabel(QString::fromUtf8(d.label)));
        auto* cb = new SafeComboBox();
        cb->setObjectName(QStringLiteral("cb_parallel_") + mode);
        const Setting<long long>& jobs = JobCounts::setting_of(mode);
        // Both ends of the range are included: 1 to 6 gives six items, with 1 at index 0 and 6 at
        // index 5. The number is stored as item data as well as text.
        for (long long n = jobs.range->lo; n <= jobs.range->hi; ++n)
            cb->addItem(QString::number(n), int(n));
        cb->setCurrentIndex(parallel_index(jobs, st_.settings.values.jobs.of(mode)));
        cb->setFixedWidth(44);
        cb->setToolTip(QString::fromUtf8(d.tip));
        // The new index is dropped. The handler is told only the mode, which is enough to find the
        // combo in _parallel_cbs.
        connect(cb, &QComboBox::currentIndexChanged, this, [this, mode](int) {
            run_guarded(QStringLiteral("_on_parallel_changed"), [&] { _on_parallel_changed(mode); });
        });
        row->addWidget(cb);
        _parallel_cbs.insert(mode, cb);
    }

    int cores = 4;
    // A replacement reading takes precedence when one is set. If either reading throws, the bar is
    // still built, with a core count worked out from Qt's thread count.
    try {
        const platform::CpuCounts c = seams.cpu_counts ? seams.cpu_counts() : platform::cpu_counts();
        cores = phys_cores_from(c.physical, c.logical);
    } catch (...) {
        // Qt reports logical threads only, so 0 is passed in place of a physical count.
        cores = phys_cores_from(0, QThread::idealThreadCount());
    }
    // Kept in the layout state as well, so the count can be used after this method without reading
    // the processor again.
    st_.layout.phys_cores = cores;
    lbl_parallel_warn = named(new QLabel(), "lbl_parallel_warn");
    lbl_parallel_warn->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(th("warn")));
    lbl_parallel_warn->setText(parallel_warn_text(cores));
    row->addWidget(lbl_parallel_warn);
    // The stretch takes the spare width, which keeps the widgets together at the left when the
    // window grows.
    row->addStretch(1);

    _gbar1_lay = row;
    lay->addLayout(row);
}

// Needs the schedule settings and st_.run.global_dedup_params in place before it runs. The
// schedule dot gets no colour here and the next-run label no text; the method only creates them.
void HalvaneApp::_build_gbar_row2(QVBoxLayout* lay)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(14, 2, 14, 4);
    row->setSpacing(8);

    // Use records of every card.
    btn_reset_all = named(new QPushButton(QStringLiteral("重置全部已用")), "btn_reset_all");
    btn_reset_all->setFixedWidth(100);
    btn_undo_all = named(new QPushButton(QStringLiteral("撤销重置")), "btn_undo_all");
    btn_undo_all->setFixedWidth(80);
    btn_undo_all->setEnabled(true);
    btn_clean = named(new QPushButton(QStringLiteral("清理旧记录")), "btn_clean");
    btn_clean->setFixedWidth(88);
    btn_clean->setToolTip(QStringLiteral("清理不在任何卡片轨道的陈旧记录（备份可撤销）"));
    connect(btn_reset_all, &QPushButton::clicked, this, guarded_slot("_reset_all_used", [this] { _reset_all_used(); }));
    connect(btn_undo_all, &QPushButton::clicked, this, guarded_slot("_undo_all_used", [this] { _undo_all_used(); }));
    connect(btn_clean, &QPushButton::clicked, this, guarded_slot("_clean_stale_used", [this] { _clean_stale_used(); }));
    row->addWidget(btn_reset_all);
    row->addWidget(btn_undo_all);
    row->addWidget(btn_clean);
    row->addWidget(_gbar_vsep());

    // Encoder choice and chip.
    // The first item is longer than the combo's 168 px: it shows elided, and
    // the list opens wide enough for every item.
    cb_encoder = named(new StyleCombo(), "cb_encoder");
    // The second argument is the item data. Selection and set_force_encoder work on that data, so
    // the visible text can change freely but the data strings must stay as the encoder code
    // expects them.
    cb_encoder->addItem(QStringLiteral("自动（GPU 优先，无 GPU 自动转 CPU）"), QStringLiteral("auto"));
    cb_encoder->addItem(QStringLiteral("CPU 编码（兼容性最好）"), QStringLiteral("libx264"));
    cb_encoder->addItem(QStringLiteral("GPU h264_nvenc"), QStringLiteral("h264_nvenc"));
    style_combo(cb_encoder, 24, 12, 168);
    // Measured after the items are added and the combo is styled, since both decide the size hint;
    // the extra 24 px leave some room beside the longest text.
    cb_encoder->view()->setMinimumWidth(cb_encoder->view()->sizeHintForColumn(0) + 24);
    // findData gives -1 for a saved choice that is not in the list, and max turns that into row 0,
    // the automatic choice. A saved "h264_nvenc" gives row 2.
    cb_encoder->setCurrentIndex(std::max(0, cb_encoder->findData(encoder_choice(st_.run.global_dedup_params))));
    // The handler is not connected yet, so the starting choice has to be applied by hand. This
    // also puts it in place before the delayed encoder reading at the end of this method. A
    // failure here does not stop the bar from being built.
    quietly([this] { set_force_encoder(cb_encoder->currentData().toString()); });
    connect(cb_encoder, &QComboBox::currentIndexChanged, this, [this](int i) {
        run_guarded(QStringLiteral("_on_enc_crf_changed"), [&] { _on_enc_crf_changed(i); });
    });
    row->addWidget(cb_encoder);
    lbl_enc_state = named(new QLabel(QStringLiteral("待检测")), "lbl_enc_state");
    lbl_enc_state->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(th("text_dim")));
    lbl_enc_state->setToolTip(QStringLiteral("当前实际使用的编码器"));
    // The fixed width keeps the rest of the row from shifting when the chip's text changes.
    lbl_enc_state->setFixedWidth(52);
    row->addWidget(lbl_enc_state);
    row->addWidget(_gbar_vsep());

    lbl_out_stat = named(new QLabel(QStringLiteral("产出：成功 0 · 失败 0")), "lbl_out_stat");
    lbl_out_stat->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: 500; padding: 2px;").arg(th("green")));
    row->addWidget(lbl_out_stat);
    row->addWidget(_gbar_vsep());

    // Schedule chip.
    auto* chip = new PressFrame();
    // Presses on the dot and the next-run label arrive here too, because a plain QLabel lets mouse
    // presses through to its parent.
    chip->on_press = [this] { run_guarded(QStringLiteral("_open_schedule_plans"), [&] { _open_schedule_plans(); }); };
    sch_box = chip;
    sch_box->setObjectName(QStringLiteral("schChip"));
    // The rule is tied to the object name because QLabel is itself a QFrame: a bare QFrame rule
    // would also draw the border and background on the labels inside the chip.
    sch_box->setStyleSheet(QStringLiteral("QFrame#schChip { background: %1; border: 1px solid %2; border-radius: 10px; }")
                               .arg(th("card_bg"), th("card_border")));
    auto* chip_lay = new QHBoxLayout(sch_box);
    chip_lay->setContentsMargins(8, 2, 10, 2);
    chip_lay->setSpacing(5);
    schedule_dot = named(new QLabel(sch_box), "schedule_dot");
    schedule_dot->setFixedSize(8, 8);
    schedule_dot->setToolTip(QStringLiteral("绿=有启用的计划；红=全部关闭"));
    btn_schedule_plans = named(new QPushButton(QStringLiteral("定时计划"), sch_box), "btn_schedule_plans");
    btn_schedule_plans->setFlat(true);
    btn_schedule_plans->setCursor(Qt::PointingHandCursor);
    btn_schedule_plans->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; font-size: 12px; font-weight: 600; padding: 0; }"));
    btn_schedule_plans->setToolTip(QStringLiteral("点开设置：几点跑哪个分组、哪个模式"));
    // A push button takes its own mouse presses, so the frame's on_press does not see them and the
    // button needs this connection to open the same plans.
    connect(btn_schedule_plans, &QPushButton::clicked, this,
            guarded_slot("_open_schedule_plans", [this] { _open_schedule_plans(); }));
    lbl_schedule_next = named(new QLabel(sch_box), "lbl_schedule_next");
    lbl_schedule_next->setStyleSheet(QStringLiteral("font-size: 11px; background: transparent;"));
    lbl_schedule_next->setToolTip(QStringLiteral("下一条要跑的计划（只读，改请点「定时计划」）"));
    chip_lay->addWidget(schedule_dot);
    chip_lay->addWidget(btn_schedule_plans);
    chip_lay->addWidget(lbl_schedule_next);
    row->addWidget(sch_box);

    // The legacy single daily time: its handlers keep the older settings keys
    // current, but it is never shown.
    auto* lbl_run = new QLabel(QStringLiteral("跑"));
    cb_schedule_mode = named(new SafeComboBox(), "cb_schedule_mode");
    for (auto [label, data] : {std::pair{"全部", ""}, std::pair{"直出", "direct"}, std::pair{"清水", "qing"},
                               std::pair{"去重", "final"}})
        cb_schedule_mode->addItem(QString::fromUtf8(label), QString::fromLatin1(data));
    // A stored mode that is not in the list gives -1 and falls back to the first row.
    cb_schedule_mode->setCurrentIndex(std::max(0, cb_schedule_mode->findData(st_.settings.values.schedule_mode)));
    cb_schedule_mode->setFixedWidth(76);
    cb_schedule_mode->setToolTip(QStringLiteral("定时到点只跑这个模式的启用卡；「全部」=所有启用卡"));
    connect(cb_schedule_mode, &QComboBox::currentIndexChanged, this, [this](int i) {
        run_guarded(QStringLiteral("_on_schedule_mode_changed"), [&] { _on_schedule_mode_changed(i); });
    });
    auto* lbl_time = new QLabel(QStringLiteral("时间"));
    const auto [hour, minute] = schedule_time_parts(st_.settings.values.schedule_time);
    sp_schedule_hour = named(new SafeSpinBox(), "sp_schedule_hour");
    // The range is set before the value because a spin box forces its value into the range: an
    // hour of 27 would show as 23.
    sp_schedule_hour->setRange(0, 23);
    sp_schedule_hour->setFixedWidth(52);
    sp_schedule_hour->setValue(hour);
    auto* lbl_h = new QLabel(QStringLiteral("时"));
    sp_schedule_min = named(new SafeSpinBox(), "sp_schedule_min");
    sp_schedule_min->setRange(0, 59);
    sp_schedule_min->setFixedWidth(52);
    sp_schedule_min->setValue(minute);
    auto* lbl_m = new QLabel(QStringLiteral("分"));
    // Both boxes share one handler, which receives the new number but not which of the two boxes
    // changed.
    for (QSpinBox* sp : {sp_schedule_hour, sp_schedule_min})
        connect(sp, &QSpinBox::valueChanged, this, [this](int v) {
            run_guarded(QStringLiteral("_on_schedule_time_changed"), [&] { _on_schedule_time_changed(v); });
        });
    btn_schedule_confirm = named(new QPushButton(QStringLiteral("确定")), "btn_schedule_confirm");
    btn_schedule_confirm->setFixedWidth(56);
    btn_schedule_confirm->setToolTip(QStringLiteral("确认定时时间并当天生效（改时间后必须点确定）"));
    connect(btn_schedule_confirm, &QPushButton::clicked, this,
            guarded_slot("_on_schedule_confirm", [this] { _on_schedule_confirm(); }));
    // The plain labels have no member of their own, so this list is what keeps them reachable for
    // hiding.
    const QList<QWidget*> legacy{lbl_run, cb_schedule_mode, lbl_time, sp_schedule_hour, lbl_h,
                                 sp_schedule_min, lbl_m, btn_schedule_confirm};
    // The hidden widgets are still put in the row so that they get a parent, which then owns them.
    for (QWidget* w : legacy)
        row->addWidget(w);
    _gbar_hidden_always = legacy;
    // A widget hidden explicitly stays hidden when its window is shown later, and the row layout
    // gives it no space.
    for (QWidget* w : _gbar_hidden_always)
        w->setVisible(false);

    row->addStretch(1);

    _gbar2_lay = row;
    lay->addLayout(row);

    // The first encoder reading, in the background once the window stands.
    st_.chips.enc_reading.reset();
    st_.chips.enc_poll_left = 0;
    // With the window as context object, the call is dropped if the window goes first. Detection
    // starts after 1200 ms and is polled up to ten times at 400 ms, so the last look comes about
    // 5200 ms from here.
    QTimer::singleShot(1200, this, [this] { quietly([this] { _detect_enc_in_bg(); }); });
}

}  // namespace ovx
