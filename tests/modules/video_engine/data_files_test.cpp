// Every file of the generation data folders (ui/video_data and the program
// folder's video_data) and the normalisation page's state, over the ways it
// can be found damaged: after a start and a save the start went through, what
// the file held still exists (in the file or in its ".unreadable-" copy), a
// "[WARN]" line names the file, and every record that still reads is in use
// and in the file. A named pipe or a device in a file's place is no file: it
// is read at once as one that cannot be read, and stays where it is.

#include "engine/normalize/ref_fps.h"
#include "modules/service/device.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/creds.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/pricing.h"
#include "modules/video_engine/task_queue.h"

#include "common/app_files.h"
#include "gen_fixture.h"
#include "support/test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

enum class Form { cut, cut_mid_line, not_json, wrong_type, bad_utf8, nul, folder, unreadable, fifo, device };

const char* form_name(Form f)
{
    switch (f) {
    case Form::cut: return "cut";
    case Form::cut_mid_line: return "cut mid-line";
    case Form::not_json: return "not JSON";
    case Form::wrong_type: return "wrong type";
    case Form::bad_utf8: return "invalid UTF-8";
    case Form::nul: return "a NUL inside";
    case Form::folder: return "a folder in its place";
    case Form::unreadable: return "unreadable";
    case Form::fifo: return "a named pipe in its place";
    case Form::device: return "a link to /dev/zero in its place";
    }
    return "?";
}

// The program folder with its two generation data folders, started as the
// program does: start-up on the program folder, the page on its ui folder.
struct Start {
    ScopedBaseDir base;
    GenContext prog;
    GenContext ui;
    Start()
    {
        prog = GenContext::system();
        prog.release = false;
        prog.home = base.file(QStringLiteral("home"));
        prog.now = [] { return fixed_time(); };
        ui = prog;
    }
    void start()
    {
        init_paths(prog, base.path());
        init_paths(ui, base.file(QStringLiteral("ui")));
        set_gen_context(ui);  // the account client finds token.json through it
    }
    ~Start() { set_gen_context(GenContext::system()); }
};

struct DataFile {
    const char* name;
    QString rel;        // below the program folder
    QByteArray good;    // holds the records keep-1, keep-2 (and keep-3 in a file of lines)
    bool lines = false; // JSON Lines: a damaged line costs that line only
    std::vector<Form> not_damage;  // forms that are still the file's form (any text is a key)
    // The program's readers of the file, then its writer; what the readers
    // saw (after the save), as text.
    std::function<QByteArray(Start&)> run;
};

DataFile data_file(const char* name, const QString& rel, const QByteArray& good, bool lines = false,
                   std::vector<Form> not_damage = {})
{
    DataFile f;
    f.name = name;
    f.rel = rel;
    f.good = good;
    f.lines = lines;
    f.not_damage = std::move(not_damage);
    return f;
}

QByteArray dump(const Json& v)
{
    return json_dump_bytes(v, JsonStyle::compact());
}

QByteArray dump(const std::vector<Json>& v)
{
    Json a = Json::array();
    for (const Json& x : v)
        a.push_back(x);
    return dump(a);
}

template <class F>
void tolerate(F&& f)
{
    try {
        f();
    } catch (const std::exception&) {
        // a refused save or an unreadable file: the rule's answer
    }
}

QByteArray line_file(const std::function<Json(int)>& rec)
{
    QByteArray out;
    for (int i = 1; i <= 3; ++i)
        out += QByteArray::fromStdString(gen_detail::line_text(rec(i))) + "\n";
    return out;
}

std::vector<DataFile> data_files()
{
    std::vector<DataFile> out;
    const auto keep = [](int i) { return QStringLiteral("keep-%1").arg(i).toStdString(); };

    out.push_back(data_file("queue", "ui/video_data/queue.jsonl",
                   line_file([&](int i) { return pending_record(QString::fromStdString(keep(i))); }), true));
    out.back().run = [](Start& s) {
        tolerate([&] { clear_finished(s.ui); });
        QByteArray seen;
        tolerate([&] { seen = dump(load_queue(s.ui)); });
        return seen;
    };

    out.push_back(data_file("ledger", "ui/video_data/ledger.jsonl", line_file([&](int i) {
                       return Ledger::row_of(pending_record(QString::fromStdString(keep(i))), "2025-03-07 10:00:00");
                   }),
                   true));
    out.back().run = [](Start& s) {
        tolerate([&] { ledger_rows(s.ui); });
        tolerate([&] { _ledger_append(s.ui, pending_record(QStringLiteral("added"))); });
        QByteArray seen;
        tolerate([&] { seen = dump(ledger_rows(s.ui)); });
        return seen;
    };

    out.push_back(data_file("credits", "ui/video_data/credits.jsonl", line_file([&](int i) {
                       return Json{{"ts", "2025-03-07 10:00:00"}, {"type", "sync"}, {"amount", i},
                                   {"task_id", nullptr}, {"note", keep(i)}};
                   }),
                   true));
    out.back().run = [](Start& s) {
        tolerate([&] { credits_balance(s.ui); });
        tolerate([&] { credits_append(s.ui, QStringLiteral("recharge"), 2.0, std::nullopt, QStringLiteral("added")); });
        QByteArray seen;
        tolerate([&] { seen = dump(gen_detail::read_jsonl_values(s.ui.paths.credits)); });
        return seen;
    };

    const QByteArray config = gen_detail::pretty_text(Json{{"out_dir", "/o"}, {"keep-1", 1}, {"keep-2", 2}});
    for (const char* where : {"ui/video_data/config.json", "video_data/config.json"}) {
        const bool ui = QByteArray(where).startsWith("ui/");
        out.push_back(data_file(ui ? "config" : "program folder config", where, config));
        out.back().run = [ui](Start& s) {
            const GenContext& ctx = ui ? s.ui : s.prog;
            tolerate([&] { set_out_dir(ctx, QStringLiteral("/new")); });
            return dump(load_config(ctx));
        };
    }

    Json prices = Json::object();
    for (const auto& [k, v] : _USER_PRICE_FALLBACK())
        prices[k] = v;
    prices["keep-1"] = 1;
    prices["keep-2"] = 2;
    for (const char* where : {"ui/video_data/user_pricing.json", "video_data/user_pricing.json"}) {
        const bool ui = QByteArray(where).startsWith("ui/");
        out.push_back(data_file(ui ? "user prices" : "program folder user prices", where, gen_detail::pretty_text(prices)));
        out.back().run = [ui](Start& s) {
            // Its save is the seeding at start.
            const GenContext& ctx = ui ? s.ui : s.prog;
            user_price_for(ctx, QStringLiteral("768P"));
            Json v;
            gen_detail::read_object_file(ctx.paths.user_pricing, &v);
            return dump(v);
        };
    }

    out.push_back(data_file("upstream prices", "ui/video_data/pricing.json",
                   gen_detail::pretty_text(Json{{"2K", 0.5}, {"keep-1", 1}, {"keep-2", 2}})));
    out.back().run = [](Start& s) {
        price_for(s.ui, QStringLiteral("2K"));
        tolerate([&] { cache_prices(s.ui, Json{{"4K", 0.9}}); });
        Json v;
        gen_detail::read_object_file(s.ui.paths.pricing, &v);
        return dump(v);
    };

    out.push_back(data_file("token", "ui/video_data/token.json",
                   json_dump_bytes(Json{{"token", "keep-1"}, {"username", "keep-2"}, {"auto_login", true}},
                                   JsonStyle::spaced())));
    out.back().run = [](Start&) {
        const std::optional<Json> before = load_token();
        save_token(QStringLiteral("new"), QStringLiteral("keep-2"), true);
        return before ? dump(*before) : QByteArray();
    };

    out.push_back(data_file("device", "ui/video_data/device.json",
                   json_dump_bytes(Json{{"id", "keep1234"}, {"name", "host keep-2"}}, JsonStyle{-1, ", ", ": ", true})));
    out.back().run = [](Start& s) {
        DeviceStore store([&] { return s.ui.paths.dir; }, [] { return QStringLiteral("h"); });
        return store.device().id.toUtf8();
    };

    out.push_back(data_file("key", "ui/video_data/key.txt", "keep-1-keep-2\n", false,
                   {Form::cut, Form::cut_mid_line, Form::not_json, Form::wrong_type}));
    out.back().run = [](Start& s) {
        QByteArray seen;
        tolerate([&] { seen = read_key(s.ui).toUtf8(); });
        tolerate([&] { write_key(s.ui, QStringLiteral("new-key")); });
        return seen;
    };

    out.push_back(data_file("normalisation page state", "ui/normalize_state.json",
                   gen_detail::pretty_text(Json{{"left", Json::array({"/keep-1"})}, {"keep-2", 1}})));
    out.back().run = [](Start& s) {
        const QString path = s.base.file(QStringLiteral("ui/normalize_state.json"));
        Json before;
        normalize::read_state_file(path, &before);
        std::lock_guard lk(normalize::fp_lock());
        normalize::rewrite_state_file(path, [](Json& obj) { obj["added"] = 1; });
        return dump(before);
    };
    return out;
}

QByteArray damaged(const DataFile& f, Form form)
{
    const QByteArray g = f.good;
    if (f.lines) {
        const QList<QByteArray> l = g.split('\n');  // three records and ""
        switch (form) {
        case Form::cut: return l[0] + "\n" + l[1] + "\n" + l[2].left(l[2].size() / 2);
        case Form::cut_mid_line: return l[0] + "\n" + l[1].left(l[1].size() / 2) + "\n" + l[2] + "\n";
        case Form::not_json: return l[0] + "\nnot json at all\n" + l[1] + "\n" + l[2] + "\n";
        case Form::wrong_type: return l[0] + "\n[\"keep-x\"]\n" + l[1] + "\n" + l[2] + "\n";
        case Form::bad_utf8: return l[0] + "\n" + QByteArray(l[1]).replace("keep-2", "keep\xFF-2") + "\n" + l[2] + "\n";
        case Form::nul: return l[0] + "\n" + QByteArray(l[1]).replace("keep-2", QByteArray("keep\0-2", 7)) + "\n" + l[2] + "\n";
        default: return g;
        }
    }
    switch (form) {
    case Form::cut: return g.left(g.size() / 2);
    case Form::cut_mid_line: return g.left(g.indexOf("keep") + 4);
    case Form::not_json: return "not json at all";
    case Form::wrong_type: return "[\"keep-1\"]";
    case Form::bad_utf8: return QByteArray(g).replace("keep-2", "keep\xFF-2");
    case Form::nul: return g + QByteArray("\0{\"more\": 1}", 12);
    default: return g;
    }
}

// The records of a file of lines that still read in its damaged form.
QStringList readable_records(const DataFile& f, Form form)
{
    if (!f.lines || form == Form::folder || form == Form::unreadable || form == Form::fifo || form == Form::device)
        return {};
    QStringList all{"keep-1", "keep-2", "keep-3"};
    if (form == Form::cut)
        all.removeAll("keep-3");
    if (form == Form::cut_mid_line || form == Form::bad_utf8 || form == Form::nul)
        all.removeAll("keep-2");
    return all;
}

bool names_in_a_warning(const QString& path)
{
    for (const QString& line : QString::fromUtf8(read_all(UI_LOG_FILE())).split('\n'))
        if (line.contains(QStringLiteral("[WARN]")) && line.contains(path))
            return true;
    return false;
}

}  // namespace

TEST(GenDataFiles, EveryFileKeepsWhatItHeldAndSaysSo)
{
    // Root reads through mode 000: a link to itself is what nobody can open.
    const bool root = ::geteuid() == 0;
    for (const DataFile& f : data_files()) {
        for (Form form : {Form::cut, Form::cut_mid_line, Form::not_json, Form::wrong_type, Form::bad_utf8, Form::nul,
                          Form::folder, Form::unreadable, Form::fifo, Form::device}) {
            if (std::find(f.not_damage.begin(), f.not_damage.end(), form) != f.not_damage.end())
                continue;
            SCOPED_TRACE(std::string(f.name) + " / " + form_name(form));
            Start s;
            const QString path = s.base.file(f.rel);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            const QByteArray bytes = damaged(f, form);
            if (form == Form::folder) {
                ASSERT_TRUE(QDir().mkpath(path + "/inside"));
            } else if (form == Form::fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else if (form == Form::device) {
                ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0);
            } else if (form == Form::unreadable && root) {
                ASSERT_EQ(::symlink(QFileInfo(path).fileName().toUtf8().constData(), QFile::encodeName(path).constData()), 0);
            } else {
                QFile out(path);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(bytes);
                out.close();
                if (form == Form::unreadable)
                    QFile::setPermissions(path, {});
            }

            QElapsedTimer took;
            took.start();
            EXPECT_NO_THROW(s.start());  // the program starts whatever the file holds
            const QByteArray seen = f.run(s);
            // What is no file is never waited on (a pipe's open waits for a writer).
            if (form == Form::fifo || form == Form::device) {
                EXPECT_LT(took.elapsed(), test_limit_ms(1000));
            }

            EXPECT_TRUE(names_in_a_warning(path)) << read_all(UI_LOG_FILE()).toStdString();
            for (const QString& rec : readable_records(f, form)) {
                EXPECT_TRUE(seen.contains(rec.toUtf8())) << rec.toStdString() << " not read: " << seen.toStdString();
                EXPECT_TRUE(read_all(path).contains(rec.toUtf8())) << rec.toStdString() << " not in the file";
            }
            if (QByteArray(f.name) == "device") {
                // The service knows the device by its id: kept wherever it still reads.
                if (bytes.contains("\"id\": \"keep1234\"") && form != Form::unreadable && form != Form::folder &&
                    form != Form::fifo && form != Form::device)
                    EXPECT_EQ(seen, "keep1234");
                else
                    EXPECT_NE(seen, "keep1234");
            }

            // Never replaced while it cannot be read; else its bytes are kept.
            if (form == Form::folder) {
                EXPECT_TRUE(QFileInfo(path).isDir());
                continue;
            }
            if (form == Form::fifo || form == Form::device) {
                struct stat st {};
                ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_TRUE(form == Form::fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
                EXPECT_TRUE(QDir(QFileInfo(path).absolutePath())
                                .entryList({QFileInfo(path).fileName() + ".unreadable-*"}, QDir::Files | QDir::System)
                                .isEmpty());
                continue;
            }
            if (form == Form::unreadable) {
                if (root) {
                    EXPECT_TRUE(QFileInfo(path).isSymLink());
                } else {
                    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
                    EXPECT_EQ(read_all(path), bytes);
                }
                continue;
            }
            const QByteArray now = read_all(path);
            bool kept = now.startsWith(bytes);
            const QDir dir = QFileInfo(path).dir();
            for (const QString& c : dir.entryList({QFileInfo(path).fileName() + ".unreadable-*"}, QDir::Files))
                kept = kept || read_all(dir.filePath(c)) == bytes;
            EXPECT_TRUE(kept) << "the original bytes are gone";
        }
    }
}
