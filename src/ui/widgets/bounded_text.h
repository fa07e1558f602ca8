#pragma once
// Text from outside (a service's refusal or notes, a failure's detail) in a
// box or dialog: it grows with its words up to a bound, then scrolls, so that
// whatever a server sends, the buttons below it stay on the screen.

#include <QScrollArea>
#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

namespace ovx {

// Holds `label` (word-wrapped, plain text) in a frameless scrolling area as
// high as the label's words at the area's width, at most `max_height`; what
// is more scrolls (a word wider than the area, sideways).
class BoundedText : public QScrollArea {
    Q_OBJECT
public:
    BoundedText(QLabel* label, int max_height, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    int max_height() const { return max_h_; }
    void set_max_height(int h);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    // The label as wide as the area (less its bar when the words need more
    // height than there is), as high as its words at that width.
    void lay_label();

    QLabel* label_;
    int max_h_;
};

// The height a text area of a dialog may take on the screen `w` is shown on
// (its parent's, else the primary one): `share` of the available height,
// never less than `floor` pixels.
int text_room(const QWidget* w, double share = 0.45, int floor = 80);

// A message box whose main or informative text is too long for the screen
// (too many lines at the box's width, or a word wider than it) shows that
// text in a BoundedText in its place, the texts together taking at most what
// the screen leaves beside the buttons. box.text() and informativeText() are
// unchanged. Called again on the same box it does nothing more; a box whose
// texts fit is left as it is.
void bound_box_texts(QMessageBox& box);

}  // namespace ovx
