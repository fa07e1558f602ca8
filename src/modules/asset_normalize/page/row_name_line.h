#pragma once
// The name line of a folder row: the folder's name in bold, the card's label
// and the target in small type beside it, painted on one line. A line longer
// than its row elides the name in the middle (then the label at its end); the
// whole path is the tool tip, so the row's buttons always stay in reach. Its
// size takes no text layout: a page of hundreds of rows comes back at once.

#include "modules/asset_normalize/page_rules.h"

#include <QColor>
#include <QWidget>

namespace ovx::asset_normalize {

class RowNameLine : public QWidget {
public:
    RowNameLine(const QColor& name_color, QWidget* parent = nullptr);

    void set_parts(const RowNameParts& parts);
    const RowNameParts& parts() const { return parts_; }
    // The line as rich text (row_name_html), for whoever reads rows.
    QString text() const { return row_name_html(parts_); }
    // What each part shows at the present width ("" for a part left out).
    RowNameParts shown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    struct Fit {
        QString name, label, target;
    };
    Fit fit(int width) const;
    void measure() const;
    int full_width() const;

    RowNameParts parts_;
    QColor name_color_;
    // Widths of the whole parts in their fonts, worked out once per text and font.
    mutable bool measured_ = false;
    mutable int name_w_ = 0, label_w_ = 0, target_w_ = 0, gap_ = 0, height_ = 0;
};

}  // namespace ovx::asset_normalize
