#pragma once
// Helpers of the card list's window tests: card records, a window with cards
// in its list, answers to the list's dialogs, and the UI log.

#include "common/app_files.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/app/window_fixture.h"
#include "ui/cards/card_list_item.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

namespace ovx::test {

// A card record: product, mode, groups and the clips of one track.
inline CardPtr card(const QString& product, const QString& mode = QStringLiteral("direct"), const QStringList& groups = {},
                    const QStringList& clips = {})
{
    Json c = Json::object();
    c["product"] = u8(product);
    c["dedup_mode"] = u8(mode);
    if (!groups.isEmpty()) {
        c["groups"] = Json::array();
        for (const QString& g : groups)
            c["groups"].push_back(u8(g));
    }
    Json track = Json::object();
    track["name"] = "t";
    track["clips"] = Json::array();
    for (const QString& p : clips)
        track["clips"].push_back(u8(p));
    track["count"] = clips.size();
    c["tracks"] = Json::array({track});
    return std::make_shared<Json>(std::move(c));
}

// Clicks the message box's button of `text` and gives the box's result.
inline int click(QDialog& d, const QString& text)
{
    auto* box = qobject_cast<QMessageBox*>(&d);
    if (!box) {
        ADD_FAILURE() << "not a message box: " << d.windowTitle().toStdString();
        return 0;
    }
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) {
            b->click();
            return box->result();
        }
    ADD_FAILURE() << "no button " << text.toStdString() << " in " << d.windowTitle().toStdString();
    return 0;
}

// Every dialog of the list goes to `answer`; the dialogs seen are kept.
struct Dialogs {
    void install(std::function<int(QDialog&)> a)
    {
        answer = std::move(a);
        HalvaneApp::seams.run_dialog = [this](QDialog& d) {
            titles << d.windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(&d))
                texts << box->text();
            return answer ? answer(d) : 0;
        };
    }
    std::function<int(QDialog&)> answer;
    QStringList titles;
    QStringList texts;
};

inline QString ui_log_text()
{
    return QString::fromUtf8(read_all(UI_LOG_FILE()));
}

}  // namespace ovx::test
