#pragma once
// A row of three parts, a head, a middle and a tail: on one line, in that
// order, while the head and the middle keep `keep` pixels above their
// minimum widths (or all they wish, when that is less); else the head and the
// tail share the first line and the middle stands on a line of its own below.
// On one line the parts get what they wish while there is room, and the part
// that grows takes what is left: the head, or the middle. On two lines the
// head takes the first line beside the tail; a growing middle takes the whole
// second line, else it stands at its own width from the left. An empty middle
// (all of it hidden) keeps the row on one line. The row's minimum width is
// that of its wider line, so a row with many parts never makes its window
// scroll across, and a text in it is cut only when even two lines lack room.

#include <QLayout>

class QBoxLayout;

namespace ovx {

class SplitRow : public QLayout {
public:
    enum class Grow { Head, Middle };
    // Takes the three layouts over.
    SplitRow(QBoxLayout* head, QBoxLayout* middle, QBoxLayout* tail, int keep, Grow grow = Grow::Head,
             QWidget* parent = nullptr);
    ~SplitRow() override;

    // Whether the middle stands on a line of its own at the present width.
    bool split() const { return split_; }

    // Items added to the row itself go to the end of the tail.
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the parts out in `r` (when `apply`); returns the height used.
    int arrange(const QRect& r, bool apply) const;
    int gap() const;
    // Where the index-th part still held stands in parts_ (-1: none).
    int part_at(int index) const;
    struct Wish {
        int min = 0, need = 0, hint = 0;
    };
    // A part's minimum, what it needs on one line and what it wishes.
    Wish wish_of(QLayoutItem* it) const;

    QBoxLayout* parts_[3];  // head, middle, tail; a taken one is null
    int keep_;
    Grow grow_;
    mutable bool split_ = false;
};

}  // namespace ovx
