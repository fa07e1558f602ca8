// Every store of the program folder over the ways its file can be found
// damaged: after the store has loaded it and saved a change, what the file held
// is still there (in the file, or in its ".unreadable-" copy), a "[WARN]" line
// names it, and a good file read and saved unchanged stays byte for byte.
#include "common/app_files.h"
#include "common/json.h"
#include "common/stores.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/stores/used_store.h"
#include "history/history_store.h"
#include "support/temp_dirs.h"
#include "session/card_store.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <unistd.h>

using namespace ovx;

namespace {

// The one day shared by the fixtures' "_date", the name of the combination file and the clocks
// handed to the stores. If these drifted apart, a store would take a fixture for another day's
// data or write to a different file.
const QDate kDay(2024, 3, 9);

// Noon of kDay in local time, as seconds since the epoch. A store that turns it back into a local
// date gets kDay again, with twelve hours to spare on either side.
double noon()
{
    return double(QDateTime(kDay, QTime(12, 0)).toSecsSinceEpoch());
}

QByteArray pretty(const Json& v)
{
    return json_dump_bytes(v, JsonStyle::pretty(1));
}

// The form in which a store's answer goes back to the test. The test only searches this text for a
// marker such as "keep-me", so key order and spacing do not matter here.
QByteArray compact(const Json& v)
{
    return json_dump_bytes(v, JsonStyle::compact());
}

// How far a run goes after loading. Stores whose run has no branch for save_same only load on that
// step, so for them the byte comparison shows that loading alone leaves the file as it was.
enum class Step { load, save_same, save_change };

// A fresh program folder for one store and one case. Because the log lives in it as well, warnings
// of an earlier case cannot be counted for a later one.
struct Env {
    test::ScopedBaseDir base;  // the program folder; the UI log is there too
    QString file(const QString& name) const { return base.file(name); }
    // The fixtures are built before any Env exists, so a path inside the folder is written as
    // @DIR@ and filled in here. The text is taken by value, so the shared fixture keeps its
    // placeholder for the next case.
    QByteArray fill(QByteArray text) const { return text.replace("@DIR@", base.path().toUtf8()); }
    // Creates missing parent folders first, which names like "clips/added.mp4" need. The QFile
    // closes when it goes out of scope, so the bytes are in the file before a store opens it.
    void base_write(const QString& name, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(file(name)).absolutePath());
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

// One store: its file, the fixtures of its form, and how it loads and saves.
// Every fixture holds the record "keep-me"; a change adds the record "added";
// a wrong inner fixture also holds a record "bad-one" of the wrong kind.
struct Store {
    const char* name;
    QString file;
    // "good" is also the source of the cut, invalid UTF-8, NUL, byte-order mark and mode 000
    // cases. The two others are valid JSON of the wrong shape, so they get past the parser and
    // test the store's own type checks.
    QByteArray good, wrong_top, wrong_inner;
    // With this set, the wrong inner fixture goes through the same checks as a good file: no copy,
    // no warning, and the same bytes after an unchanged save.
    bool inner_kept = false;  // the store holds wrong inner values as they are: nothing is lost
    // With this set, the test does not expect "keep-me" in what the store loaded from the wrong
    // inner fixture. The copy of the file is still required.
    bool inner_whole = false; // a wrong inner value makes the whole file unreadable to the store
    bool appends = false;     // a save appends: what the file held stays at its start
    // Lifts just one check: that "keep-me" is still in a readable file after the change. A damaged
    // file must still end up whole in its copy.
    bool replaces = false;    // the change replaces what was there (a new undo snapshot, a card's cache)
    // Runs before the store's own file is written, for other files that the store needs beside it.
    std::function<void(Env&)> prepare = [](Env&) {};
    // A store of its own loads the file and, by `step`, saves; what it answered, as text.
    std::function<QByteArray(Env&, Step)> run = {};
};

// Both functions answer for the same day, so the "_date" in the use-count fixtures is today to the
// store.
mix::UsedClock used_clock()
{
    return {[] { return kDay; }, [] { return noon(); }};
}

// The table that the test walks. Each entry is pushed with its fixtures and flags in member order,
// then completed through out.back(), which is the newest entry only until the next push_back.
std::vector<Store> stores()
{
    std::vector<Store> out;
    // Valid JSON, but a list where these stores keep an object. It still holds "keep-me", so its
    // loss would be a real loss.
    const QByteArray top_list = R"(["keep-me"])";

    out.push_back({"settings", "halvane_settings.json", pretty(Json{{"output_root", "keep-me"}}), top_list,
                   pretty(Json{{"output_root", 5}, {"card_groups", "keep-me"}}), true});
    out.back().run = [](Env&, Step step) {
        Json s = load_settings();
        if (step == Step::save_same)
            save_settings(s);
        if (step == Step::save_change) {
            s["added"] = true;
            save_settings(s);
        }
        return compact(s);
    };

    // In the wrong inner fixture "final" is damaged and "keep-me" sits in "qing", so one bad
    // section must not cost the other. The change below is then made in "final", the very section
    // that was damaged.
    out.push_back({"effect parameters", "dedup_params.json",
                   pretty(Json{{"final", {{"mask_dir", "keep-me"}}}, {"qing", Json::object()}}), "[1]",
                   pretty(Json{{"final", "bad-one"}, {"qing", {{"mask_dir", "keep-me"}}}})});
    out.back().run = [](Env&, Step step) {
        Json p = load_params(Json::object());
        if (step == Step::save_same)
            save_params(p);
        if (step == Step::save_change) {
            p["final"]["added"] = 1;
            save_params(p);
        }
        return compact(p);
    };

    // The wrong inner preset is a plain string instead of an object. The flag says that the store
    // keeps it as it is, through loading and saving.
    out.push_back({"presets", "dedup_presets.json", pretty(Json{{"p1", {{"crf", "keep-me"}}}}), top_list,
                   pretty(Json{{"p1", "keep-me"}}), true});
    out.back().run = [](Env&, Step step) {
        Json p = load_presets();
        if (step == Step::save_same)
            save_presets(p);
        if (step == Step::save_change) {
            p["added"] = Json::object();
            save_presets(p);
        }
        return compact(p);
    };

    // Makes the run function for the two files that CardStore handles, the cards and their
    // parameter caches. The flag is captured by value because the returned function outlives this
    // call.
    auto cards_run = [](bool change_cache) {
        return [change_cache](Env& e, Step step) {
            CardStore store(CardStorePaths::in_folder(e.base.path()),
                            CardStoreClock{[] { return QDateTime(kDay, QTime(7, 8, 9)); }});
            LoadedCards loaded = store.read_cards();
            // The changes go into copies. loaded.cards stays as it was read, and that is what the
            // run returns, so "keep-me" in the answer comes from the file and not from the change.
            std::vector<Json> cards;
            for (const Json& c : loaded.cards)
                cards.push_back(c);
            if (step == Step::save_change) {
                // With no card loaded there is no cache to change, so a new card is added instead.
                if (change_cache && !cards.empty())
                    cards[0]["param_cache"] = Json{{"k", "added"}};
                else
                    cards.push_back(Json{{"uid", "n"}, {"product", "added"}});
            }
            if (step != Step::load) {
                // Pointers into "cards" are taken only after the last push_back, since growing the
                // vector could move its elements and leave the pointers dangling.
                std::vector<const Json*> refs;
                for (const Json& c : cards)
                    refs.push_back(&c);
                store.save_pass({refs, {}}, true, {});
                // The files are written by background writers. Without this wait the test could
                // read the file before the change has reached it.
                EXPECT_TRUE(store.wait_writers(ovx::test::test_limit(std::chrono::seconds(5))));
            }
            return compact(loaded.cards);
        };
    };
    out.push_back({"cards", "halvane_cards.json", R"([{"uid":"a","product":"keep-me"}])",
                   R"({"cards":[{"uid":"a","product":"keep-me"}]})", R"([{"uid":"a","product":"keep-me"},"bad-one"])"});
    out.back().run = cards_run(false);

    // The flags are inner_kept false and inner_whole true. The wrong inner fixture has no
    // "keep-me" at all, so there would be nothing to find in the loaded cards.
    out.push_back({"clip-parameter caches", "param_cache.json", R"({"0":{"src":"/s","cache":{"k":"keep-me"}}})",
                   R"([{"src":"/s"}])", R"({"0":["bad-one"]})", false, true});
    out.back().replaces = true;
    // The cache needs a card to belong to: this one has the source folder "/s", the same as the
    // "src" in the cache fixture. The card itself does not hold "keep-me", so finding it in the
    // loaded cards proves that the cache was joined to the card.
    out.back().prepare = [](Env& e) { e.base_write("halvane_cards.json", R"([{"uid":"a","src_dir":"/s"}])"); };
    out.back().run = cards_run(true);

    const std::string day = kDay.toString(Qt::ISODate).toStdString();
    // The counts sit under scope "c", then "t". The change below records "added" under the same
    // two keys, so it lands beside "keep-me" and a careless rewrite of that scope would show.
    out.push_back({"use counts", "mix_used.json",
                   pretty(Json{{"scopes", {{"c", {{"t", {{"keep-me", {{"n", 2}, {"t", 5.0}}}}}}}}},
                               {"legacy", Json::object()},
                               {"_date", day}}),
                   top_list,
                   pretty(Json{{"scopes", {{"c", {{"t", {{"keep-me", {{"n", 2}, {"t", 5.0}}}, {"bad-one", {{"n", "x"}}}}}}}}},
                               {"legacy", Json::object()},
                               {"_date", day}})});
    out.back().run = [](Env& e, Step step) {
        mix::UsedStore store(mix::UsedStorePaths::in_folder(e.base.path()), used_clock());
        // Read before anything is recorded, so the answer shows the file's content alone.
        const Json seen = store._read_used_raw();
        if (step == Step::save_same) {
            store._used_flush();
            store.wait_used_flushed(ovx::test::test_limit_s(10));
        }
        if (step == Step::save_change) {
            store.record_used_batch({"added"}, true, 50, "c", "t");
            store.wait_used_flushed(ovx::test::test_limit_s(10));
        }
        return compact(seen);
    };

    out.push_back({"use-count backups of cards", "mix_used_card_bak.json",
                   pretty(Json{{"c", {{"t", {{"keep-me", {{"n", 1}, {"t", 0.0}}}}}}}}), top_list,
                   pretty(Json{{"c", {{"t", {{"keep-me", {{"n", 1}, {"t", 0.0}}}, {"bad-one", {{"n", "x"}}}}}}}})});
    // A reset is what writes a backup. "added" is therefore first counted under "n" and then "n"
    // is reset, which must add a backup for "n" and leave the one for "c" in place.
    out.back().run = [](Env& e, Step step) {
        mix::UsedStore store(mix::UsedStorePaths::in_folder(e.base.path()), used_clock());
        const Json seen = store._used_card_bak_from_file();
        if (step == Step::save_change) {
            store.record_used_batch({"added"}, true, 50, "n", "t");
            store.reset_used("n");
            store.wait_used_flushed(ovx::test::test_limit_s(10));
        }
        return compact(seen);
    };

    out.push_back({"use-count undo", "mix_used_undo.json",
                   pretty(Json{{"kind", "all"}, {"scopes", Json::object()},
                               {"legacy", {{"keep-me", {{"n", 1}, {"t", 0.0}}}}}, {"_date", day}}),
                   top_list,
                   pretty(Json{{"kind", "all"}, {"scopes", Json::object()},
                               {"legacy", {{"keep-me", {{"n", 1}, {"t", 0.0}}}, {"bad-one", {{"n", "x"}}}}},
                               {"_date", day}})});
    out.back().replaces = true;
    // Works like the backups, but with a reset of everything: the counts just recorded become the
    // new undo snapshot, which takes the place of the one holding "keep-me".
    out.back().run = [](Env& e, Step step) {
        mix::UsedStore store(mix::UsedStorePaths::in_folder(e.base.path()), used_clock());
        const Json seen = store._used_undo_from_file();
        if (step == Step::save_change) {
            store.record_used_batch({"added"}, true);
            store.reset_used();
            store.wait_used_flushed(ovx::test::test_limit_s(10));
        }
        return compact(seen);
    };

    out.push_back({"overlay use counts", "ov_used.json", pretty(Json{{"keep-me", {{"n", 1}, {"t", 0.0}}}, {"_date", day}}),
                   top_list,
                   pretty(Json{{"keep-me", {{"n", 1}, {"t", 0.0}}}, {"bad-one", {{"n", "x"}}}, {"_date", day}})});
    out.back().run = [](Env& e, Step step) {
        mix::OvUsedStore store(e.file("ov_used.json"), [] { return noon(); });
        Json m = store.load();
        // A copy taken before "added" goes into m, so the answer is what was loaded.
        const Json seen = m;
        if (step == Step::save_same)
            store.save(m);
        if (step == Step::save_change) {
            m["added"] = Json{{"n", 1}, {"t", 1.0}};
            store.save(m);
        }
        return compact(seen);
    };

    const Json space = {{"round", 1}, {"legacy_round", 1}, {"last_dir", "/o"}, {"seed_dirs", Json::array()}};
    // Here the top level is an object with the right version, and the list stands one level down,
    // in "spaces". That is still a file the store cannot use, so it is treated as a wrong top
    // type.
    out.push_back({"rounds", "mix_rounds.json", pretty(Json{{"version", 1}, {"spaces", {{"keep-me", space}}}}),
                   pretty(Json{{"version", 1}, {"spaces", Json::array({"keep-me"})}}),
                   pretty(Json{{"version", 1}, {"spaces", {{"keep-me", space}, {"bad-one", 5}}}})});
    out.back().run = [](Env& e, Step step) {
        mix::RoundStore store(e.file("mix_rounds.json"), [] { return noon(); });
        const Json seen = store.rounds_load();
        if (step == Step::save_same)
            store.rounds_save(seen);
        if (step == Step::save_change) {
            // Only a folder or a file of mode 000 may end in the catch. In the other cases the
            // test looks for "added" in the file afterwards, so a run stopped there would fail.
            try {
                store.begin_round_run("added", "/o");
            } catch (const mix::RoundStoreError&) {
                // a file that cannot be read stops the run
            }
        }
        return compact(seen);
    };

    out.push_back({"run history", "history.json", R"({"keep-me":[{"count":1}]})", top_list,
                   R"({"keep-me":[{"count":1}],"bad-one":5})"});
    out.back().run = [](Env& e, Step step) {
        history::HistoryStore store(e.file("history.json"));
        const Json seen = store.load_history();
        if (step == Step::save_change)
            store.add_history("added", Json{{"count", 2}});
        return compact(seen);
    };

    // Gives "mix_combos_2024-03-09.jsonl". The store gets noon of the same day as its clock, so
    // the new record is appended to this file and not to another day's.
    const QString day_file = QStringLiteral("mix_combos_%1.jsonl").arg(kDay.toString(Qt::ISODate));
    // One JSON value per line. Both damaged fixtures keep a good first line and spoil the second,
    // so the damage is in a single record and not in the whole file.
    out.push_back({"combination records", day_file, "{\"c\": [[\"@DIR@/clips/keep-me.mp4\"]]}\n",
                   "{\"c\": [[\"@DIR@/clips/keep-me.mp4\"]]}\n5\n",
                   "{\"c\": [[\"@DIR@/clips/keep-me.mp4\"]]}\n{\"c\": \"bad-one\"}\n"});
    out.back().appends = true;
    // Puts both clips on disk before the store reads a record naming one or writes a record naming
    // the other.
    out.back().prepare = [](Env& e) {
        e.base_write("clips/keep-me.mp4", "x");
        e.base_write("clips/added.mp4", "y");
    };
    out.back().run = [](Env& e, Step step) {
        mix::ComboHistory h(e.base.path(), [] { return noon(); });
        Json seen = Json::array();
        for (const mix::ComboRecord& r : h.load_combo_records())
            seen.push_back(u8(r.c.join('|')));
        if (step == Step::save_change)
            h.write_combos_disk({mix::PendingCombo{{e.file("clips/added.mp4")}, {}, {}, {}, std::nullopt}});
        return compact(seen);
    };
    return out;
}

// The ways the file is found. Good and byte-order mark count as readable for every store, wrong
// inner types only for stores with inner_kept, and the rest are damage.
enum class Case { good, empty, cut, wrong_top, wrong_inner, bad_utf8, nul, bom, nested_deep, folder, mode_000 };

const char* case_name(Case c)
{
    switch (c) {
    case Case::good: return "good";
    case Case::empty: return "empty";
    case Case::cut: return "cut";
    case Case::wrong_top: return "wrong top type";
    case Case::wrong_inner: return "wrong inner types";
    case Case::bad_utf8: return "invalid UTF-8";
    case Case::nul: return "a NUL and more after it";
    case Case::bom: return "byte-order mark";
    case Case::nested_deep: return "nested deep";
    case Case::folder: return "a folder in its place";
    case Case::mode_000: return "mode 000";
    }
    return "?";
}

// The log lines that are warnings and also hold the full path. The name of an ".unreadable-" copy
// begins with that path, so a line that names just the copy counts too.
QStringList warn_lines_naming(const QString& path)
{
    QStringList out;
    for (const QString& line : QString::fromUtf8(test::read_all(UI_LOG_FILE())).split('\n'))
        if (line.contains(QStringLiteral("[WARN]")) && line.contains(path))
            out << line;
    return out;
}

}  // namespace

TEST(StoredFiles, EveryStoreKeepsWhatADamagedFileHeld)
{
    for (const Store& s : stores()) {
        for (Case c : {Case::good, Case::empty, Case::cut, Case::wrong_top, Case::wrong_inner, Case::bad_utf8, Case::nul,
                       Case::bom, Case::nested_deep, Case::folder, Case::mode_000}) {
            // Adds the store and the case to each failure message; the same checks run for every
            // pair, so the line of a failure alone would not tell which one it was.
            SCOPED_TRACE(std::string(s.name) + " / " + case_name(c));
            if (c == Case::mode_000 && ::geteuid() == 0)
                continue;  // root reads a file of mode 000
            Env e;
            s.prepare(e);
            const QString path = e.file(s.file);
            const QByteArray good = e.fill(s.good);
            QByteArray bytes;
            switch (c) {
            case Case::good: bytes = good; break;
            case Case::empty: break;
            // For the cards, 33 bytes become the first 16, which end in the middle of the key
            // "product". "keep-me" may be gone from the cut file itself, so the copy is later
            // compared with these bytes and not searched for the marker.
            case Case::cut: bytes = good.left(good.size() / 2); break;
            case Case::wrong_top: bytes = e.fill(s.wrong_top); break;
            case Case::wrong_inner: bytes = e.fill(s.wrong_inner); break;
            // 0xFF can never occur in UTF-8. The length stays the same and the JSON around it
            // stays well formed, so the encoding is the only damage.
            case Case::bad_utf8: bytes = QByteArray(good).replace("keep-me", "keep\xFFme"); break;
            // A parser that stops at the NUL would read the rest as nothing.
            case Case::nul: bytes = good + QByteArray("\0{\"after-nul\": 1}\n", 18); break;
            case Case::bom: bytes = "\xEF\xBB\xBF" + good; break;
            // A parser that calls itself for each bracket could run out of stack at this depth,
            // which would end the whole test program and not just fail one check.
            case Case::nested_deep: bytes = QByteArray(100000, '[') + (s.appends ? "\n" : ""); break;
            case Case::folder: break;
            case Case::mode_000: bytes = good; break;
            }
            if (c == Case::folder)
                ASSERT_TRUE(QDir().mkpath(path + "/inside"));
            else
                e.base_write(s.file, bytes);
            // Comes after the write, which could not open the file once its permissions are gone.
            if (c == Case::mode_000)
                QFile::setPermissions(path, {});

            // Splits the cases in two: what the store must read whole and without a word, and what
            // it must report.
            const bool readable_form = c == Case::good || c == Case::bom || (c == Case::wrong_inner && s.inner_kept);
            if (readable_form) {
                // Read whole; saved unchanged, the file stays byte for byte.
                const QByteArray seen = s.run(e, Step::save_same);
                EXPECT_TRUE(seen.contains("keep-me")) << seen.toStdString();
                // Checked before the second run changes the file. In the byte-order mark case the
                // three leading bytes must survive too, so a store that rewrote the file without
                // them would fail here.
                EXPECT_EQ(test::read_all(path), bytes);
                const QByteArray again = s.run(e, Step::save_change);
                EXPECT_TRUE(again.contains("keep-me")) << again.toStdString();
                const QByteArray now = test::read_all(path);
                EXPECT_TRUE(now.contains("added")) << now.toStdString();
                if (!s.replaces) {
                    EXPECT_TRUE(now.contains("keep-me")) << now.toStdString();
                }
                EXPECT_TRUE(QDir(e.base.path()).entryList({s.file + ".unreadable-*"}, QDir::Files).isEmpty());
                EXPECT_TRUE(warn_lines_naming(path).isEmpty()) << warn_lines_naming(path).join('\n').toStdString();
                continue;
            }

            // A single run loads the damaged file and saves a change, so the load must not leave
            // behind anything that lets the save overwrite the old content.
            const QByteArray seen = s.run(e, Step::save_change);
            const QStringList warns = warn_lines_naming(path);
            if (c == Case::folder || c == Case::mode_000) {
                // Never replaced; the store said so, a folder in the stores'
                // one wording for what is no file.
                if (c == Case::folder) {
                    EXPECT_TRUE(QFileInfo(path).isDir());
                    EXPECT_TRUE(warns.join('\n').contains(QStringLiteral("不是普通文件（文件夹）"))) << warns.join('\n').toStdString();
                    EXPECT_FALSE(warns.join('\n').contains(QStringLiteral("Errno"))) << warns.join('\n').toStdString();
                }
                // Lets the test read the file of mode 000 back for the comparison below.
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
                if (c == Case::mode_000) {
                    EXPECT_EQ(test::read_all(path), bytes);
                }
                EXPECT_FALSE(warns.isEmpty());
                continue;
            }
            // One bad record must not cost the good ones. Stores with inner_kept never get here,
            // as they took the readable path above.
            if (c == Case::wrong_inner && !s.inner_whole) {
                EXPECT_TRUE(seen.contains("keep-me")) << seen.toStdString();  // what read is in use
            }
            const QByteArray now = test::read_all(path);
            EXPECT_TRUE(now.contains("added")) << now.toStdString();  // the save went through
            const QStringList copies = QDir(e.base.path()).entryList({s.file + ".unreadable-*"}, QDir::Files);
            // The damaged bytes must still be the start of the file, so nothing was lost and no
            // copy is due. An empty file is a normal start for such a store, so no warning is
            // asked for.
            if (s.appends) {
                EXPECT_TRUE(now.startsWith(bytes));
                EXPECT_TRUE(copies.isEmpty());
                if (c != Case::empty) {
                    EXPECT_FALSE(warns.isEmpty());
                }
                continue;
            }
            // For the stores that rewrite their file, an empty file must be warned about as well,
            // though it leaves no copy.
            EXPECT_FALSE(warns.isEmpty());
            if (c == Case::empty) {
                EXPECT_TRUE(copies.isEmpty());  // nothing to keep
                continue;
            }
            // Exactly one copy, even though both the load and the save may meet the same damaged
            // file. It is an ASSERT because copies[0] below would be out of range on an empty
            // list.
            ASSERT_EQ(copies.size(), 1);
            const QString copy = e.file(copies[0]);
            EXPECT_EQ(test::read_all(copy), bytes);
            // The warning must give the path of the copy, since that is how the user learns where
            // the old content went.
            EXPECT_TRUE(warns.join('\n').contains(copy)) << warns.join('\n').toStdString();
        }
    }
}
