#pragma once
// A row of widgets that becomes a column when it lacks the room: side by side
// (shrunk down to their minimum widths, extra room to those with a stretch)
// while their minimum widths fit, else one under the other, each as wide as
// the row or its own size hint. Its minimum width is that of its widest item,
// so a long row never makes its window scroll across.

#include <QLayout>
#include <QList>

namespace ovx {

class WrapRow : public QLayout {
public:
    explicit WrapRow(QWidget* parent = nullptr, int spacing = 6);
    ~WrapRow() override;

    // `stretch` > 0: the item takes a share of the spare room in a row and the
    // whole width in a column.
    void addWidget(QWidget* w, int stretch = 0);
    // Whether the items stand one under the other at the present width.
    bool stacked() const { return stacked_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        int stretch;
    };
    // Lays the items out in `r` (when `apply`); returns the height used.
    int arrange(const QRect& r, bool apply) const;

    QList<Entry> items_;
    mutable bool stacked_ = false;
};

}  // namespace ovx
