/*
 * Checks how DeviceStore turns a folder callback and a host-name callback into a device id and
 * name. The first device() call reads device.json or makes an id and writes the file, and later
 * calls answer from memory, so each case builds its own store. The name takes two forms:
 * JSON-escaped in the file, percent-encoded in the returned identity. The last test follows that
 * identity through CallContext and call_in to the X-Device-Name header of a request to a local
 * fake service.
 */
#include "modules/service/device.h"

#include "modules/service/call.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

using namespace ovx;
using namespace ovx::test;

namespace {

QString device_file(const TempDir& d)
{
    return d.file(QStringLiteral("device.json"));
}

}  // namespace

TEST(Device, FileCases)
{
    const QRegularExpression hex8(QStringLiteral("^[0-9a-f]{8}$"));
    const QString long_id(40, QLatin1Char('a'));
    // A file is kept only when it is a JSON object whose id is a non-empty string; the other
    // contents here are replaced with a new id. A kept id of 40 characters is returned as its
    // first 32 while the file keeps all 40.
    const struct {
        const char* name;
        std::optional<QByteArray> content;  // none: no file
        bool rewritten;
        QString id;  // expected id when kept
    } rows[] = {
        {"no file", std::nullopt, true, {}},
        {"kept", QByteArray("{\"id\": \"abc\", \"name\": \"old\"}"), false, QStringLiteral("abc")},
        {"long id cut in the header only", "{\"id\": \"" + long_id.toUtf8() + "\"}", false, long_id.left(32)},
        {"not JSON", QByteArray("{id"), true, {}},
        {"empty id", QByteArray("{\"id\": \"\"}"), true, {}},
        {"array", QByteArray("[1, 2]"), true, {}},
        {"numeric id", QByteArray("{\"id\": 12345}"), true, {}},
    };
    for (const auto& r : rows) {
        TempDir d;
        if (r.content)
            d.write(QStringLiteral("device.json"), *r.content);
        // The blanks around the host name are deliberate: neither the file nor the returned name
        // may contain them.
        DeviceStore store([&] { return d.path(); }, [] { return QStringLiteral("  王的电脑 "); });
        const DeviceIdentity id = store.device();
        const QByteArray after = read_all(device_file(d));
        if (r.rewritten) {
            EXPECT_TRUE(hex8.match(id.id).hasMatch()) << r.name << ": " << id.id.toStdString();
            EXPECT_EQ(after, "{\"id\": \"" + id.id.toUtf8() + "\", \"name\": \"\\u738b\\u7684\\u7535\\u8111\"}")
                << r.name;
        } else {
            EXPECT_EQ(id.id, r.id) << r.name;
            // The "kept" row stores the name "old", yet the host's name is returned and the file
            // stays byte for byte the same.
            EXPECT_EQ(after, *r.content) << r.name;
        }
        EXPECT_EQ(id.name, QStringLiteral("%E7%8E%8B%E7%9A%84%E7%94%B5%E8%84%91")) << r.name;

        // The second call reads memory only: the file may change or go.
        QFile::remove(device_file(d));
        EXPECT_EQ(store.device().id, id.id) << r.name;
        EXPECT_FALSE(QFile::exists(device_file(d))) << r.name;
    }
}

TEST(Device, NoDataFolderOrUnwritable)
{
    // An empty folder path gives an empty id, unlike a folder that cannot be written, which still
    // gets a generated one.
    DeviceStore no_dir([] { return QString(); }, [] { return QStringLiteral("pc"); });
    EXPECT_EQ(no_dir.device().id, QString());
    EXPECT_EQ(no_dir.device().name, QStringLiteral("pc"));

    TempDir d;
    const QString missing = d.file(QStringLiteral("gone"));  // a folder that does not exist
    DeviceStore unwritable([&] { return missing; }, [] { return QString(); });
    const DeviceIdentity id = unwritable.device();
    EXPECT_EQ(id.id.size(), 8);  // serves this run
    EXPECT_EQ(id.name, QString());
}

TEST(Device, FirstFillOnceUnderConcurrency)
{
    TempDir d;
    std::atomic<int> host_calls{0};
    DeviceStore store([&] { return d.path(); }, [&] {
        ++host_calls;
        return QStringLiteral("pc");
    });
    // Sized before the threads start, so each thread assigns its own element and the vector never
    // reallocates under them.
    std::vector<QString> ids(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { ids[i] = store.device().id; });
    for (auto& t : threads)
        t.join();
    for (const auto& id : ids)
        EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(host_calls.load(), 1);
    EXPECT_THAT(read_all(device_file(d)).toStdString(), ::testing::HasSubstr(ids[0].toStdString()));
}

TEST(Device, AsciiHeaderForm)
{
    // U+D800 needs a low surrogate after it; 王 is not one, so the surrogate stays unpaired and is
    // encoded as a question mark, %3F.
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("王");
    // Pure ASCII passes unchanged, blank and slash included. One non-ASCII character switches the
    // whole string to percent-encoding, where only letters, digits and ~_.- stay bare.
    const struct {
        const char* name;
        QString in;
        QString out;
    } rows[] = {
        {"empty", QString(), QString()},
        {"ascii with blank kept", QStringLiteral("my pc/1"), QStringLiteral("my pc/1")},
        {"chinese", QStringLiteral("王"), QStringLiteral("%E7%8E%8B")},
        {"mixed: blank and slash encoded", QStringLiteral("王 a/b~_.-"), QStringLiteral("%E7%8E%8B%20a%2Fb~_.-")},
        {"lone surrogate", lone, QStringLiteral("%3F%E7%8E%8B")},
    };
    for (const auto& r : rows)
        EXPECT_EQ(_ascii_hdr(r.in), r.out) << r.name;
}

// The name reaches the header cut to 40 after encoding, maybe inside an escape.
TEST(Device, LongNamesInTheHeader)
{
    FakeService fake;
    fake.route("GET", "/api/x", [](const FakeRequest&) { return FakeReply::json(Json::object()); });
    // Each 王 encodes to 9 characters, so five make 45; the cut at 40 keeps four whole ones (36)
    // plus "%E7%".
    const struct {
        QString host;
        QByteArray header;
    } rows[] = {
        {QString(50, QLatin1Char('h')), QByteArray(40, 'h')},
        {QStringLiteral("王王王王王"), "%E7%8E%8B%E7%8E%8B%E7%8E%8B%E7%8E%8B%E7%"},
    };
    for (const auto& r : rows) {
        TempDir d;
        DeviceStore store([&] { return d.path(); }, [&] { return r.host; });
        CallContext ctx;
        ctx.config = ServiceConfig{fake.origin(), fake.ca_file()};
        ctx.identity = store.device();
        // Empties the request log so that at(0) below is this row's request, not the previous
        // one's.
        fake.clear_log();
        call_in(ctx, QStringLiteral("/x"));
        EXPECT_EQ(fake.requests_to("/api/x").at(0).header("X-Device-Name").value_or(""), r.header);
        // The file holds the whole name.
        EXPECT_THAT(read_all(d.file(QStringLiteral("device.json"))).toStdString(),
                    ::testing::HasSubstr(u8(r.host).size() == 50 ? u8(r.host) : "\\u738b\\u738b\\u738b\\u738b\\u738b"));
    }
}
