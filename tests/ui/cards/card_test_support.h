#pragma once
// Card editors for tests: cards built from small track lists, a window to put
// an editor in, the editor's private state, and the editor's dialogs answered
// by the test.

#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ovx {

// The editor's private state, for tests.
class CardWidgetProbe {
public:
    static const std::optional<QString>& last_mode(CardWidget& w) { return w.panel_.last_mode; }
    static int hook_runs(CardWidget& w) { return w.settings_.hook_runs; }
    static bool src_change_pending(CardWidget& w) { return bool(w.tracks_.pending_src_change); }
    static int& fit_gen(CardWidget& w) { return w.tracks_.fit_gen; }
    static const std::optional<std::array<int, 4>>& fit_key(CardWidget& w) { return w.tracks_.fit_key; }
    static QWidget* fit_vp(CardWidget& w) { return w.tracks_.fit_vp; }
    static QWidget* row_widget(CardWidget& w, const QString& name) { return w.tracks_.row_widget.value(name); }
    static QLabel* name_lbl(CardWidget& w, const QString& name) { return w.tracks_.name_lbl.value(name); }
    static QPushButton* go_to(CardWidget& w, const QString& name) { return w.tracks_.go_to.value(name); }
    static QPushButton* pick_btn(CardWidget& w, const QString& name) { return w.tracks_.pick_btn.value(name); }
    static int move_btn_count(CardWidget& w) { return int(w.tracks_.move_btns.size()); }
    static Json& same_result(CardWidget& w) { return w.usage_.same_result; }
    // The settings part's and the usage part's state.
    using SettingsState = CardWidget::SettingsState;
    using UsageState = CardWidget::UsageState;
    static CardWidget::SettingsState& settings(CardWidget& w) { return w.settings_; }
    static CardWidget::UsageState& usage(CardWidget& w) { return w.usage_; }
    static QLabel* info_lbl(CardWidget& w, const QString& name) { return w.tracks_.info.value(name); }
};

namespace test {

inline CardPtr card_of(Json j)
{
    return std::make_shared<Json>(std::move(j));
}

// A track record with `n` clip paths under /media/<name>.
inline Json track(const QString& name, int n = 3, const Json& more = Json::object())
{
    Json t{{"name", u8(name)}, {"path", u8("/media/" + name)}, {"clips", Json::array()}, {"count", n}};
    for (int i = 0; i < n; ++i)
        t["clips"].push_back(u8(QStringLiteral("/media/%1/c%2.mp4").arg(name).arg(i)));
    for (auto& [k, v] : more.items())
        t[k] = v;
    return t;
}

inline QStringList track_names(const Json& card)
{
    QStringList out;
    for (const Json& t : card["tracks"])
        out << qs(t["name"].get<std::string>());
    return out;
}

class CardTest : public ::testing::Test {
protected:
    void SetUp() override { install_soft_dialogs(); }
    void TearDown() override
    {
        editors.clear();
        win.reset();
        CardWidget::seams = {};
    }

    // A new editor; `host`: the window it asks (none: on its own).
    CardWidget& make(Json card, QWidget* parent = nullptr, CardHost* host = nullptr)
    {
        cards.push_back(card_of(std::move(card)));
        editors.push_back(std::make_unique<CardWidget>(cards.back(), host, parent));
        return *editors.back();
    }
    // A main window (on a fresh program folder) holding a new editor.
    CardWidget& make_in_window(Json card)
    {
        if (!win) {
            base = std::make_unique<test::ScopedBaseDir>();
            win = std::make_unique<HalvaneApp>();
        }
        return make(std::move(card), win.get(), win->card_host());
    }
    template <class T>
    static T* part(CardWidget& w, const char* name)
    {
        return w.findChild<T*>(QString::fromLatin1(name));
    }
    // Answers the editor's next message boxes: `act` sees each box (record,
    // click a button) before it runs; a box nobody clicked is closed.
    void answer_boxes(std::function<void(QMessageBox&)> act)
    {
        CardWidget::seams.before_box = [this, act](QMessageBox& box) {
            boxes << box.windowTitle() + " | " + box.text();
            if (act)
                act(box);
            QTimer::singleShot(0, &box, [&box] {
                if (box.isVisible())
                    box.reject();
            });
        };
    }
    static void click_later(QAbstractButton* b)
    {
        QTimer::singleShot(0, b, [b] { b->click(); });
    }
    static QAbstractButton* button_named(QMessageBox& box, const QString& text)
    {
        for (QAbstractButton* b : box.buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    static void pump(int ms = 0)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    std::vector<CardPtr> cards;
    std::vector<std::unique_ptr<CardWidget>> editors;
    std::unique_ptr<test::ScopedBaseDir> base;
    std::unique_ptr<HalvaneApp> win;
    QStringList boxes;
};

}  // namespace test
}  // namespace ovx
