// The picker dialog's window, its rows and the wiring of its handlers.
#include "ui/cards/picker/picker_dialog.h"

#include "common/formatting.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/values.h"
#include "session/settings_keys.h"
#include "platform/paths.h"
#include "ui/common/theme.h"
#include "ui/workers/pick_media_worker.h"
#include "engine/model/card.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx::picker {

namespace {

// Two rules of the table's look are left out on purpose. A colour in the item
// rule would paint over every cell's own colour (the scan verdicts, today's
// uses). A size for the tick boxes is not followed by the row layout here: the
// style's own box stays under the larger one, which covers the first letter
// of the file name.
QString table_sheet()
{
    return QStringLiteral(
               "QTableWidget { font-size: 13px; color: %1; background: %2; border: 1px solid %3; border-radius: 6px; "
               "alternate-background-color: rgba(128,128,128,0.10); gridline-color: %3; }"
               "QTableWidget::item { padding: 5px 8px; }"
               "QTableWidget::item:selected { background: rgba(15,110,86,0.18); color: %1; }"
               "QHeaderView::section { font-size: 12px; font-weight: 600; padding: 6px 8px; color: %1; background: %4; "
               "border: none; border-bottom: 1px solid %3; }")
        .arg(th("text_main"), th("card_bg"), th("card_border"), th("frame_bg"));
}

QTableWidgetItem* plain_item(const QString& text)
{
    auto* i = new QTableWidgetItem(text);
    i->setFlags(Qt::ItemIsEnabled);
    i->setTextAlignment(Qt::AlignCenter);
    return i;
}

void set_look(QTableWidgetItem* i, const CellLook& look)
{
    if (look.fg)
        i->setForeground(*look.fg);
    if (!look.tip.isEmpty())
        i->setToolTip(look.tip);
}

bool thumb_setting()
{
    try {
        return setting::pick_thumb.read(load_settings());
    } catch (...) {
        return true;
    }
}

}  // namespace

ClipPickerDialog::ClipPickerDialog(const PickerHost& h, Gathered g)
    : QDialog(h.editor.data()),
      host(h),
      tname(std::move(g.tname)),
      clips(std::move(g.clips)),
      pk(std::move(g.pk)),
      cur(std::move(g.ticks.cur)),
      default_on(g.ticks.default_on),
      _rel_pref(std::move(g.rel_pref)),
      _used(std::move(g.used)),
      _ok_clips(std::move(g.ok_clips))
{
    build_layout();
    fill_rows();
    wire();
}

const Json& ClipPickerDialog::param_cache() const
{
    static const Json none;
    Json* card = host.card ? host.card() : nullptr;
    return card ? model::CardView(*card).param_cache() : none;
}

void ClipPickerDialog::build_layout()
{
    setWindowTitle(QStringLiteral("选择素材 · %1").arg(tname));
    resize(760, 660);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    lay = new QVBoxLayout(this);
    lay->setContentsMargins(12, 10, 12, 10);
    lay->setSpacing(8);

    _tip_txt = default_on ? QStringLiteral("共 %1 个视频，现在全部参与。取消勾选 = 这条轨不再用它。").arg(clips.size())
                          : QStringLiteral("共 %1 个视频，勾上的才参与出片；以后新进这个文件夹的默认不勾。").arg(clips.size());
    tip = new QLabel(_tip_txt);
    tip->setWordWrap(true);
    tip->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(th("text_gray")));
    lay->addWidget(tip);

    bar = new QHBoxLayout();
    ed = new QLineEdit();
    ed->setPlaceholderText(QStringLiteral("按文件名筛…"));
    ed->setStyleSheet(QStringLiteral("font-size: 12px;"));
    b_all = new QPushButton(QStringLiteral("全选"));
    b_inv = new QPushButton(QStringLiteral("反选"));
    for (QPushButton* b : {b_all, b_inv}) {
        b->setFixedHeight(24);
        b->setStyleSheet(QStringLiteral("QPushButton { font-size: 11px; padding: 0 10px; }"));
    }
    ck_thumb = new QCheckBox(QStringLiteral("预览图"));
    ck_thumb->setStyleSheet(QStringLiteral("QCheckBox { font-size: 11px; }"));
    ck_thumb->setToolTip(QStringLiteral("在这儿显示每段素材的画面（后台抽帧，不卡界面）\n"
                                        "  只抽你现在看得见的那几行，滚到哪抽到哪\n"
                                        "  关掉 = 列表变回紧凑模式，一屏能多看几行"));
    cnt = new QLabel();
    cnt->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(th("text_main")));
    bar->addWidget(ed, 1);
    bar->addWidget(b_all);
    bar->addWidget(b_inv);
    bar->addWidget(ck_thumb);
    bar->addWidget(cnt);
    lay->addLayout(bar);

    tbl = new QTableWidget(int(clips.size()), 5);
    tbl->setHorizontalHeaderLabels({QStringLiteral("预览"), QStringLiteral("文件"), QStringLiteral("参数"),
                                    QStringLiteral("时长"), QStringLiteral("今天用过")});
    tbl->verticalHeader()->setVisible(false);
    tbl->setColumnWidth(0, _PICK_TW + 16);
    tbl->setColumnWidth(2, 168);
    tbl->setColumnWidth(3, 56);
    tbl->setColumnWidth(4, 74);
    tbl->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    tbl->setSelectionMode(QAbstractItemView::NoSelection);
    tbl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl->setIconSize(QSize(_PICK_TW, _PICK_TH));
    tbl->setStyleSheet(table_sheet());
    tbl->setAlternatingRowColors(true);
}

void ClipPickerDialog::fill_rows()
{
    // Nothing is connected yet, so filling sets off no handler.
    const Json& pc = param_cache();
    for (int i = 0; i < clips.size(); ++i) {
        const QString& p = clips[i];
        _row_of.insert(p, i);
        const QString nm = base_name(p);
        const QString k2 = platform::path_key(p);

        tbl->setItem(i, 0, plain_item(QString()));

        auto* it = new QTableWidgetItem(nm);
        it->setFlags((it->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        it->setCheckState(cur.contains(k2) ? Qt::Checked : Qt::Unchecked);
        it->setData(Qt::UserRole, p);
        it->setToolTip(p);
        tbl->setItem(i, C_CHK, it);

        const std::optional<QString> key = _key_of(p);
        const QString pt = picker::_param_txt(pc, key);
        auto* pi = plain_item(pt.isEmpty() ? QStringLiteral("—") : pt);
        const auto v = _ok_clips.constFind(k2);
        set_look(pi, param_cell(pt, v == _ok_clips.constEnd() ? std::nullopt : std::optional<bool>(*v)));
        tbl->setItem(i, 2, pi);

        tbl->setItem(i, 3, plain_item(picker::_dur_text(pc, p, _rel_pref + nm)));

        const CellLook use = use_cell(_used.value(k2, 0));
        auto* u = plain_item(use.text);
        set_look(u, use);
        tbl->setItem(i, 4, u);
    }
    lay->addWidget(tbl, 1);
}

void ClipPickerDialog::wire()
{
    _thumb_on = thumb_setting();

    _pk_workers = host.pick_workers ? host.pick_workers : &_own_workers;
    prune_refs(*_pk_workers);

    // The tick box alone is a few pixels wide and ignores a double click:
    // the whole file cell answers the mouse.
    tbl->viewport()->installEventFilter(this);
    connect(tbl, &QTableWidget::cellClicked, this, [this](int row, int col) {
        run_guarded(QStringLiteral("picker._on_cell_clicked"), [&] { _on_cell_clicked(row, col); });
    });

    ck_thumb->setChecked(_thumb_on);
    connect(ck_thumb, &QCheckBox::toggled, this,
            [this](bool) { run_guarded(QStringLiteral("picker._apply_thumb_mode"), [this] { _apply_thumb_mode(); }); });
    _apply_thumb_mode();

    _scroll_timer = new QTimer(this);
    _scroll_timer->setSingleShot(true);
    _scroll_timer->setInterval(180);
    connect(_scroll_timer, &QTimer::timeout, this,
            [this] { run_guarded(QStringLiteral("picker._pump"), [this] { _pump(); }); });
    connect(tbl->verticalScrollBar(), &QScrollBar::valueChanged, _scroll_timer, [this](int) { _scroll_timer->start(); });

    connect(b_all, &QPushButton::clicked, this,
            [this] { run_guarded(QStringLiteral("picker._set_all"), [this] { _set_all(Qt::Checked); }); });
    connect(b_inv, &QPushButton::clicked, this,
            [this] { run_guarded(QStringLiteral("picker._set_all"), [this] { _set_all(std::nullopt); }); });
    connect(ed, &QLineEdit::textChanged, this, [this](const QString& txt) {
        run_guarded(QStringLiteral("picker._filter"), [&] { _filter(txt); });
    });
    connect(tbl, &QTableWidget::itemChanged, this,
            [this] { run_guarded(QStringLiteral("picker._refresh_cnt"), [this] { _refresh_cnt(); }); });
    _refresh_cnt();

    bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    bb->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    bb->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(bb, &QDialogButtonBox::accepted, this,
            [this] { run_guarded(QStringLiteral("picker._on_ok"), [this] { _on_ok(); }); });
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(bb);
}

void ClipPickerDialog::start()
{
    _start_dur();
    QTimer::singleShot(120, this, [this] { run_guarded(QStringLiteral("picker._pump"), [this] { _pump(); }); });
}

void ClipPickerDialog::close_steps()
{
    for (const QPointer<_PickMediaWorker>& w : {_tw_ref, _dw_ref})
        if (w)
            w->cancelled = true;
    if (_scroll_timer)
        _scroll_timer->stop();
    // Durations probed while the dialog was open reach the cards file even
    // when the operator cancels.
    if (_dirty && host.save_cards)
        quietly([this] { host.save_cards(); });
}

QStringList ClipPickerDialog::ticked_paths() const
{
    QStringList out;
    for (int r = 0; r < tbl->rowCount(); ++r) {
        const QTableWidgetItem* it = tbl->item(r, C_CHK);
        if (it && it->checkState() == Qt::Checked) {
            const QString p = it->data(Qt::UserRole).toString();
            if (!p.isEmpty())
                out << p;
        }
    }
    return out;
}

}  // namespace ovx::picker
