/*
 * Lets a test drive a real GenFeed widget and read back what it shows and what it asks of its
 * page. FeedPage ties the parts together: a test writes the queue with queue(), builds the widget
 * with make(), waits in settle(), then reads the grid through cards() and more_button(). The feed
 * talks to FakeHost, which logs the calls it receives, while BoxAnswers replies to message boxes
 * through a global hook.
 */
#pragma once
// A results feed on a temporary generation folder, hosted by a stand-in page
// that records what the feed asked of it.

#include "common/values.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_gen/feed_fixture.h"
#include "modules/video_gen/page/gen_feed.h"
#include "modules/video_gen/page/gen_feed_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QTimer>

#include <memory>

namespace ovx::test {

// Form and page calls share one list so that a test can check their order across setters; status
// text and account refreshes are kept apart and don't appear in it.
struct FakeHost : GenFeedHost {
    QString kind = QStringLiteral("video");
    QString status;
    QStringList calls;  // form changes and page calls, in order
    int acct = 0;

    QString _c(const QString&, const QString& fallback) const override { return fallback; }
    QString _queue_kind() const override { return kind; }
    void _refresh_acct_card() override { ++acct; }
    void set_status(const QString& t) override { status = t; }
    void _watch_now() override { calls << "watch_now"; }
    void set_prompt(const QString& t) override { calls << "prompt=" + t; }
    void set_sel_model(const QString& m) override { calls << "model=" + m; }
    void set_count(int n) override { calls << QStringLiteral("count=%1").arg(n); }
    void set_dur_index(int i) override { calls << QStringLiteral("dur=%1").arg(i); }
    void set_ratio_index(int i) override { calls << QStringLiteral("ratio=%1").arg(i); }
    void set_imgs(const QStringList& p) override { calls << "imgs=" + p.join(','); }
    void _render_slots() override { calls << "render_slots"; }
    void _apply_model_selection() override { calls << "apply_model"; }
    void _on_submit() override { calls << "submit"; }
};

struct SeenBox {
    QString title, text, info;
    QStringList buttons;
    QString default_button;
};

// Answers every box with the button named `answer` (Esc when none matches).
struct BoxAnswers {
    std::vector<SeenBox> seen;
    explicit BoxAnswers(const QString& answer = {})
    {
        // The hook captures this, so the object must stay where it was built until its destructor
        // clears the hook. There is one hook: a second BoxAnswers replaces the first, and its end
        // leaves none installed.
        detail::feed_box_hook = [this, answer](QMessageBox& box) {
            SeenBox s{box.windowTitle(), box.text(), box.informativeText(), {}, {}};
            QAbstractButton* pick = nullptr;
            for (QAbstractButton* b : box.buttons()) {
                s.buttons << b->text();
                if (b->text() == answer)
                    pick = b;
            }
            if (box.defaultButton())
                s.default_button = box.defaultButton()->text();
            seen.push_back(s);
            // The answer is queued, not given here, so the hook returns before the box closes. The
            // button or box is the timer's context, which drops the answer if that object is
            // destroyed first.
            if (pick)
                QTimer::singleShot(0, pick, [pick] { pick->click(); });
            else
                QTimer::singleShot(0, &box, [b = &box] { b->reject(); });
        };
    }
    ~BoxAnswers() { detail::feed_box_hook = nullptr; }
};

struct FeedPage : FeedFolder {
    FakeHost host;
    std::unique_ptr<GenFeed> feed;
    int reloads = 0;
    int rebuilds = 0;

    FeedPage() { set_gen_context(ctx); }
    ~FeedPage()
    {
        // The feed goes while host and the counters its signals touch still exist; the wait's
        // condition never holds, so it runs its full time before the base class is destroyed.
        feed.reset();
        wait_until([] { return false; }, 50);  // deleteLater of cards and threads
    }
    void queue(const std::vector<Json>& recs) const { save_queue(ctx, recs); }
    GenFeed& make(int width = 1000)
    {
        // A second call builds the new feed before the old one is deleted, unless the test resets
        // feed first. The counters carry on, so settle() then finds rebuilds above 0 from the
        // earlier feed.
        feed = std::make_unique<GenFeed>(&host);
        QObject::connect(feed.get(), &GenFeed::reloaded, [this] { ++reloads; });
        QObject::connect(feed.get(), &GenFeed::rebuilt, [this] { ++rebuilds; });
        // The width is the whole feed's, scroll bar included: 1016 leaves a body of 1000, which
        // gives five columns.
        feed->resize(width, 700);
        feed->show();
        return *feed;
    }
    // The first debounced refresh has run.
    void settle() const
    {
        EXPECT_TRUE(wait_until([this] { return rebuilds > 0 && !feed->refresh_pending() && !feed->ledger_pending(); }));
    }
    // Cards in grid order (frames), the "more" button if any.
    std::vector<QWidget*> cards() const
    {
        std::vector<QWidget*> out;
        QGridLayout* g = feed->feed_lay();
        // Items without a widget are skipped, and so is any push button placed directly in the
        // grid; buttons inside a card don't count.
        for (int i = 0; i < g->count(); ++i)
            if (QWidget* w = g->itemAt(i)->widget(); w && !qobject_cast<QPushButton*>(w))
                out.push_back(w);
        return out;
    }
    QPushButton* more_button() const
    {
        QGridLayout* g = feed->feed_lay();
        for (int i = 0; i < g->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(g->itemAt(i)->widget()))
                return b;
        return nullptr;
    }
};

inline QString label_text(QWidget* card, const char* name)
{
    auto* l = card->findChild<QLabel*>(QString::fromLatin1(name));
    // The marker tells a missing label from one whose text is empty.
    return l ? l->text() : QStringLiteral("<none>");
}

inline QPushButton* button(QWidget* card, const QString& text)
{
    for (QPushButton* b : card->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

}  // namespace ovx::test
