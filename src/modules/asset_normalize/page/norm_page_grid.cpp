// The row grid: as many columns as the area's width takes, the rows in three
// sections (left from last time, added by hand, from cards) each under its
// heading, rebuilt whole at every add, removal, clear and resize.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/threads.h"
#include "common/values.h"

#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>

namespace ovx::asset_normalize {

int AssetNormalizePage::_cols() const
{
    try {
        // Rows differ only in their name lines: the rest of a row (margins,
        // buttons) is measured on one row, not worked out again for hundreds.
        int widest_name = -1;
        const FolderRow* any = nullptr;
        for (const FolderRow& r : _rows)
            if (r.row && r.name) {
                widest_name = std::max(widest_name, r.name->sizeHint().width());
                any = &r;
            }
        if (!any)
            return grid_columns(_grid_host ? _grid_host->width() : 0, width(), 0);
        if (_row_overhead < 0)
            _row_overhead = any->row->sizeHint().width() - any->name->sizeHint().width();
        return grid_columns(_grid_host ? _grid_host->width() : 0, width(), widest_name + _row_overhead);
    } catch (...) {
        return 2;
    }
}

QLabel* AssetNormalizePage::_sec_label(const char* kind)
{
    const QString k = QString::fromLatin1(kind);
    QLabel* l = _sec_lbls.value(k);
    if (!l) {
        l = new QLabel();
        l->setObjectName(QStringLiteral("sec_") + k);
        l->setTextFormat(Qt::PlainText);
        l->setStyleSheet(QStringLiteral("font-size: 11px; color: #8a8678; font-weight: 600; padding: 4px 4px 2px 4px;"));
        _sec_lbls.insert(k, l);
    }
    return l;
}

void AssetNormalizePage::_reflow()
{
    if (_bulk || !_grid)
        return;
    quietly([&] {
        // Out of the layout, alive: rows and headings stay on the host.
        while (QLayoutItem* it = _grid->takeAt(0))
            delete it;
        if (_rows.empty()) {
            _stack->setCurrentIndex(0);
            if (_empty_tip)
                _empty_tip->show();
            for (Section s : SECTIONS) {
                QLabel* h = _sec_label(section_key(s));
                h->hide();
                h->setParent(nullptr);
            }
            return;
        }
        _stack->setCurrentIndex(1);
        const int n = _cols();
        std::vector<const FolderRow*> parts[3];
        for (const FolderRow& r : _rows) {
            const std::string key = u8(r.path);
            const bool has_target = _row_target.contains(key) && !is_empty(_row_target[key]);
            parts[int(section_of(is_restored(r.path), has_target))].push_back(&r);
        }
        int at = 0;
        for (Section s : SECTIONS) {
            const auto& list = parts[int(s)];
            QLabel* h = _sec_label(section_key(s));
            if (list.empty()) {
                quietly([&] {
                    h->hide();
                    h->setParent(nullptr);
                });
                continue;
            }
            h->setText(section_heading(s, int(list.size())));
            h->setStyleSheet(section_style(s));
            if (h->parent() != _grid_host)
                h->setParent(_grid_host);
            _grid->addWidget(h, at, 0, 1, n);
            h->show();
            ++at;
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i]->row)
                    _grid->addWidget(list[i]->row, at + int(i) / n, int(i) % n);
            at += (int(list.size()) + n - 1) / n;
        }
    });
}

void AssetNormalizePage::_reflow_soon()
{
    if (_reflow_due)
        return;
    _reflow_due = true;
    QTimer::singleShot(0, this, [this] {
        _reflow_due = false;
        _reflow();
    });
}

void AssetNormalizePage::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    quietly([&] { _reflow(); });
}

}  // namespace ovx::asset_normalize
