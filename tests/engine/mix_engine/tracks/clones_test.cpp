// Finding a clone's source again: every verdict, and the pending list.
#include "engine/mix_engine/tracks/clones.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using test::J;

// Runs a table of clones through the source search and checks both the verdict and the record it
// points to, then checks which clones are listed as pending. The search goes from strong evidence
// to weak: the folder first, then clip file names, then the name alone. A pass that finds several
// equal matches ends the search with an ambiguous verdict instead of handing over to the next one.
// The name counts by itself only for a clone that carries no folder or clips.
TEST(CloneSource, VerdictTable)
{
    const struct {
        const char* what;
        const char* clone;
        const char* candidates;
        // Null and "[]" are different cases: null lets the folder pass search the candidates,
        // while an empty pool gives it nothing to find, so the clip names decide.
        const char* pool;  // nullptr: the candidates
        // Counts raw list positions, skipped elements included: in the last row three non-maps
        // come first, so the match is 3.
        int hit;           // index into the pool (path verdicts) or candidates; -1 none
        // For clone_of " A " the expected hit is the candidate "A", not " A ": blanks are trimmed
        // from the clone's side only.
        QString how;
    } cases[] = {
        {"folder wins over name", R"({"clone_of": "B", "clone_path": "/P/A"})",
         R"([{"name": "A", "path": "/P//A/"}, {"name": "B", "path": "/P/B"}])", nullptr, 0, "path"},
        {"two with the folder, one named", R"({"clone_of": " A ", "clone_path": "/P/A"})",
         R"([{"name": "A2", "path": "/P/A"}, {"name": "A", "path": "/P/A"}])", nullptr, 1, "path"},
        {"two with the folder, none named", R"({"clone_of": "C", "clone_path": "/P/A", "clips": ["/P/A/x.mp4"]})",
         R"([{"name": "A2", "path": "/P/A", "clips": ["/P/A/x.mp4"]}, {"name": "A", "path": "/P/A"}])", nullptr, -1,
         "ambiguous-path"},
        {"folder from the clips", R"({"clone_of": "X", "clips": ["/P/A/1.mp4", "/P/A/2.mp4"]})",
         R"([{"name": "B", "path": "/P/B"}, {"name": "A", "clips": ["/P/A/9.mp4"]}])", nullptr, 1, "path"},
        {"clip names", R"({"clone_of": "A", "clips": ["/Old/x.mp4", "/Old/y.mp4"]})",
         R"([{"name": "N", "path": "/P/N", "clips": ["/P/N/x.mp4", "/P/N/y.mp4", "/P/N/z.mp4"]},
             {"name": "M", "path": "/P/M", "clips": ["/P/M/x.mp4"]}])", nullptr, 0, "clips"},
        {"picked names count", R"({"clone_of": "A", "clips": ["/Old/x.mp4"], "picked": ["/Old2/q.mp4"]})",
         R"([{"name": "N", "path": "/P/N", "clips": ["/P/N/x.mp4"]},
             {"name": "M", "path": "/P/M", "clips": ["/P/M/x.mp4", "/P/M/q.mp4"]}])", nullptr, 1, "clips"},
        {"clip names twice", R"({"clone_of": "A", "clips": ["/Old/x.mp4", "/Old/y.mp4"]})",
         R"([{"name": "N", "path": "/P/N", "clips": ["/P/N/x.mp4", "/P/N/y.mp4"]},
             {"name": "M", "path": "/P/M", "clips": ["/P/M/y.mp4", "/P/M/x.mp4"]}])", nullptr, -1, "ambiguous-clips"},
        {"folder field but nothing found", R"({"clone_of": "A", "path": "/Old/A"})",
         R"([{"name": "A", "path": "/P/A"}])", nullptr, -1, "unmatched"},
        {"name alone", R"({"clone_of": "A"})", R"([{"name": "A", "path": "/P/A"}, {"name": "B"}])", nullptr, 0, "name"},
        {"name with blanks matches trimmed", R"({"clone_of": " A "})", R"([{"name": " A "}, {"name": "A"}])", nullptr,
         1, "name"},
        {"name twice", R"({"clone_of": "A"})", R"([{"name": "A"}, {"name": "A"}])", nullptr, -1, "ambiguous-name"},
        {"no such name", R"({"clone_of": "A"})", R"([{"name": "B"}])", nullptr, -1, "unknown"},
        {"blank clone_of", R"({"clone_of": "  "})", R"([{"name": "  "}])", nullptr, -1, "unknown"},
        {"empty pool: the later passes decide", R"({"clone_of": "A", "clone_path": "/P/A", "clips": ["/P/A/1.mp4"]})",
         R"([{"name": "A", "path": "/Q/A", "clips": ["/Q/A/1.mp4"]}])", "[]", 0, "clips"},
        {"the pool is searched by folder only", R"({"clone_of": "S", "clone_path": "/P/S"})",
         R"([{"name": "A", "path": "/P/A"}])", R"([{"name": "A", "path": "/P/A"}, {"name": "S2", "path": "/P/S"}])", 1,
         "path"},
        {"non-maps ignored", R"({"clone_of": "A"})", R"([1, "A", null, {"name": "A"}])", nullptr, 3, "name"},
    };
    for (const auto& c : cases) {
        const Json cands = J(c.candidates);
        // Both lists need names that live through the checks, because the result points into one
        // of them.
        const Json pool = c.pool ? J(c.pool) : Json();
        const CloneSource got = resolve_clone_source(J(c.clone), cands, c.pool ? &pool : nullptr);
        EXPECT_EQ(got.how, c.how) << c.what;
        // Only a folder verdict can point into the pool; clip and name verdicts point into the
        // candidates even when a pool is given.
        const Json& from = c.pool && c.how == "path" ? pool : cands;
        // The -1 has to be caught before the cast, which would turn it into a huge index.
        if (c.hit < 0)
            EXPECT_EQ(got.hit, nullptr) << c.what;
        else
            EXPECT_EQ(got.hit, &from[size_t(c.hit)]) << c.what;  // the record itself, not a copy
    }
}

TEST(CloneSource, PendingList)
{
    const Json tracks = J(R"([
        {"name": "A"},
        {"name": "c1", "clone_of": "A", "clone_src_pending": true},
        {"name": "c2", "clone_of": "A", "clone_src_pending": true, "enabled": false},
        {"name": "c3", "clone_of": "", "clone_src_pending": true},
        {"clone_of": "A", "clone_src_pending": true, "enabled": true},
        {"name": "c5", "clone_of": "A"},
        "junk",
        {"name": "c1", "clone_of": "B", "clone_src_pending": 1}
    ])");
    // c2 is disabled, c3 has an empty clone_of and c5 has no flag, so they drop out. A clone
    // without a name gives an empty string, a flag of 1 counts like true, and the repeated c1
    // stays.
    EXPECT_EQ(pending_clone_sources(tracks), (QStringList{"c1", "", "c1"}));
    EXPECT_TRUE(pending_clone_sources(J(R"([{"name": "A"}])")).isEmpty());
    EXPECT_TRUE(pending_clone_sources(nullptr).isEmpty());
}
