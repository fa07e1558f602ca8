#pragma once
// The account faces against the stand-in service: every message box is
// recorded and answered by the button the test names, modal dialogs and text
// questions go through the faces' seams, and the event loop turns until what
// a test waits for has happened.

#include "modules/account/api_worker.h"
#include "modules/account/page/face_seams.h"
#include "service_fixture.h"
#include "support/test_time.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>

#include <deque>
#include <functional>
#include <vector>

namespace ovx::test {

struct SeenBox {
    QString title;
    QString text;
    QString info;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Turns the event loop until `done` holds or 30 s (scaled) have passed.
inline bool wait_until(const std::function<bool()>& done, int ms = 30000)
{
    return spin_until_limit(done, std::chrono::milliseconds(ms));
}

class FacesTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        face_seams() = {};
        face_seams().box = [this](QMessageBox& box) -> std::optional<QAbstractButton*> {
            SeenBox s{box.windowTitle(), box.text(), box.informativeText(), {}, box.icon()};
            for (QAbstractButton* b : box.buttons())
                s.buttons << b->text();
            boxes.push_back(s);
            QString want;
            if (!answers.empty()) {
                want = answers.front();
                answers.pop_front();
            }
            for (QAbstractButton* b : box.buttons())
                if (b->text() == want)
                    return b;
            return static_cast<QAbstractButton*>(nullptr);  // closed by its frame
        };
    }
    void TearDown() override
    {
        face_seams() = {};
        // A dialog closed at once leaves its call (the captcha's, say) on its
        // thread: it ends, and its worker is deleted, before the service and
        // the data folder go and long before the process ends.
        wait_until([] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return ApiWorker::alive() == 0;
        });
        ServiceTest::TearDown();
    }

    // The button texts the next boxes are answered with ("" or none left:
    // closed without a button).
    std::deque<QString> answers;
    std::vector<SeenBox> boxes;
};

}  // namespace ovx::test
