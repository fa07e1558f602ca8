/*
 * Gives message boxes the style's picture as a pixmap and a short sound played on a background
 * thread. The static functions go through _show, which fills a SoftMessageBox and runs its exec; a
 * box built by hand meets the same click in exec and the same text handling in showEvent. The
 * install flag decides on the click and on the swap in setIcon, while _show sets its picture
 * without asking it. The sound search sits under a mutex and the play state in atomics, as the
 * player thread clears it; the icon cache has no lock.
 */
#include "ui/widgets/soft_dialogs.h"

#include "ui/widgets/bounded_text.h"

#include "common/threads.h"
#include "config/run_tool.h"
#include "platform/sound.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMap>
#include <QStyle>

#include <atomic>
#include <mutex>

namespace ovx {

namespace {

bool g_installed = false;  // UI thread only
// Keyed by the box kind as an int. QPixmap belongs to the GUI thread, so only that thread may come
// here.
QMap<int, QPixmap> g_icon_cache;

// Guards the two values below. The flag is apart from the path because an empty path is an answer
// too: no sound found, do not search again.
std::mutex g_sound_mu;
bool g_sound_probed = false;
QString g_sound_path;

// True from the moment a click claims the player until run_tool has returned or the thread could
// not start.
std::atomic<bool> g_playing{false};
std::atomic<int> g_clicks{0};
std::atomic<int> g_click_calls{0};

}  // namespace

const QStringList& SOUND_CANDIDATES()
{
    static const QStringList names{QStringLiteral("message.oga"), QStringLiteral("message-new-instant.oga"),
                                   QStringLiteral("dialog-information.oga"), QStringLiteral("bell.oga")};
    return names;
}

void install_soft_dialogs()
{
    g_installed = true;
}

bool soft_dialogs_installed()
{
    return g_installed;
}

std::optional<QString> _soft_wav()
{
    // Held during the search as well, so a second caller waits for the finished answer instead of
    // reading a path half set.
    std::lock_guard lk(g_sound_mu);
    if (!g_sound_probed) {
        g_sound_probed = true;
        g_sound_path.clear();
        quietly([] { g_sound_path = platform::find_sound_file(SOUND_CANDIDATES()); });
    }
    if (g_sound_path.isEmpty())
        return std::nullopt;
    return g_sound_path;
}

void play_soft_click()
{
    ++g_click_calls;
    try {
        const auto wav = _soft_wav();
        if (!wav)
            return;
        const QString player = platform::find_sound_player();
        if (player.isEmpty())
            return;
        // Test and claim are one atomic step: of two calls at once, only one sees false and goes
        // on to start a player.
        if (g_playing.exchange(true))
            return;  // one click is still sounding; another on top adds nothing
        ++g_clicks;
        // The thread outlives this call, so it captures copies of the path and the player, never
        // references to locals.
        const QString file = *wav;
        const bool ok = start_thread(QStringLiteral("soft-click"), true, [player, file] {
            RunSpec spec;
            // g_playing is cleared only after run_tool returns, so this limit bounds how long a
            // hanging player can keep later clicks silent.
            spec.timeout_ms = 5000;
            spec.low_priority = false;
            spec.capture_out = false;
            spec.capture_err = false;
            run_tool(player, {file}, spec);
            g_playing = false;
        });
        // Without a thread nobody else would clear the claim, and every later click would be
        // dropped.
        if (!ok)
            g_playing = false;
    } catch (...) {
        g_playing = false;
    }
}

std::optional<QPixmap> _icon_pixmap(QMessageBox::Icon kind)
{
    try {
        if (g_icon_cache.contains(int(kind)))
            return g_icon_cache.value(int(kind));
        QStyle::StandardPixmap sp;
        switch (kind) {
        case QMessageBox::Information: sp = QStyle::SP_MessageBoxInformation; break;
        case QMessageBox::Warning: sp = QStyle::SP_MessageBoxWarning; break;
        case QMessageBox::Critical: sp = QStyle::SP_MessageBoxCritical; break;
        case QMessageBox::Question: sp = QStyle::SP_MessageBoxQuestion; break;
        default: return std::nullopt;
        }
        QStyle* st = QApplication::style();
        if (!st)
            return std::nullopt;
        int sz = st->pixelMetric(QStyle::PM_MessageBoxIconSize);
        if (sz <= 0)
            sz = 32;
        QPixmap pm = st->standardIcon(sp).pixmap(sz, sz);
        if (!pm.isNull() && pm.deviceIndependentSize().toSize() != QSize(sz, sz)) {
            // Icons without that size come back smaller; show them at the box's size.
            const qreal dpr = pm.devicePixelRatio();
            // scaled() counts device pixels. With sz 32 and a ratio of 2, a picture of 48 device
            // pixels (24 on screen) grows to 64; setting the ratio again below makes it show at
            // 32.
            pm = pm.scaled(QSize(sz, sz) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            pm.setDevicePixelRatio(dpr);
        }
        // A null picture is stored too, hence the isNull test in callers besides the one for an
        // empty optional.
        g_icon_cache.insert(int(kind), pm);
        return pm;
    } catch (...) {
        return std::nullopt;
    }
}

SoftMessageBox::SoftMessageBox(QWidget* parent) : QMessageBox(parent)
{
    setTextFormat(Qt::PlainText);
}

SoftMessageBox::SoftMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
                               QWidget* parent, Qt::WindowFlags flags)
    : QMessageBox(NoIcon, title, QString(), buttons, parent, flags)
{
    // The base got NoIcon and an empty text, so that the text arrives only once the format is
    // plain and the icon passes through this class's setIcon.
    setTextFormat(Qt::PlainText);
    setText(text);
    setIcon(icon);
}

void plain_box_texts(QMessageBox& box)
{
    // AutoText counts as no choice made. This call reaches the main label only, so the informative
    // one is set in the loop, found by the object name Qt gives it.
    if (box.textFormat() == Qt::AutoText)
        box.setTextFormat(Qt::PlainText);
    // The informative label is made by its first text, with links opening.
    for (QLabel* l : box.findChildren<QLabel*>()) {
        if (l->objectName() == QLatin1String("qt_msgbox_informativelabel"))
            l->setTextFormat(Qt::PlainText);
        l->setOpenExternalLinks(false);
        // Only the two link flags are removed; others, such as selecting with the mouse, stay.
        l->setTextInteractionFlags(l->textInteractionFlags() & ~Qt::LinksAccessibleByMouse &
                                   ~Qt::LinksAccessibleByKeyboard);
    }
}

void SoftMessageBox::showEvent(QShowEvent* e)
{
    // Must come before bound_box_texts, which carries a label's format over to its scrolling copy.
    plain_box_texts(*this);
    // Texts too long for the screen scroll, so that the buttons stay in view.
    bound_box_texts(*this);
    QMessageBox::showEvent(e);
}

// QMessageBox::setIcon is not virtual: a call through a QMessageBox pointer or reference goes past
// this version.
void SoftMessageBox::setIcon(Icon icon)
{
    if (!g_installed || icon == NoIcon) {
        QMessageBox::setIcon(icon);
        return;
    }
    const auto pm = _icon_pixmap(icon);
    if (!pm || pm->isNull()) {
        QMessageBox::setIcon(icon);
        return;
    }
    setIconPixmap(*pm);
}

int SoftMessageBox::exec()
{
    // The base exec blocks until the box closes, so the click has to start first. A box opened
    // with show() or open() makes no sound.
    if (g_installed)
        play_soft_click();
    return QMessageBox::exec();
}

int _show(QWidget* parent, QMessageBox::Icon kind, const QString& title, const QString& text,
          std::optional<QMessageBox::StandardButtons> buttons,
          std::optional<QMessageBox::StandardButton> default_button)
{
    SoftMessageBox box(parent);
    quietly([&] {
        box.setWindowTitle(title);
        box.setText(text);
        if (buttons)
            box.setStandardButtons(*buttons);
        // NoButton is the default argument of the static functions and leaves the choice of
        // default button to Qt.
        if (default_button && *default_button != QMessageBox::NoButton)
            box.setDefaultButton(*default_button);
        const auto pm = _icon_pixmap(kind);
        if (pm && !pm->isNull())
            box.setIconPixmap(*pm);
    });
    return box.exec();
}

QMessageBox::StandardButton SoftMessageBox::information(QWidget* parent, const QString& title, const QString& text,
                                                        StandardButtons buttons, StandardButton defaultButton)
{
    // The cast holds because _show adds standard buttons only, and for those exec returns the
    // button's own value.
    return StandardButton(_show(parent, Information, title, text, buttons, defaultButton));
}

QMessageBox::StandardButton SoftMessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                                    StandardButtons buttons, StandardButton defaultButton)
{
    return StandardButton(_show(parent, Warning, title, text, buttons, defaultButton));
}

QMessageBox::StandardButton SoftMessageBox::critical(QWidget* parent, const QString& title, const QString& text,
                                                     StandardButtons buttons, StandardButton defaultButton)
{
    return StandardButton(_show(parent, Critical, title, text, buttons, defaultButton));
}

QMessageBox::StandardButton SoftMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                     StandardButtons buttons, StandardButton defaultButton)
{
    return StandardButton(_show(parent, Question, title, text, buttons, defaultButton));
}

// The click counters are left alone, so a test has to compare counts before and after.
void detail::reset_soft_state_for_tests()
{
    std::lock_guard lk(g_sound_mu);
    g_sound_probed = false;
    g_sound_path.clear();
    g_icon_cache.clear();
}

int detail::soft_clicks_started()
{
    return g_clicks;
}

int detail::soft_click_calls()
{
    return g_click_calls;
}

}  // namespace ovx
