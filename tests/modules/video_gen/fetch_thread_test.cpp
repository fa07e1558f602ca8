// Re-downloads of a result against the local stand-in service.
#include "modules/video_gen/fetch_thread.h"

#include "modules/video_gen/feed_fixture.h"
#include "support/fake_generation.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

namespace ovx::feed {
namespace {

using test::FakeReply;
using test::FakeService;
using test::FeedFolder;

// What the thread reported: on success info is the path of the saved file, on failure a text with
// the reason.
struct Outcome {
    bool ok = false;
    QString info;
};

Outcome fetch(const FeedFolder& f, const QString& url, const QString& dest)
{
    Outcome o;
    bool done = false;
    auto* th = new FetchTh(f.shared(), url, dest);
    // The thread object is not deleted here; this pointer turns null once it is gone, which the
    // wait below needs to see.
    QPointer<FetchTh> alive(th);
    QObject::connect(th, &FetchTh::done, [&](bool ok, const QString& info) {
        o = {ok, info};
        done = true;
    });
    th->start();
    // Waiting for the report alone is not enough: the object has to be gone too before the locals
    // captured above go out of scope.
    EXPECT_TRUE(test::wait_until([&] { return done && !alive; }));
    return o;
}

TEST(FetchThread, DownloadsThroughAPartFileAndKeepsTheOldFileOnAnyFailure)
{
    FeedFolder f;
    FakeService fake;
    f.ctx.ca_file = fake.ca_file();
    const QByteArray body = test::FakeGeneration::clip_bytes();
    fake.serve_file("/r/ok.mp4", body);
    fake.serve_file("/r/cut.mp4", body, {.ignore_range = true, .cut_after = body.size() / 2});
    // Without a length there is nothing to compare the received bytes with, so the cut has to be
    // noticed in some other way.
    fake.serve_file("/r/cut-unsaid.mp4", body, {.cut_after = body.size() / 2, .no_content_length = true});
    // A redirect must not lead from the web to a local file, even if that file can be read.
    fake.route("GET", "/r/to-file", [](const test::FakeRequest&) {
        FakeReply r = FakeReply::text("", 302);
        r.headers.push_back({"Location", "file:///etc/hostname"});
        return r;
    });
    fake.route("GET", "/r/to-ok", [&](const test::FakeRequest&) {
        FakeReply r = FakeReply::text("", 302);
        r.headers.push_back({"Location", (fake.origin() + "/r/ok.mp4").toUtf8()});
        return r;
    });

    struct Case {
        const char* name;
        QString url;
        bool ok;
    };
    const Case cases[] = {
        {"a result", fake.origin() + "/r/ok.mp4", true},
        {"a redirect to a result", fake.origin() + "/r/to-ok", true},
        {"404", fake.origin() + "/r/none.mp4", false},
        {"a body cut midway", fake.origin() + "/r/cut.mp4", false},
        {"a body cut midway, its length never said", fake.origin() + "/r/cut-unsaid.mp4", false},
        {"a redirect to file:", fake.origin() + "/r/to-file", false},
        {"a file: address", QStringLiteral("file:///etc/hostname"), false},
        {"nothing listening", QStringLiteral("https://127.0.0.1:1/x.mp4"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is written anew for each case, so a success before it cannot hide a failure
        // that damages the old file.
        const QString dest = f.add_file(QStringLiteral("出片_0307.mp4"), "old");
        const Outcome o = fetch(f, c.url, dest);
        EXPECT_EQ(o.ok, c.ok) << o.info.toStdString();
        if (c.ok) {
            EXPECT_EQ(o.info, dest);
            EXPECT_EQ(test::read_all(dest), body);
        } else {
            EXPECT_FALSE(o.info.isEmpty());
            EXPECT_EQ(test::read_all(dest), QByteArray("old"));
        }
        // Success and failure alike must leave no part file behind.
        EXPECT_TRUE(FeedFolder::part_files(f.results()).isEmpty());
    }
}

TEST(FetchThread, AResultsFolderThatIsGoneFailsWithoutAPartFile)
{
    FeedFolder f;
    FakeService fake;
    f.ctx.ca_file = fake.ca_file();
    fake.serve_file("/r/ok.mp4", test::FakeGeneration::clip_bytes());
    // The folder "gone" is not created, so there is no place for the part file; the download must
    // fail without making the folder's file or leaving a part elsewhere.
    const QString dest = f.tmp.file(QStringLiteral("gone/出片.mp4"));
    const Outcome o = fetch(f, fake.origin() + "/r/ok.mp4", dest);
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(FeedFolder::part_files(f.tmp.path()).isEmpty());
}

}  // namespace
}  // namespace ovx::feed
