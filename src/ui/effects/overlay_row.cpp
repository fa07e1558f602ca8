/*
 * Keeps one overlay source as a path and a type beside its controls, and turns them into a spec
 * when asked. The constructor fills the controls from a stored spec, and the two menu actions
 * replace the path and settle the type. Edits end in _refresh(), which has the host save; the host
 * in turn reads the row through collect(). Path, type and controls must therefore agree before
 * anything emits a change signal.
 */
#include "ui/effects/overlay_row.h"

#include "common/values.h"
#include "common/threads.h"
#include "engine/dedup_engine/variation/overlay_media.h"
#include "engine/dedup_engine/variation/overlays.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "ui/common/theme.h"
#include "ui/effects/file_dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <cmath>

namespace ovx {

namespace {

QString text_of(const Json& v)
{
    return v.is_string() ? qs(v.get<std::string>()) : QString();
}

// The last path component after trailing separators are dropped ("" → p).
QString display_name(const QString& p)
{
    QString s = p;
    while (s.endsWith(QLatin1Char('/')) || s.endsWith(QLatin1Char('\\')))
        s.chop(1);
    // Without a "/" lastIndexOf() gives -1, so mid(0) keeps the whole text. "/a/stickers/" gives
    // "stickers"; "/" leaves nothing and is shown as it is.
    const QString name = s.mid(s.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? p : name;
}

// The folder part of a path as the path functions of this platform give it:
// everything before the last "/", trailing "/" dropped unless only "/" is left.
QString folder_part(const QString& path)
{
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    if (i < 0)
        return QString();
    QString head = path.left(i + 1);
    // The counts are equal only when the head is all slashes, so "/x.png" keeps "/" while
    // "/a/x.png" goes from "/a/" to "/a".
    if (head.count(QLatin1Char('/')) != head.size())
        while (head.endsWith(QLatin1Char('/')))
            head.chop(1);
    return head;
}

// Items of the folder `p` used at least once today.
int used_today(const QString& p)
{
    int used = 0;
    quietly([&] {
        const Json m = mix::load_ov_used();
        for (auto it = m.begin(); it != m.end(); ++it) {
            // Record keys are item paths, matched to the folder by exact text: "/a/x.png" counts
            // for "/a", "/a/sub/x.png" does not.
            if (!it.value().is_object() || folder_part(qs(it.key())) != p)
                continue;
            const Json& n = member(it.value(), "n");
            // Counts items and not uses: an item with n = 3 adds one. An unreadable n counts as 0.
            const long long v = json_truthy(n) ? int_of(n).value_or(0) : 0;
            if (v > 0)
                ++used;
        }
    });
    return used;
}

bool folder_has_cube(const QString& dir)
{
    if (!QFileInfo(dir).isDir())
        return false;
    const QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Only the name is tested, in any letter case, and one match is enough; the order of the
    // listing does not matter.
    for (const QString& n : names)
        if (n.toLower().endsWith(QLatin1String(".cube")))
            return true;
    return false;
}

// Pairs of shown label and stored value. "auto" must stay first, because the constructor falls
// back to index 0.
const char* const KEY_ITEMS[][2] = {
    {"自动", "auto"}, {"不抠", "none"}, {"黑底", "black"}, {"白底", "white"}, {"绿幕", "green"},
};

}  // namespace

OverlayRow::OverlayRow(OverlayRowHost* panel, const Json& data, QWidget* parent) : QWidget(parent), _panel(panel)
{
    const Json d = data.is_object() && !data.empty() ? data : Json::object();
    const Json& type = member(d, "type");
    _type = type.is_string() ? qs(type.get<std::string>()) : QStringLiteral("auto");

    Ui& u = ui_;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    u.lay = new QHBoxLayout(this);
    u.lay->setContentsMargins(0, 0, 0, 0);
    u.lay->setSpacing(4);

    u.ck_en = new QCheckBox;
    // The stored value is set before the signal is connected, here and for the controls below. The
    // other way round, building a row would save it half built.
    u.ck_en->setChecked(json_truthy(member(d, "enable")));
    connect(u.ck_en, &QCheckBox::toggled, this, [this] { _refresh(); });
    u.lay->addWidget(u.ck_en);

    _dir = text_of(member(d, "dir"));
    u.lbl_dir = new QLabel;
    u.lbl_dir->setMinimumWidth(56);
    u.lbl_dir->setStyleSheet(QStringLiteral("color: ") + th("text_mid") + QStringLiteral("; font-size: 12px;"));
    u.lay->addWidget(u.lbl_dir, 1);

    u.btn_pick = new QPushButton(QStringLiteral("选素材"));
    u.btn_pick->setFixedWidth(64);
    u.btn_pick->setToolTip(QStringLiteral("选目录：里面多张轮着用\n选单张图片：每片都贴这一张"));
    u.pick_menu = new QMenu(u.btn_pick);
    u.act_dir = u.pick_menu->addAction(QStringLiteral("选目录…"));
    u.act_file = u.pick_menu->addAction(QStringLiteral("选单张图片…"));
    connect(u.act_dir, &QAction::triggered, this,
            [this] { run_guarded(QStringLiteral("overlay _pick"), [this] { _pick(); }); });
    connect(u.act_file, &QAction::triggered, this,
            [this] { run_guarded(QStringLiteral("overlay _pick_file"), [this] { _pick_file(); }); });
    u.btn_pick->setMenu(u.pick_menu);
    u.lay->addWidget(u.btn_pick);

    const QString small = QStringLiteral("color: #6b675c; font-size: 10px; background: transparent; border: none;");
    u.lbl_alpha = new QLabel(QStringLiteral("透"));
    u.lbl_alpha->setStyleSheet(small);
    u.lay->addWidget(u.lbl_alpha);
    u.sp_alpha = new SafeDoubleSpinBox;
    u.sp_alpha->setRange(0.01, 1.0);
    u.sp_alpha->setDecimals(2);
    u.sp_alpha->setSingleStep(0.05);
    // A stored opacity that is not a number reads as the default instead of
    // failing the row (which would drop every later source at the next save).
    const std::optional<double> alpha = float_of(member(d, "alpha_min"));
    // The box then limits and rounds the value: a stored 0 becomes 0.01, and 0.256 becomes 0.26.
    u.sp_alpha->setValue(alpha && std::isfinite(*alpha) ? *alpha : 0.9);
    u.sp_alpha->setFixedWidth(52);
    connect(u.sp_alpha, &QDoubleSpinBox::valueChanged, this, [this] { _refresh(); });
    u.lay->addWidget(u.sp_alpha);

    u.lbl_use = new QLabel(QStringLiteral("次"));
    u.lbl_use->setStyleSheet(small);
    u.lay->addWidget(u.lbl_use);
    u.sp_use = new SafeSpinBox;
    u.sp_use->setRange(0, 99);
    const Json& use = member(d, "use");
    const long long use_v = json_truthy(use) ? int_of(use).value_or(0) : 0;
    // Clamped while still a long long, since a huge count could change its value in the cast to
    // int. 5000000000 becomes 100 and the box makes it 99; -7 becomes -1 and then 0.
    u.sp_use->setValue(int(std::clamp<long long>(use_v, -1, 100)));
    u.sp_use->setFixedWidth(46);
    u.sp_use->setToolTip(QStringLiteral("每张用几次：0 = 不限（默认）；1 = 一张只用一次"));
    connect(u.sp_use, &QSpinBox::valueChanged, this, [this] {
        run_guarded(QStringLiteral("overlay use limit"), [this] {
            // The label comes along because it shows today's used count only while the limit is
            // above 0.
            _refresh_dir_label();
            _refresh();
        });
    });
    u.lay->addWidget(u.sp_use);

    u.cb_key = new SafeComboBox;
    for (const auto& item : KEY_ITEMS)
        u.cb_key->addItem(QString::fromUtf8(item[0]), QString::fromUtf8(item[1]));
    const Json& km = member(d, "key_mode");
    const QString key_mode = km.is_null() ? QStringLiteral("auto") : text_of(km);
    const int idx = u.cb_key->findData(key_mode);
    // An unknown or non-text mode is not found (-1) and lands on "auto", which the next save then
    // stores.
    u.cb_key->setCurrentIndex(idx >= 0 ? idx : 0);
    u.cb_key->setFixedWidth(56);
    connect(u.cb_key, &QComboBox::currentIndexChanged, this, [this] { _refresh(); });
    u.lay->addWidget(u.cb_key);

    u.btn_del = new QPushButton(QStringLiteral("✕"));
    u.btn_del->setFixedWidth(26);
    connect(u.btn_del, &QPushButton::clicked, this, [this] {
        run_guarded(QStringLiteral("overlay _del_row"), [this] {
            // The host destroys the row in this call, so nothing here touches the row afterwards.
            if (_panel)
                _panel->_del_row(this);
        });
    });
    u.lay->addWidget(u.btn_del);

    // Comes last because it needs the label and the use box; a failed lookup does not stop the row
    // from being built.
    quietly([this] { _refresh_dir_label(); });
}

Json OverlayRow::collect() const
{
    // Null makes overlay_specs() leave the row out, so its other settings are not stored until a
    // source is picked.
    if (_dir.isEmpty())
        return nullptr;
    Json spec = Json::object();
    spec["type"] = u8(_type);
    spec["dir"] = u8(_dir);
    spec["use"] = ui_.sp_use->value();
    spec["enable"] = ui_.ck_en->isChecked();
    // One box feeds both keys; the constructor reads back alpha_min only.
    spec["alpha_min"] = ui_.sp_alpha->value();
    spec["alpha_max"] = ui_.sp_alpha->value();
    spec["key_mode"] = u8(ui_.cb_key->currentData().toString());
    spec["minvert"] = false;
    return spec;
}

void OverlayRow::_refresh_dir_label()
{
    const QString p = _dir;
    if (p.isEmpty()) {
        ui_.lbl_dir->setText(QStringLiteral("未选素材"));
        ui_.lbl_dir->setToolTip(QString());
        quietly([this] { ui_.sp_use->setEnabled(true); });
        return;
    }
    const QString name = display_name(p);
    const bool is_file = QFileInfo(p).isFile();
    bool single = is_file;
    int count = 0;
    // The outer values change only after both lookups succeed. If either throws, a folder is shown
    // with 0 items and keeps its use limit.
    quietly([&] {
        const bool seq = !is_file && dedup::_detect_seq(p).has_value();
        const int n = dedup::count_ov_items(p);
        single = is_file || seq;
        count = n;
    });
    QString text;
    if (is_file) {
        text = QStringLiteral("单张 · %1").arg(name);
    } else if (single) {
        text = QStringLiteral("%1  (序列帧)").arg(name);
    } else {
        text = QStringLiteral("%1  (%2 个").arg(name).arg(count);
        // The use records are loaded only when a limit is set, as without one the count is not
        // shown.
        if (ui_.sp_use->value() > 0)
            text += QStringLiteral(" · 已用 %1").arg(used_today(p));
        text += QLatin1Char(')');
    }
    ui_.lbl_dir->setText(text);
    ui_.lbl_dir->setToolTip(p);
    // Disabling keeps the number in the box, and collect() still stores it.
    quietly([this, single] { ui_.sp_use->setEnabled(!single); });
}

void OverlayRow::_refresh()
{
    quietly([this] {
        if (_panel)
            _panel->_save_ov_now();
    });
}

void OverlayRow::_pick()
{
    const QString start = _panel ? _panel->_last_ov_dir : QString();
    const QString d = ask_existing_dir(
        this, QStringLiteral("选择叠加素材目录（图片/GIF/WebM/PNG序列/.cube调色都行，自动识别）"), start);
    // Cancelling leaves the source, type and remembered folder as they were.
    if (d.isEmpty())
        return;
    if (_panel)
        _panel->_last_ov_dir = d;
    _dir = d;
    bool cubes = false;
    quietly([&] { cubes = folder_has_cube(d); });
    if (cubes) {
        _type = QStringLiteral("lut");
        // A changed value emits valueChanged and saves at once, so _dir and _type are set before
        // it.
        ui_.sp_alpha->setValue(0.25);
    } else if (_type == QLatin1String("lut")) {
        // Leaving "lut" in place would carry the colour-table type over to a folder without
        // tables. Other types stay, and so does the opacity.
        _type = QStringLiteral("auto");
    }
    if (!ui_.ck_en->isChecked())
        ui_.ck_en->setChecked(true);
    _refresh_dir_label();
    // Saves explicitly, because a row already switched on, with its opacity unchanged, has emitted
    // no signal so far.
    _refresh();
}

void OverlayRow::_pick_file()
{
    const QString start = _panel ? _panel->_last_ov_dir : QString();
    const QString f = ask_open_file(this, QStringLiteral("选择叠加图片（每片都贴这一张）"), start,
                                    QStringLiteral("图片/动图 (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.apng *.webm "
                                                   "*.mov *.mp4)"));
    if (f.isEmpty())
        return;
    _dir = f;
    // One file is never a folder of tables, so the type is reset, and before setChecked() below
    // can trigger a save.
    _type = QStringLiteral("auto");
    quietly([&] {
        if (_panel)
            _panel->_last_ov_dir = folder_part(f);
    });
    if (!ui_.ck_en->isChecked())
        ui_.ck_en->setChecked(true);
    _refresh_dir_label();
    _refresh();
}

}  // namespace ovx
