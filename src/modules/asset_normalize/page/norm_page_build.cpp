// Construction of the page: the left column (title, standard summary, tool
// bar, the standard's controls with the saved choice pushed in, the folder
// area, the in-place warning, bar, status line, run buttons) and the rotation
// panel to its right; the saved rows and tiles come back 6000 ms later.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/stores.h"
#include "common/threads.h"
#include "engine/normalize/ref_fps.h"
#include "engine/normalize/standard.h"
#include "platform/paths.h"
#include "ui/common/layout_util.h"
#include "ui/common/theme.h"
#include "ui/widgets/soft_dialogs.h"
#include "ui/widgets/widgets.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx::asset_normalize {

NormPageSeams AssetNormalizePage::seams;

namespace {

const QMap<int, QString> TIER_NAMES{{3500, QStringLiteral("标清")},
                                    {5000, QStringLiteral("高清")},
                                    {9000, QStringLiteral("超清")},
                                    {12000, QStringLiteral("极清")}};

}  // namespace

AssetNormalizePage::AssetNormalizePage(QMap<QString, QString> TH, QString ovx_home, QWidget* parent,
                                       SettingsWriter write_settings)
    : QWidget(parent), TH_(std::move(TH)), ovx_home_(std::move(ovx_home)), write_settings_(std::move(write_settings))
{
    _built_ns = QDateTime::currentMSecsSinceEpoch() * 1000000;
    setAcceptDrops(true);
    _build();
    QTimer::singleShot(6000, this, guarded_slot("AssetNormalizePage._load_state", [this] { _load_state(); }));
}

AssetNormalizePage::~AssetNormalizePage()
{
    // No thread outlives the page: batches and scans are stopped and waited
    // for, and their signals no longer reach it; the leftover sweep leaves.
    _sweep_stop->store(true);
    for (RunTh* th : {_run_th.data(), _rot_th.data()})
        if (th) {
            th->disconnect(this);
            th->stop();
            th->wait();
        }
    for (auto* list : {&_scan_ths, &_rot_scan_ths})
        for (const QPointer<ScanTh>& p : std::as_const(*list))
            if (ScanTh* th = p.data()) {
                th->disconnect(this);
                th->stop();
                th->wait();
                delete th;
            }
    // Section headings out of the grid have no parent.
    for (QLabel* l : std::as_const(_sec_lbls))
        if (l && !l->parent())
            delete l;
}

QString AssetNormalizePage::_c(const QString& key, const QString& fallback) const
{
    const QString v = TH_.value(key);
    return v.isEmpty() ? fallback : v;
}

QString AssetNormalizePage::_state_file() const
{
    return QDir(ovx_home_.isEmpty() ? QStringLiteral(".") : ovx_home_).filePath(normalize::STATE_FILE_NAME);
}

QString AssetNormalizePage::_default_rot_out() const
{
    return QDir(platform::desktop_dir()).filePath(QStringLiteral("旋转后"));
}

int AssetNormalizePage::_box(QMessageBox::Icon kind, const QString& title, const QString& text,
                             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    SoftMessageBox box(this);
    box.setIcon(kind);
    box.setWindowTitle(title);
    box.setText(text);
    box.setStandardButtons(buttons);
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    if (seams.before_box)
        seams.before_box(box);
    if (seams.run_box)
        if (const std::optional<int> answer = seams.run_box(box))
            return *answer;
    return box.exec();
}

QString AssetNormalizePage::_pick_dir(const QString& caption, const QString& start)
{
    if (seams.pick_dir)
        return seams.pick_dir(this, caption, start);
    return QFileDialog::getExistingDirectory(this, caption, start);
}

void AssetNormalizePage::_build()
{
    const QString mid = _c(QStringLiteral("text_mid"), QStringLiteral("#666"));
    const QString small_label = QStringLiteral("font-size: 12px; color: ") + mid + QStringLiteral(";");

    // 1-2. Page layout and the left column.
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(18, 16, 18, 16);
    root->setSpacing(12);
    auto* col = new QWidget(this);
    auto* cl = new QVBoxLayout(col);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(10);

    // 3. Title row.
    auto* trow = new QHBoxLayout();
    trow->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("📐 素材规整"), col);
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600; color: ") +
                         _c(QStringLiteral("text_main"), QStringLiteral("#1a1a1a")) + QStringLiteral(";"));
    pill_norm = named(new QLabel(QString(), col), "pill_norm");
    pill_norm->setStyleSheet(QStringLiteral("background: #c07414; color: #ffffff; font-size: 12px; font-weight: 700; "
                                            "border-radius: 10px; padding: 3px 10px;"));
    trow->addWidget(title);
    trow->addStretch(1);
    trow->addWidget(pill_norm);
    cl->addLayout(trow);

    // 4. Subtitle (step 18 rewrites it).
    {
        const normalize::Standard st = normalize::current_standard();
        lbl_sub = named(new QLabel(QStringLiteral("把杂乱素材重编码成统一规格：<b>%1×%2</b> · <b>%3fps</b><br>"
                                                  "统一之后出片会快很多，不用每一条都重新处理。")
                                       .arg(st.W)
                                       .arg(st.H)
                                       .arg(st.FPS),
                                   col),
                        "lbl_sub");
        lbl_sub->setWordWrap(true);
        lbl_sub->setStyleSheet(QStringLiteral("font-size: 12px; color: ") + mid + QStringLiteral(";"));
        cl->addWidget(lbl_sub);
    }

    // 5. Tool bar.
    auto* tools = new QHBoxLayout();
    tools->setSpacing(8);
    btn_add = named(new QPushButton(QStringLiteral("＋ 添加文件夹"), col), "btn_add");
    btn_clear = named(new QPushButton(QStringLiteral("清空"), col), "btn_clear");
    btn_rescan = named(new QPushButton(QStringLiteral("重扫"), col), "btn_rescan");
    btn_rescan->setToolTip(QStringLiteral("把上面这些文件夹重新查一遍（重算达标 / 不达标）"));
    chk_gpu = named(new QCheckBox(QStringLiteral("走 GPU"), col), "chk_gpu");
    chk_gpu->setChecked(true);
    chk_skip = named(new QCheckBox(QStringLiteral("只转不达标的"), col), "chk_skip");
    chk_skip->setChecked(true);
    chk_skip->setToolTip(QStringLiteral(
        "勾上（默认）：达标的直接跳过，只转不达标的那几个。\n      转出来的规格跟标准完全一致，跳过的那批本来就已经达标 —— "
        "拼起来没有任何差别。\n不勾：连本来达标的一起重编码一遍（只在怀疑旧文件本身有问题时才需要）。"));
    connect(btn_add, &QPushButton::clicked, this, guarded_slot("_add_folder", [this] { _add_folder(); }));
    connect(btn_clear, &QPushButton::clicked, this, guarded_slot("_clear", [this] { _clear(); }));
    connect(btn_rescan, &QPushButton::clicked, this, guarded_slot("_rescan_all", [this] { _rescan_all(); }));
    tools->addWidget(btn_add);
    tools->addWidget(btn_clear);
    tools->addWidget(btn_rescan);
    tools->addStretch(1);
    tools->addWidget(chk_gpu);
    tools->addWidget(chk_skip);
    cl->addLayout(tools);

    // 6. Quality row.
    auto* qrow = new QHBoxLayout();
    qrow->setSpacing(12);
    auto* lq = new QLabel(QStringLiteral("画质"), col);
    lq->setStyleSheet(small_label);
    qrow->addWidget(lq);
    _qgroup = new QButtonGroup(this);
    _qgroup->setObjectName(QStringLiteral("_qgroup"));
    rb_1080 = named(new QRadioButton(QStringLiteral("1080×1920"), col), "rb_1080");
    rb_720 = named(new QRadioButton(QStringLiteral("720×1280"), col), "rb_720");
    rb_1080->setToolTip(QStringLiteral("高清。素材本来不是 1080 的话会被放大（画质不会变好，文件会变大）"));
    rb_720->setToolTip(QStringLiteral("省时间。素材本来就在 720 的只改编码参数、不动尺寸，快很多"));
    for (auto [rb, id] : {std::pair{rb_1080, 1080}, std::pair{rb_720, 720}}) {
        rb->setStyleSheet(QStringLiteral("font-size: 12px;"));
        _qgroup->addButton(rb, id);
        qrow->addWidget(rb);
    }
    connect(_qgroup, &QButtonGroup::idToggled, this,
            [this](int id, bool checked) {
                run_guarded(QStringLiteral("_on_quality_toggled"), [&] { _on_quality_toggled(id, checked); });
            });
    qrow->addSpacing(8);

    // 7. Frame-rate controls.
    auto* lf = new QLabel(QStringLiteral("帧率"), col);
    lf->setStyleSheet(small_label);
    auto* fps = new StyleCombo(col);
    cb_fps = named(static_cast<QComboBox*>(fps), "cb_fps");
    for (int v : {30, 60})
        cb_fps->addItem(QStringLiteral("%1 帧").arg(v), v);
    quietly([&] { style_combo(cb_fps, 26, 12); });
    // 64 wide, or as wide as "30 帧" needs with this system's fonts (else it
    // reads "30…").
    cb_fps->ensurePolished();  // the size hint with the style sheet's padding
    cb_fps->setFixedWidth(std::max(64, cb_fps->sizeHint().width()));
    connect(cb_fps, &QComboBox::currentIndexChanged, this, [this](int i) {
        run_guarded(QStringLiteral("_on_fps_prof_changed"), [&] { _on_fps_prof_changed(i); });
    });

    // 8. The saved quality and frame rate; nothing is saved back meanwhile.
    Json settings = Json::object();
    quietly([&] { settings = load_settings(); });
    _init_ing = true;
    {
        _quality = quality_from_settings(settings);
        (_quality == QStringLiteral("720") ? rb_720 : rb_1080)->setChecked(true);
        if (const std::optional<long long> f = fps_from_settings(settings)) {
            cb_fps->setCurrentIndex(*f >= 60 ? 1 : 0);
            normalize::set_fps(cb_fps->currentData().toInt());
        }
    }
    _init_ing = false;

    // 9. The quality row ends with a stretch; the hint goes to the next row.
    qrow->addStretch(1);
    auto* hint = new QLabel(QStringLiteral("上面这些就是所有素材的统一标准（不管从卡片来还是手动拖进来）"), col);
    hint->setStyleSheet(QStringLiteral("font-size: 10px; color: #8a8678;"));
    hint->setWordWrap(true);
    hint->setToolTip(QStringLiteral("上面这几项就是所有素材的统一标准：自己拖进来的、从卡片轨道跳进来的，\n"
                                    "全都按这一套转，卡片的「合格」也按这一套判。\n"
                                    "所以切换画质/帧率/清晰度之后，卡片上的数字会跟着变（要重扫一次才刷新）。"));
    cl->addLayout(qrow);

    // 10. Frame rate and bitrate.
    auto* frow = new QHBoxLayout();
    frow->setSpacing(8);
    frow->addWidget(lf);
    frow->addWidget(cb_fps);
    frow->addSpacing(10);
    auto* lb = new QLabel(QStringLiteral("码率"), col);
    lb->setStyleSheet(small_label);
    frow->addWidget(lb);
    auto* br = new StyleCombo(col);
    cb_br = named(static_cast<QComboBox*>(br), "cb_br");
    for (int kbps : normalize::BITRATE_TIERS)
        cb_br->addItem(QStringLiteral("%1 %2").arg(TIER_NAMES.value(kbps)).arg(kbps), kbps);
    quietly([&] { style_combo(cb_br, 26, 12); });
    cb_br->setFixedWidth(136);
    cb_br->setToolTip(QStringLiteral(
        "规整出来的素材用多大码率（恒定码率）—— 只改清晰度，不改尺寸：\n  标清 3500 —— 省空间，眼睛基本看不出压缩\n"
        "  高清 5000 —— 默认，细节更稳\n  超清 9000 —— 纹理、颗粒多的画面才看得出差别\n"
        "  极清 12000 —— 给「剪映导 12000 出来」那批人用\n\n换档不会把库里已有的老素材判成不合格（合格区间是 "
        "1200~15000）。\n但已达标的文件也不会自动重转 —— 要让它们按新档重做，\n先取消勾选「只转不达标的」，再点开始。"));
    {
        long long kbps = 5000;
        quietly([&] { kbps = bitrate_from_settings(settings); });
        int idx = cb_br->findData(int(kbps));
        if (idx < 0)
            idx = cb_br->findData(5000);
        cb_br->setCurrentIndex(idx);
        normalize::set_bitrate(cb_br->currentData().toInt());
    }
    connect(cb_br, &QComboBox::currentIndexChanged, this, [this](int i) {
        run_guarded(QStringLiteral("_on_bitrate_changed"), [&] { _on_bitrate_changed(i); });
    });
    frow->addWidget(cb_br);
    frow->addSpacing(12);
    frow->addWidget(hint, 1);
    cl->addLayout(frow);

    // 11. Folder area: the empty page or the grid of rows.
    _empty_page = named(new QWidget(col), "_empty_page");
    auto* ev = new QVBoxLayout(_empty_page);
    ev->setContentsMargins(0, 0, 0, 0);
    _empty_tip = named(new QLabel(QStringLiteral("把文件夹拖到这里\n或点上方「＋ 添加文件夹」"), _empty_page), "_empty_tip");
    _empty_tip->setAlignment(Qt::AlignCenter);
    _empty_tip->setStyleSheet(QStringLiteral("color: ") + _c(QStringLiteral("text_dim"), QStringLiteral("#999")) +
                              QStringLiteral("; font-size: 13px;"));
    ev->addStretch(1);
    ev->addWidget(_empty_tip);
    ev->addStretch(1);
    _grid_host = named(new QWidget(), "_grid_host");
    _grid_host->setStyleSheet(_row_sheet());
    _grid = new QGridLayout(_grid_host);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setSpacing(6);
    _grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* sa = new QScrollArea(col);
    sa->setWidgetResizable(true);
    sa->setFrameShape(QFrame::NoFrame);
    sa->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sa->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                     "QScrollArea > QWidget > QWidget { background: transparent; }"));
    sa->setWidget(_grid_host);
    _stack = named(new QStackedWidget(col), "_stack");
    _stack->addWidget(_empty_page);
    _stack->addWidget(sa);
    _stack->setCurrentIndex(0);
    cl->addWidget(_stack, 1);

    // 12. The application's quit stops the page's threads.
    quietly([&] {
        if (QCoreApplication* app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, guarded_slot("_shutdown", [this] { _shutdown(); }));
    });

    // 13. In-place warning.
    auto* warn = new QLabel(QStringLiteral("⚠️ 原地覆盖：转成新文件并校验通过后，才替换原文件；转换或校验失败时原片不动。"
                                           "仍建议重要素材自行备份。"),
                            col);
    warn->setWordWrap(true);
    warn->setStyleSheet(QStringLiteral("font-size: 11px; color: #A35A0B; background: ") +
                        _c(QStringLiteral("card_bg"), QStringLiteral("#ffffff")) +
                        QStringLiteral("; border-radius: 4px; padding: 8px;"));
    cl->addWidget(warn);

    // 14. Batch progress.
    pbar = named(new QProgressBar(col), "pbar");
    pbar->setRange(0, 100);
    pbar->setValue(0);
    pbar->setTextVisible(true);
    pbar->setFixedHeight(20);
    pbar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 4px; background: %2; "
                                       "text-align: center; font-size: 11px; color: %3; }"
                                       "QProgressBar::chunk { background: %4; border-radius: 3px; }")
                            .arg(_c(QStringLiteral("card_border"), QStringLiteral("#ddd")),
                                 _c(QStringLiteral("progress_bg"), QStringLiteral("#f0efe9")),
                                 _c(QStringLiteral("progress_text"), QStringLiteral("#3a3a3a")),
                                 _c(QStringLiteral("green"), QStringLiteral("#2f8f5b"))));
    cl->addWidget(pbar);

    // 15. Status line: plain text, it shows folder names and reasons.
    lbl_status = named(new QLabel(QStringLiteral("就绪"), col), "lbl_status");
    lbl_status->setTextFormat(Qt::PlainText);
    // A summary with all its parts wraps instead of widening the column.
    lbl_status->setWordWrap(true);
    lbl_status->setStyleSheet(QStringLiteral("font-size: 11px; color: ") + mid + QStringLiteral(";"));
    cl->addWidget(lbl_status);

    // 16. Run buttons.
    auto* arow = new QHBoxLayout();
    arow->setSpacing(8);
    btn_run = named(new QPushButton(QStringLiteral("开始规整"), col), "btn_run");
    btn_run->setCursor(Qt::PointingHandCursor);
    btn_run->setStyleSheet(QStringLiteral("QPushButton { background: #C97A2B; color: white; border: none; border-radius: 4px; "
                                          "padding: 7px 18px; font-weight: 500; }"
                                          "QPushButton:hover { background: #B06A22; }"
                                          "QPushButton:pressed { background: #9C5D1D; }"
                                          "QPushButton:disabled { background: ") +
                           _c(QStringLiteral("card_border"), QStringLiteral("#dddddd")) + QStringLiteral("; color: ") +
                           _c(QStringLiteral("text_dim"), QStringLiteral("#999")) + QStringLiteral("; }"));
    btn_stop = named(new QPushButton(QStringLiteral("停止"), col), "btn_stop");
    // Red while it can stop a batch, grey when it cannot (as the rotation areas' own).
    btn_stop->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: #A32D2D; border: 1px solid #A32D2D; "
                                           "border-radius: 4px; padding: 7px 18px; }"
                                           "QPushButton:hover { background: #FBEDED; }"
                                           "QPushButton:disabled { color: #bbbbbb; border-color: #dddddd; }"));
    btn_stop->setEnabled(false);
    connect(btn_run, &QPushButton::clicked, this, guarded_slot("_start", [this] { _start(); }));
    connect(btn_stop, &QPushButton::clicked, this, guarded_slot("_stop", [this] { _stop(); }));
    arow->addWidget(btn_run);
    arow->addWidget(btn_stop);
    arow->addStretch(1);
    cl->addLayout(arow);

    // 17. Column and rotation panel share the width 6 to 4.
    root->addWidget(col, 6);
    _rot_box = _build_rotate();
    root->addWidget(_rot_box, 4);

    // 18.
    _refresh_sub();
}

}  // namespace ovx::asset_normalize
