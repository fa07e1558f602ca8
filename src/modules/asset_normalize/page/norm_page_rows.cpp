// Folder rows: adding a folder (or giving a listed one a card's label and
// target), the name line, removing one row or the rows of a set of folders,
// and the rows as the diagnostics package reads them.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/threads.h"
#include "common/values.h"
#include "platform/shell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantMap>

namespace ovx::asset_normalize {

QString AssetNormalizePage::plain_tip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}

namespace {

Json target_of_text(const QString& text)
{
    if (text.trimmed().isEmpty())
        return nullptr;
    const std::optional<Json> t = json_parse(text.toUtf8());
    return t && t->is_object() && !t->empty() ? *t : Json(nullptr);
}

}  // namespace

bool AssetNormalizePage::is_restored(const QString& path) const
{
    return _restored.contains(page_path_key(path));
}

bool AssetNormalizePage::_add_path(const QString& path, const QString& label, const QString& target)
{
    return add_path(path, label, target_of_text(target), true);
}

QString AssetNormalizePage::_row_name_html(const QString& nm, const QString& label, const Json& target) const
{
    return row_name_html(nm, label, target);
}

QString AssetNormalizePage::_row_sheet() const
{
    return QStringLiteral("QFrame#norm_row { background: %1; border: 1px solid %2; border-radius: 5px; }\n"
                          "QFrame#norm_row QWidget { background: transparent; }\n"
                          "#row_name { font-size: 12px; font-weight: 500; color: %3; border: none; }\n"
                          "QPushButton#btn_one { border: none; background: transparent; color: #2E7D32; font-size: 12px; }\n"
                          "QPushButton#btn_open { border: none; background: transparent; font-size: 13px; }\n"
                          "QPushButton#btn_del { border: none; background: transparent; color: %4; font-size: 12px; }")
        .arg(_c(QStringLiteral("card_bg"), QStringLiteral("#ffffff")),
             _c(QStringLiteral("card_border"), QStringLiteral("#dddddd")),
             _c(QStringLiteral("text_main"), QStringLiteral("#1a1a1a")), _c(QStringLiteral("text_dim"), QStringLiteral("#999")));
}

QFrame* AssetNormalizePage::_make_row(const QString& path, const QString& label, const Json& target, bool scan,
                                      QLabel** stat_out, RowNameLine** name_out)
{
    // Made on the grid host: a row made apart and moved there afterwards has
    // its style sheets worked out twice.
    auto* row = new QFrame(_grid_host);
    row->setFixedHeight(56);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The looks of the row, its name line and its buttons are one style sheet
    // on the grid host (_row_sheet), whose frame rule names the row: a bare
    // "QFrame" rule on the row would also reach its labels.
    row->setObjectName(QStringLiteral("norm_row"));
    if (!label.isEmpty())
        row->setToolTip(plain_tip(row_source_tip(path, label)));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 7, 8, 7);
    h->setSpacing(8);

    auto* textw = new QWidget(row);
    auto* v = new QVBoxLayout(textw);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    auto* name = new RowNameLine(QColor(_c(QStringLiteral("text_main"), QStringLiteral("#1a1a1a"))), textw);
    name->setObjectName(QStringLiteral("row_name"));
    QFont nf = name->font();
    nf.setPixelSize(12);
    nf.setWeight(QFont::Medium);
    name->setFont(nf);
    name->set_parts(row_name_parts(display_name(path), label, target));
    // The whole folder, as a long name shows only its ends.
    name->setToolTip(plain_tip(label.isEmpty() ? path : row_source_tip(path, label)));
    auto* stat = new QLabel(scan ? QStringLiteral("扫描中…") : QStringLiteral("未检查"), textw);
    stat->setTextFormat(Qt::PlainText);
    // A long status never widens the row past its buttons.
    stat->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stat->setStyleSheet(status_style(_c(QStringLiteral("text_dim"), QStringLiteral("#999"))));
    v->addWidget(name);
    v->addWidget(stat);
    h->addWidget(textw, 1);

    auto* btn_one = new QPushButton(QStringLiteral("▶"), row);
    btn_one->setObjectName(QStringLiteral("btn_one"));
    btn_one->setFixedWidth(26);
    btn_one->setToolTip(QStringLiteral("只规整这一个文件夹"));
    auto* btn_open = new QPushButton(QStringLiteral("📁"), row);
    btn_open->setObjectName(QStringLiteral("btn_open"));
    btn_open->setFixedWidth(30);
    btn_open->setToolTip(QStringLiteral("打开这个文件夹"));
    auto* btn_del = new QPushButton(QStringLiteral("✕"), row);
    btn_del->setObjectName(QStringLiteral("btn_del"));
    btn_del->setFixedWidth(26);
    btn_del->setToolTip(QStringLiteral("从列表移除（不会删文件）"));
    h->addWidget(btn_one);
    h->addWidget(btn_open);
    h->addWidget(btn_del);

    connect(btn_one, &QPushButton::clicked, this,
            guarded_slot("row._start", [this, path] { _start(QStringList{path}); }));
    connect(btn_open, &QPushButton::clicked, this, guarded_slot("row.open", [path] {
                quietly([&] {
                    if (seams.open_folder)
                        seams.open_folder(path);
                    else
                        platform::open_with_default(path);
                });
            }));
    QPointer<QFrame> rp(row);
    connect(btn_del, &QPushButton::clicked, this, guarded_slot("row._remove_row", [this, rp] {
                if (rp)
                    _remove_row(rp);
            }));
    *stat_out = stat;
    *name_out = name;
    return row;
}

bool AssetNormalizePage::add_path(const QString& path_in, const QString& label, const Json& target, bool scan)
{
    const QString path = page_path_key(path_in);
    const std::string key = u8(path);
    // A row is its real folder: one reached through a link, or through a
    // linked folder above it, is the row already listed. Each row keeps that
    // form from when it was made: a plain comparison, as a page of hundreds
    // of rows compares each new one with every other.
    const QString real = row_identity(path);
    for (FolderRow& r : _rows) {
        if (r.real != real && r.path != path)
            continue;
        // A listed folder: a card's label and target replace the row's.
        const std::string rkey = u8(r.path);
        if (!is_empty(target))
            _row_target[rkey] = target;
        if (!label.isEmpty())
            _row_label[rkey] = u8(label);
        if (!is_empty(target) || !label.isEmpty()) {
            quietly([&] {
                // The name line shows the stored label, also when only a target came.
                const QString stored = _row_label.contains(rkey) ? qs(_row_label[rkey].get<std::string>()) : QString();
                const Json& tgt = _row_target.contains(rkey) ? _row_target[rkey] : Json();
                if (r.name)
                    r.name->set_parts(row_name_parts(display_name(r.path), stored, tgt));
                if (!label.isEmpty())
                    for (QWidget* w : {static_cast<QWidget*>(r.row.data()), static_cast<QWidget*>(r.name.data())})
                        if (w)
                            w->setToolTip(plain_tip(row_source_tip(r.path, label)));
            });
        }
        _reflow();
        return false;
    }

    if (!is_empty(target))
        _row_target[key] = target;
    if (!label.isEmpty())
        _row_label[key] = u8(label);
    if (_empty_tip && _empty_tip->isVisible())
        _empty_tip->hide();
    QLabel* stat = nullptr;
    RowNameLine* name = nullptr;
    QFrame* row = _make_row(path, label, target, scan, &stat, &name);
    _rows.push_back(FolderRow{path, row, stat, name, real});
    if (scan)
        _restored.remove(path);
    else
        _restored.insert(path);
    _reflow();
    if (scan)
        _scan(path);
    _save_state();
    return true;
}

void AssetNormalizePage::_add_folder()
{
    const QString d = _pick_dir(QStringLiteral("选择素材文件夹"), QString());
    if (!d.isEmpty())
        add_path(d);
}

void AssetNormalizePage::_remove_row(QWidget* row, bool save)
{
    QStringList gone;
    std::vector<FolderRow> keep;
    for (FolderRow& r : _rows) {
        if (r.row == row)
            gone << r.path;
        else
            keep.push_back(std::move(r));
    }
    _rows = std::move(keep);
    for (const QString& p : gone) {
        quietly([&] { _row_target.erase(u8(p)); });
        quietly([&] { _row_label.erase(u8(p)); });
        // A folder added again later is the operator's own, not one left from last time.
        _restored.remove(page_path_key(p));
    }
    if (row) {
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
    }
    _reflow();
    if (save)
        quietly([&] { _save_state(); });
}

int AssetNormalizePage::drop_paths(const QStringList& paths)
{
    Json a = Json::array();
    for (const QString& p : paths)
        a.push_back(u8(p));
    return drop_paths(a);
}

int AssetNormalizePage::drop_paths(const Json& paths)
{
    try {
        QSet<QString> want;
        if (paths.is_array())
            for (const Json& p : paths) {
                if (!p.is_string())
                    continue;
                const QString t = qs(p.get<std::string>());
                if (!t.trimmed().isEmpty()) {
                    want.insert(page_path_key(t));
                    want.insert(row_identity(t));
                }
            }
        if (want.isEmpty())
            return 0;
        QList<QPointer<QFrame>> rows;
        for (const FolderRow& r : _rows)
            if (want.contains(page_path_key(r.path)) || want.contains(r.real))
                rows << r.row;
        for (const QPointer<QFrame>& w : rows)
            _remove_row(w, false);
        if (!rows.isEmpty())
            _save_state();
        return int(rows.size());
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<NormRowFacts> AssetNormalizePage::diag_rows() const
{
    std::vector<NormRowFacts> out;
    for (const FolderRow& r : _rows) {
        NormRowFacts f;
        f.path = r.path;
        f.complete = bool(r.row) && bool(r.stat) && bool(r.name);
        const std::string key = u8(r.path);
        if (_row_target.contains(key) && !is_empty(_row_target[key]))
            f.target = _row_target[key];
        if (r.stat)
            f.status = r.stat->text();
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace ovx::asset_normalize
