// The rotation panel: direction, export folder and two areas (folders, single
// files) whose tiles are the lists; each path stands once on the panel, every
// new tile counts its landscape clips in a scan of its own.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/threads.h"
#include "engine/normalize/collect.h"
#include "ui/common/layout_util.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ovx::asset_normalize {

namespace {

// Builds the rotation panel and keeps its paths in the tiles alone: _rot_paths reads them off the
// two box layouts, and both the duplicate check and the saved state go through it. A tile must
// therefore enter or leave its layout before _save_state runs. _mk_rot_area builds either area
// from one is_dir flag and leaves its widgets in paired members, from which the _of lookups
// choose. Adding a path makes a tile, starts a scan whose stats signal fills in the tile's text,
// and turns the stack from the hint to the list. Each box ends in a stretch item that inserting,
// counting and clearing all allow for.
struct Direction {
    const char* text;
    // Kept as the combo item's data, and not the same as the position in the list: 顺时针 270° stands
    // at index 3 but has code 2, and 顺时针 180° at index 2 has code 3. Saving and restoring go by
    // the code, so the entries can be reordered without changing what a saved state means.
    int code;
    const char* tip;
};
// Ordered by clockwise angle; the codes are the batch's rotation codes.
constexpr Direction DIRECTIONS[] = {
    {"不转", 0, "只统一规格，不做旋转"},
    {"顺时针 90°", 1, "= 逆时针 270°"},
    {"顺时针 180°", 3, "倒过来（上下颠倒）"},
    {"顺时针 270°", 2, "= 逆时针 90°（横屏竖内容常用这个）"},
};

}  // namespace

// True means the folders area, false the single files. The three lookups below follow the same
// rule, which lets the tile code be written once for both areas.
QVBoxLayout* AssetNormalizePage::_rot_box_of(bool is_dir) const
{
    return is_dir ? _rot_dir_box : _rot_file_box;
}

QStackedWidget* AssetNormalizePage::_rot_stack_of(bool is_dir) const
{
    return is_dir ? _rot_dir_stack : _rot_file_stack;
}

QProgressBar* AssetNormalizePage::_rot_bar_of(bool is_dir) const
{
    return is_dir ? pbar_rot_dirs : pbar_rot_files;
}

QPushButton* AssetNormalizePage::_rot_stop_btn_of(bool is_dir) const
{
    return is_dir ? btn_rot_stop_dirs : btn_rot_stop_files;
}

// Creates the controls from top to bottom and returns the panel without placing it. The two areas
// made at the end set the boxes and stacks that _rot_add_path and _rot_clear use without a null
// test, so this has to run before either of them.
QFrame* AssetNormalizePage::_build_rotate()
{
    const QString main = _c(QStringLiteral("text_main"), QStringLiteral("#1a1a1a"));
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("rotPanel"));
    // The rule names the panel because a QLabel is a QFrame too: a bare QFrame rule would draw the
    // border round every label inside.
    box->setStyleSheet(QStringLiteral("QFrame#rotPanel { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(_c(QStringLiteral("card_bg"), QStringLiteral("#ffffff")),
                                _c(QStringLiteral("card_border"), QStringLiteral("#e0dccf"))));
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(14, 12, 14, 12);
    lay->setSpacing(8);

    auto* trow = new QHBoxLayout();
    trow->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("旋转"), box);
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: %1;").arg(main));
    // Created without text; _refresh_sub writes it from the current standard.
    pill_rot = named(new QLabel(QString(), box), "pill_rot");
    pill_rot->setStyleSheet(QStringLiteral("background: #c07414; color: #ffffff; font-size: 12px; font-weight: 700; "
                                           "border-radius: 10px; padding: 3px 10px;"));
    trow->addWidget(title);
    trow->addStretch(1);
    trow->addWidget(pill_rot);
    lay->addLayout(trow);

    const normalize::Standard st = normalize::current_standard();
    lbl_rot_sub = named(new QLabel(QStringLiteral("横屏素材转成竖屏，再统一成 %1×%2。原素材保留，导出到下面这个目录。")
                                       .arg(st.W)
                                       .arg(st.H),
                                   box),
                        "lbl_rot_sub");
    lbl_rot_sub->setWordWrap(true);
    lbl_rot_sub->setStyleSheet(
        QStringLiteral("font-size: 11px; color: %1;").arg(_c(QStringLiteral("text_mid"), QStringLiteral("#666"))));
    lay->addWidget(lbl_rot_sub);

    // Direction.
    auto* r1w = new QWidget(box);
    r1w->setFixedHeight(28);
    auto* r1 = new QHBoxLayout(r1w);
    r1->setContentsMargins(0, 0, 0, 0);
    r1->setSpacing(6);
    r1->addWidget(new QLabel(QStringLiteral("方向"), r1w));
    cb_rot = named(new QComboBox(r1w), "cb_rot");
    for (const Direction& d : DIRECTIONS) {
        // The code goes in as item data, where _rot_cur reads it and _load_state looks for the
        // saved direction.
        cb_rot->addItem(QString::fromUtf8(d.text), d.code);
        cb_rot->setItemData(cb_rot->count() - 1, QString::fromUtf8(d.tip), Qt::ToolTipRole);
    }
    // Index 3 is 顺时针 270°, code 2. It is set before the signal is connected, so the default
    // neither counts as the operator's choice nor asks for a save. A change to the order of
    // DIRECTIONS has to be followed here.
    cb_rot->setCurrentIndex(3);
    cb_rot->setFixedHeight(26);
    // Before the saved state is loaded, a change marks the direction and export folder as already
    // set, and _load_state then leaves both alone. While it restores, _loaded is already true, so
    // its own setCurrentIndex does not raise the mark, and the save is only noted for later.
    connect(cb_rot, &QComboBox::currentIndexChanged, this, guarded_slot("cb_rot._save_state", [this] {
                if (!_loaded)
                    _rot_set_early = true;
                _save_state();
            }));
    r1->addWidget(cb_rot, 1);
    lay->addWidget(r1w);

    // Export folder.
    auto* r2w = new QWidget(box);
    r2w->setFixedHeight(28);
    auto* r2 = new QHBoxLayout(r2w);
    r2->setContentsMargins(0, 0, 0, 0);
    r2->setSpacing(6);
    r2->addWidget(new QLabel(QStringLiteral("导出"), r2w));
    ed_rot_out = named(new QLineEdit(_default_rot_out(), r2w), "ed_rot_out");
    ed_rot_out->setToolTip(QStringLiteral("旋转后的视频放这里；每个源文件夹会产出一个「源名_方向」子目录"));
    ed_rot_out->setFixedHeight(26);
    // editingFinished comes on Enter or when the field loses focus, so a save follows a finished
    // edit and not each keystroke; setText does not emit it. The early mark works as for the
    // direction and covers both controls.
    connect(ed_rot_out, &QLineEdit::editingFinished, this, guarded_slot("ed_rot_out._save_state", [this] {
                if (!_loaded)
                    _rot_set_early = true;
                _save_state();
            }));
    r2->addWidget(ed_rot_out, 1);
    auto* b = named(new QPushButton(QStringLiteral("改"), r2w), "btn_rot_out_pick");
    b->setFixedWidth(36);
    connect(b, &QPushButton::clicked, this, guarded_slot("_pick_rot_out", [this] { _pick_rot_out(); }));
    auto* b2 = named(new QPushButton(QStringLiteral("打开"), r2w), "btn_rot_out_open");
    b2->setFixedWidth(48);
    b2->setToolTip(QStringLiteral("在资源管理器里打开导出目录"));
    connect(b2, &QPushButton::clicked, this, guarded_slot("_open_rot_out", [this] { _open_rot_out(); }));
    r2->addWidget(b);
    r2->addWidget(b2);
    lay->addWidget(r2w);

    // Equal stretch shares the height left under the fixed rows evenly between the two areas.
    lay->addWidget(_mk_rot_area(QStringLiteral("文件夹"), true), 1);
    lay->addWidget(_mk_rot_area(QStringLiteral("单独文件"), false), 1);
    return box;
}

// Makes one area: a heading with its buttons, a stack of hint and list, and a progress row. The
// flag chooses texts, object names and slots, and at the end which set of members keeps the
// widgets.
QWidget* AssetNormalizePage::_mk_rot_area(const QString& title, bool is_dir)
{
    // Has no parent here; adding it to the panel's layout gives it one, and with it an owner.
    auto* w = new QWidget();
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);

    auto* h = new QHBoxLayout();
    h->setSpacing(6);
    auto* lb = new QLabel(title, w);
    lb->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600; color: %1;")
                          .arg(_c(QStringLiteral("text_main"), QStringLiteral("#1a1a1a"))));
    auto* add = new QPushButton(is_dir ? QStringLiteral("＋ 文件夹") : QStringLiteral("＋ 文件"), w);
    add->setObjectName(is_dir ? QStringLiteral("btn_rot_add_dirs") : QStringLiteral("btn_rot_add_files"));
    if (is_dir)
        connect(add, &QPushButton::clicked, this, guarded_slot("_rot_add_dir", [this] { _rot_add_dir(); }));
    else
        connect(add, &QPushButton::clicked, this, guarded_slot("_rot_add_files", [this] { _rot_add_files(); }));
    auto* clr = new QPushButton(QStringLiteral("清空"), w);
    clr->setObjectName(is_dir ? QStringLiteral("btn_rot_clear_dirs") : QStringLiteral("btn_rot_clear_files"));
    clr->setFixedWidth(50);
    // is_dir is captured by value, as the slot runs long after this function has returned.
    connect(clr, &QPushButton::clicked, this, guarded_slot("_rot_clear", [this, is_dir] { _rot_clear(is_dir); }));
    h->addWidget(lb);
    h->addStretch(1);
    h->addWidget(add);
    h->addWidget(clr);
    v->addLayout(h);

    auto* host = new QWidget();
    auto* bl = new QVBoxLayout(host);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(4);
    // This stretch stays the last item for as long as the box lives and pushes the tiles to the
    // top. An empty list therefore has a count of 1, and the number of tiles is count minus one.
    bl->addStretch(1);

    auto* sa = new QScrollArea();
    sa->setWidgetResizable(true);
    sa->setFrameShape(QFrame::NoFrame);
    sa->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sa->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                     "QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Hands the host over to the scroll area. Its layout is already in place, as Qt asks: a layout
    // added after setWidget would leave the host unseen.
    sa->setWidget(host);

    auto* empty = new QWidget();
    auto* ev = new QVBoxLayout(empty);
    ev->setContentsMargins(0, 0, 0, 0);
    auto* et = new QLabel(is_dir ? QStringLiteral("把横屏素材文件夹拖这里") : QStringLiteral("把视频文件拖这里"), empty);
    et->setAlignment(Qt::AlignCenter);
    et->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(_c(QStringLiteral("text_dim"), QStringLiteral("#999"))));
    ev->addStretch(1);
    ev->addWidget(et);
    ev->addStretch(1);

    auto* stk = new QStackedWidget(w);
    stk->setObjectName(is_dir ? QStringLiteral("_rot_dir_stack") : QStringLiteral("_rot_file_stack"));
    // The order fixes the page numbers _rot_refresh_empty relies on: 0 is the hint, 1 the
    // scrolling list.
    stk->addWidget(empty);
    stk->addWidget(sa);
    stk->setCurrentIndex(0);
    v->addWidget(stk, 1);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    auto* pg = new QProgressBar(w);
    pg->setObjectName(is_dir ? QStringLiteral("pbar_rot_dirs") : QStringLiteral("pbar_rot_files"));
    pg->setRange(0, 100);
    pg->setValue(0);
    pg->setFixedHeight(16);
    pg->setTextVisible(true);
    pg->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 3px; background: %2; "
                                     "text-align: center; font-size: 10px; color: %3; }"
                                     "QProgressBar::chunk { background: %4; border-radius: 2px; }")
                          .arg(_c(QStringLiteral("card_border"), QStringLiteral("#ddd")),
                               _c(QStringLiteral("progress_bg"), QStringLiteral("#f0efe9")),
                               _c(QStringLiteral("progress_text"), QStringLiteral("#3a3a3a")),
                               _c(QStringLiteral("green"), QStringLiteral("#2f8f5b"))));
    auto* start = new QPushButton(QStringLiteral("开始"), w);
    start->setObjectName(is_dir ? QStringLiteral("btn_rot_dirs") : QStringLiteral("btn_rot_files"));
    start->setFixedWidth(70);
    start->setStyleSheet(QStringLiteral("QPushButton { background: #C97A2B; color: white; border: none; border-radius: 4px; "
                                        "padding: 4px 10px; font-weight: 500; }"
                                        "QPushButton:disabled { background: #dddddd; color: #999; }"));
    connect(start, &QPushButton::clicked, this, guarded_slot("_rot_start", [this, is_dir] { _rot_start(is_dir); }));
    auto* stop = new QPushButton(QStringLiteral("停止"), w);
    stop->setObjectName(is_dir ? QStringLiteral("btn_rot_stop_dirs") : QStringLiteral("btn_rot_stop_files"));
    stop->setFixedWidth(54);
    // Disabled from the start, since a new area has no batch to stop.
    stop->setEnabled(false);
    stop->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: #A32D2D; border: 1px solid #A32D2D; "
                                       "border-radius: 4px; padding: 4px 8px; }"
                                       "QPushButton:disabled { color: #bbbbbb; border-color: #dddddd; }"));
    connect(stop, &QPushButton::clicked, this, guarded_slot("_rot_stop", [this, is_dir] { _rot_stop(is_dir); }));
    row->addWidget(pg, 1);
    row->addWidget(start);
    row->addWidget(stop);
    v->addLayout(row);

    // Only the widgets needed later are kept. The two branches must fill matching members, or a
    // lookup would hand one area's box out together with the other's stack.
    if (is_dir) {
        _rot_dir_box = bl;
        _rot_dir_stack = stk;
        pbar_rot_dirs = pg;
        btn_rot_dirs = start;
        btn_rot_stop_dirs = stop;
    } else {
        _rot_file_box = bl;
        _rot_file_stack = stk;
        pbar_rot_files = pg;
        btn_rot_files = start;
        btn_rot_stop_files = stop;
    }
    return w;
}

// Builds a tile with no parent; inserting it into a box gives it one. The second argument is not
// used, so tiles of both areas look and act alike.
RotTile* AssetNormalizePage::_rot_tile(const QString& path, bool /*is_dir*/)
{
    auto* tile = new RotTile();
    tile->setObjectName(QStringLiteral("rot_tile"));
    tile->setFixedHeight(56);
    tile->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    tile->setMinimumWidth(320);
    // The frame rule names the tile: a bare "QFrame" would also box its labels.
    tile->setStyleSheet(QStringLiteral("QFrame#rot_tile { background: %1; border: 1px solid %2; border-radius: 6px; }\n"
                                       "QFrame#rot_tile QLabel { background: transparent; }")
                            .arg(_c(QStringLiteral("card_bg"), QStringLiteral("#ffffff")),
                                 _c(QStringLiteral("card_border"), QStringLiteral("#e0dccf"))));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(10, 4, 8, 4);
    row->setSpacing(6);
    auto* col = new QVBoxLayout();
    col->setSpacing(1);
    auto* name = new QLabel(display_name(path), tile);
    // File names may hold characters that read as markup; plain text shows them as they are. The
    // status label is set the same way.
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(_c(QStringLiteral("text_main"), QStringLiteral("#1a1a1a"))));
    name->setToolTip(plain_tip(path));
    auto* stat = new QLabel(QStringLiteral("扫描中…"), tile);
    stat->setObjectName(QStringLiteral("rot_stat"));
    stat->setTextFormat(Qt::PlainText);
    stat->setStyleSheet(
        QStringLiteral("font-size: 11px; color: %1;").arg(_c(QStringLiteral("text_dim"), QStringLiteral("#999"))));
    col->addWidget(name);
    col->addWidget(stat);
    row->addLayout(col, 1);

    auto* open = new QPushButton(QStringLiteral("打开"), tile);
    open->setObjectName(QStringLiteral("tile_open"));
    open->setFixedWidth(44);
    open->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; font-size: 11px; }")
                            .arg(_c(QStringLiteral("link"), QStringLiteral("#2f6fb5"))));
    open->setToolTip(QStringLiteral("在资源管理器里打开"));
    // The path is copied into the slot, so the button does not depend on the tile's fields.
    connect(open, &QPushButton::clicked, this, guarded_slot("tile._open_path", [this, path] { _open_path(path); }));
    auto* rm = new QPushButton(QStringLiteral("✕"), tile);
    rm->setObjectName(QStringLiteral("tile_remove"));
    rm->setFixedWidth(26);
    rm->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; font-size: 12px; }")
                          .arg(_c(QStringLiteral("text_dim"), QStringLiteral("#999"))));
    rm->setToolTip(QStringLiteral("从列表移除（不会删文件）"));
    // The slot's context is the page, not the tile, so the tile is held weakly and tested before
    // it is used.
    QPointer<RotTile> tp(tile);
    connect(rm, &QPushButton::clicked, this, guarded_slot("tile._rm", [this, tp] {
                if (tp)
                    _rot_remove(tp);
            }));
    row->addWidget(open);
    row->addWidget(rm);

    // These two fields are what the rest of the panel works with: _rot_paths lists rot_path,
    // skipping tiles where it is empty, and _rot_scan writes its result to rot_stat.
    tile->rot_path = path;
    tile->rot_stat = stat;
    return tile;
}

// Returns false, with nothing changed, when the path already stands in either area. The path is
// turned to key form first, so the tile, its scan and the saved list all hold that form.
bool AssetNormalizePage::_rot_add_path(const QString& path_in, bool is_dir)
{
    const QString path = page_path_key(path_in);
    if (_rot_has(path))
        return false;
    QVBoxLayout* box = _rot_box_of(is_dir);
    RotTile* tile = _rot_tile(path, is_dir);
    // Inserts just before the closing stretch: with two tiles the count is 3, so the new one goes
    // in at index 2 and the stretch moves to 3.
    box->insertWidget(box->count() - 1, tile);
    _rot_scan(path, tile);
    _rot_refresh_empty(is_dir);
    // Comes after the insert because the save collects the paths from the layout. During a restore
    // it only marks a save as due, so a long saved list is written once at the end.
    _save_state();
    return true;
}

// Gives the paths in the order the tiles stand on screen, which is also the order they are saved
// in. Before the panel has its boxes the result is an empty list.
QStringList AssetNormalizePage::_rot_paths(bool is_dir) const
{
    QStringList out;
    QVBoxLayout* box = _rot_box_of(is_dir);
    if (!box)
        return out;
    for (int i = 0; i < box->count(); ++i) {
        // The stretch has no widget, so widget() is null, the cast of null is null too, and the
        // item is passed over.
        auto* tile = dynamic_cast<RotTile*>(box->itemAt(i)->widget());
        if (tile && !tile->rot_path.isEmpty())
            out << tile->rot_path;
    }
    return out;
}

bool AssetNormalizePage::_rot_has(const QString& path) const
{
    const QString key = page_path_key(path);
    // Both areas are searched whichever one the path is meant for, which keeps a path from
    // standing in the two lists at once.
    for (bool is_dir : {true, false})
        for (const QString& p : _rot_paths(is_dir))
            if (page_path_key(p) == key)
                return true;
    return false;
}

void AssetNormalizePage::_rot_refresh_empty(bool is_dir)
{
    quietly([&] {
        QVBoxLayout* box = _rot_box_of(is_dir);
        QStackedWidget* stk = _rot_stack_of(is_dir);
        if (!box || !stk)
            return;
        // Takes the stretch off the count: a box holding only that gives 0 and shows the hint, a
        // box with one tile gives 1 and shows the list.
        const int n = std::max(0, box->count() - 1);
        stk->setCurrentIndex(n > 0 ? 1 : 0);
    });
}

void AssetNormalizePage::_rot_scan(const QString& path, RotTile* tile)
{
    quietly([&] {
        // No target and no reference are passed: the tile shows only the total, landscape and ok
        // counts that arrive with stats.
        auto* th = new ScanTh(path, nullptr, nullptr, seams.scan_probe);
        // The scan may outlast its tile, so the slot holds it weakly and tests it, and its label,
        // before writing.
        QPointer<RotTile> tp(tile);
        // The tile is the receiver's context: a removed tile gets nothing.
        connect(th, &ScanTh::stats, tile, [this, tp](const QString&, const ScanStats& st) {
            quietly([&] {
                if (!tp || !tp->rot_stat)
                    return;
                const TileStats t = tile_stats(st.total, st.land, st.ok);
                tp->rot_stat->setText(t.text);
                // Amber marks a tile whose clips tile_stats reports as landscape, the theme's
                // green one where it does not.
                tp->rot_stat->setStyleSheet(t.landscape ? QStringLiteral("font-size: 11px; color: #BA7517;")
                                                        : QStringLiteral("font-size: 11px; color: %1;")
                                                              .arg(_c(QStringLiteral("green"), QStringLiteral("#2f8f5b"))));
            });
        });
        connect(th, &QThread::finished, th, &QObject::deleteLater);
        QList<QPointer<ScanTh>> keep;
        // Threads are kept here for as long as they exist, running or not; running_scans tests
        // isRunning for itself. Only entries turned null by deleteLater are dropped.
        for (const QPointer<ScanTh>& t : std::as_const(_rot_scan_ths))
            if (t)
                keep << t;
        keep << th;
        _rot_scan_ths = keep;
        th->start();
    });
}

// Looks the tile up by pointer in both areas, since the caller does not say which one it is in. A
// tile found in neither changes nothing. Its scan is not stopped here; the result has no receiver
// once the tile is gone.
void AssetNormalizePage::_rot_remove(RotTile* tile)
{
    for (bool is_dir : {true, false}) {
        QVBoxLayout* box = _rot_box_of(is_dir);
        for (int i = 0; i < box->count(); ++i) {
            if (box->itemAt(i)->widget() != tile)
                continue;
            // takeAt hands the layout item to the caller, who must delete it. Deleting the item
            // leaves the widget alive, which is why the tile is dealt with separately.
            delete box->takeAt(i);
            // Out of the layout the tile is still a child of the host, so it is hidden at once,
            // without waiting for its deletion.
            tile->hide();
            // Deletion waits for the event loop because this runs inside the click of the tile's
            // own remove button; a plain delete would destroy the button while its signal is still
            // being handled.
            tile->deleteLater();
            _rot_refresh_empty(true);
            _rot_refresh_empty(false);
            // By now the tile has left the layout, so the saved list no longer holds its path.
            _save_state();
            return;
        }
    }
}

void AssetNormalizePage::_rot_clear(bool is_dir)
{
    QVBoxLayout* box = _rot_box_of(is_dir);
    // Stops at one item, the stretch, which later inserts need. Three tiles make a count of 4, and
    // three rounds bring it down to 1.
    while (box->count() > 1) {
        QLayoutItem* it = box->takeAt(0);
        if (QWidget* w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    _rot_refresh_empty(is_dir);
    // Saved once after the loop, not once per tile.
    _save_state();
}

void AssetNormalizePage::_rot_add_dir()
{
    const QString d = _pick_dir(QStringLiteral("选择要旋转的素材文件夹"), QString());
    // An empty string means no folder was chosen, and the panel stays as it is.
    if (!d.isEmpty())
        _rot_add_path(d, true);
}

void AssetNormalizePage::_rot_add_files()
{
    // Static, so the filter text is built on the first call and reused afterwards.
    static const QString filter = normalize::video_filter_text();
    const QStringList files = seams.pick_files
                                  ? seams.pick_files(this, QStringLiteral("选择要旋转的视频"), filter)
                                  : QFileDialog::getOpenFileNames(this, QStringLiteral("选择要旋转的视频"), QString(), filter);
    // A cancelled dialog gives an empty list and the loop does nothing. Files already on the panel
    // are turned away one by one by _rot_add_path, and the others still go in.
    for (const QString& f : files)
        _rot_add_path(f, false);
}

void AssetNormalizePage::_pick_rot_out()
{
    const QString cur = ed_rot_out->text();
    // The dialog opens at the folder now in the field, or at the default when the field is empty.
    const QString d = _pick_dir(QStringLiteral("选择导出目录"), cur.isEmpty() ? _default_rot_out() : cur);
    if (!d.isEmpty())
        ed_rot_out->setText(d);
}

}  // namespace ovx::asset_normalize
