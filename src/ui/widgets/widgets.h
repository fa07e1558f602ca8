#pragma once
// Small widgets: inputs that never react to the mouse wheel (the wheel scrolls
// the surrounding area instead), a scroll area a layout may shrink to nothing,
// two self-painted combo boxes, the coloured mode dot, a clickable picture, a
// one-line label that elides its text in the middle, and a place for a label
// whose text changes often.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineF>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimeEdit>
#include <QWidget>

#include <functional>
#include <utility>

namespace ovx {

class SafeSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    void wheelEvent(QWheelEvent* e) override;
};

class SafeDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    using QDoubleSpinBox::QDoubleSpinBox;

protected:
    void wheelEvent(QWheelEvent* e) override;
};

class SafeComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* e) override;
};

// Also takes typed digits wherever the field was clicked: a click leaves the
// cursor inside a full section, where a digit has no room and is refused, so
// the first digit typed there with nothing selected selects the section at
// the cursor and replaces it; the next digits go on in that section.
class SafeTimeEdit : public QTimeEdit {
    Q_OBJECT
public:
    using QTimeEdit::QTimeEdit;

protected:
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    int typed_at_ = -1;  // where the cursor stood after the last digit typed
};

class FlexScroll : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// A scroll area that scrolls up and down only: it asks its layout for the
// minimum width of the widget it holds, and its vertical bar, so that widget
// is never cut or scrolled across.
class DownScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit DownScroll(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    int across(int inner) const;
};

// Left-aligned current text, elided at the right, in the combo's text colour
// (style_combo's "_txt_color", else #26251F), and a drawn chevron.
class StyleCombo : public SafeComboBox {
    Q_OBJECT
public:
    using SafeComboBox::SafeComboBox;

    // Where the text goes for a combo of `size`.
    static QRect text_rect(const QSize& size);
    // The two strokes of the chevron for a combo of `size`.
    static std::pair<QLineF, QLineF> chevron(const QSize& size);

protected:
    void paintEvent(QPaintEvent* e) override;
};

// Current text centred between 12 px from the left and 22 px from the right,
// in the palette's foreground colour; no chevron.
class CenterCombo : public SafeComboBox {
    Q_OBJECT
public:
    using SafeComboBox::SafeComboBox;
    static QRect text_rect(const QRect& r) { return r.adjusted(12, 0, -22, 0); }

protected:
    void paintEvent(QPaintEvent* e) override;
};

// A filled rounded square without outline on a transparent background.
class ModeDot : public QWidget {
    Q_OBJECT
public:
    explicit ModeDot(const QColor& color, int size = 10, int radius = 3, QWidget* parent = nullptr);
    void set_color(const QColor& color);
    QColor color() const { return _c; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor _c;
    int _r;
};

// A framed picture label; a press with any button opens the zoom view of
// `pixmap_path` when that path exists.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(const QString& pixmap_path = {}, const QString& text = {}, QWidget* parent = nullptr);
    QString pixmap_path() const { return _pixmap_path; }
    void set_pixmap_path(const QString& p) { _pixmap_path = p; }

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    QString _pixmap_path;
};

// A one-line label for a path or file name: text() stays the whole text, the
// label paints it elided in the middle when it has less room, and it never
// asks its layout for more than a few characters' width, so a long name can
// neither widen nor wrap the row it sits in. The tool tip holds the whole
// text, and a note after it when one is given.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    // Sets the text and the tool tip (the text, then `note` on a line of its own).
    void set_line(const QString& text, const QString& note = {});
    // The text as painted at the label's present width (marked-up text as plain text).
    QString shown_text() const;
    // The text without its markup.
    QString plain_text() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    // Without a tool tip of its own, an elided label shows its whole text.
    bool event(QEvent* e) override;

private:
    bool rich() const;
};

// Holds one label in its place in a layout, with the label's size wishes as
// its own. Qt works out a whole window's layouts again on any text change
// (every wrapped label of it laid out anew); a text whose label keeps its
// size at the slot's width repaints the label only. A change of size goes up
// as before.
class LabelSlot : public QWidget {
    Q_OBJECT
public:
    explicit LabelSlot(QLabel* label, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Wishes {
        QSize hint, min, max;
        QSizePolicy policy;
        int hfw = -1;
        bool shown = true;
        bool operator==(const Wishes&) const = default;
    };
    Wishes wishes() const;
    QLabel* label_;
    Wishes last_;
};

namespace detail {
// Test seam: replaces the zoom view that ClickableLabel opens.
extern std::function<void(const QString&)> zoom_opener;
}  // namespace detail

}  // namespace ovx
