#pragma once
// Text of the feed's cards drawn from pictures made once per text, font and
// colour. The captions and action buttons carry colour emoji, whose glyphs
// the font library decodes from their pictures each time a text holding them
// is measured or laid out; fifty cards did that hundreds of times per
// rebuild. These widgets measure and draw such a text once and then only
// copy its picture. What they show and answer (text(), sizes, clicks, style
// sheets) is a plain label's and button's.

#include <QLabel>
#include <QPushButton>
#include <QSize>

namespace ovx {

// A label showing one line of plain text from the picture of that text
// (rich text, word wrap and pictures are drawn by QLabel itself).
class TextImageLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool plain_line() const;
};

// A push button whose text is drawn from its picture over the button as the
// style draws it.
class TextImageButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace ovx
