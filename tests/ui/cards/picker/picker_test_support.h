#pragma once
// A card editor stand-in for picker tests: a card record, the editor's lists
// and hooks, and a way to act inside the picker's modal run.

#include "../../workers/media_test_support.h"

#include "common/stores.h"
#include "ui/cards/picker/clip_picker.h"
#include "ui/cards/picker/picker_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace ovx::test {

class PickerTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        save_settings(Json{{"pick_thumb", false}});  // no thumbnail runs unless a test asks
        card = Json{{"uid", "u1"}, {"tracks", Json::array()}};
    }
    void TearDown() override
    {
        picker::detail::before_modal_hook = nullptr;
        editor.reset();
        MediaTest::TearDown();
    }

    // n clip files named c00.mp4 … in `folder`, each with its own content.
    QStringList make_clips(int n, const QString& folder = "shots", const QString& stem = "c")
    {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << dir.write(QStringLiteral("%1/%2%3.mp4").arg(folder, stem).arg(i, 2, 10, QLatin1Char('0')),
                             QByteArray(100 + i, char('a' + i % 26)));
        return out;
    }
    // Appends a track named `name` with these clips (and further fields).
    Json& add_track(const QString& name, const QStringList& clips, const Json& more = Json::object())
    {
        Json t{{"name", u8(name)}, {"clips", Json::array()}};
        for (const QString& c : clips)
            t["clips"].push_back(u8(c));
        for (auto& [k, v] : more.items())
            t[k] = v;
        card["tracks"].push_back(std::move(t));
        return card["tracks"].back();
    }

    picker::PickerHost host()
    {
        picker::PickerHost h;
        h.editor = editor.get();
        h.card = [this] { return &card; };
        h.used_today = [this] { return used; };
        h.same_result = [this] { return same; };
        h.pick_workers = &workers;
        h.window_settings = [this] { return &win_settings; };
        h.save_cards = [this] { calls << "save_cards"; };
        h.rebuild_track_rows = [this] { calls << "rebuild"; };
        h.set_pick_btn_text = [this](const QString& t, const QString& c) { calls << "caption " + t + " " + c; };
        h.on_params_changed = [this] { calls << "changed"; };
        h.refresh_used = [this] { calls << "used"; };
        h.update_limit = [this] { calls << "limit"; };
        return h;
    }

    // Opens the picker of `tname`; `act` runs once its modal run has begun and
    // must end it (accept, reject or OK).
    picker::PickOutcome open(const QString& tname, std::function<void(picker::ClipPickerDialog&)> act)
    {
        opened = false;
        picker::detail::before_modal_hook = [this, act](picker::ClipPickerDialog& dlg) {
            opened = true;
            last = &dlg;
            QTimer::singleShot(0, &dlg, [&dlg, act] { act(dlg); });
        };
        return picker::pick_track_clips(host(), tname);
    }

    // Answers the next message box with its default button; its text lands
    // in *text (title, a line break, the text).
    static void answer_next_box(QString* text)
    {
        QTimer::singleShot(30, [text] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (text)
                    *text = box->windowTitle() + "\n" + box->text();
                box->accept();
            }
        });
    }

    ScopedBaseDir base;
    TempDir dir;
    std::unique_ptr<QWidget> editor = std::make_unique<QWidget>();
    Json card;
    WorkerRefs workers;
    WindowSettings win_settings;
    Json used = Json::object();
    Json same = nullptr;
    QStringList calls;
    bool opened = false;
    QPointer<picker::ClipPickerDialog> last;
};

}  // namespace ovx::test
