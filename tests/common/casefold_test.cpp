// Full case folding of names.
#include "common/casefold.h"

#include <gtest/gtest.h>

using namespace ovx;

TEST(CaseFold, FullFoldingTable)
{
    struct Case {
        const char* in;
        const char* want;
    };
    for (const Case& c : std::vector<Case>{{"Clip.MP4", "clip.mp4"},
                                           {"Straße.mp4", "strasse.mp4"},
                                           {"STRASSE.MP4", "strasse.mp4"},
                                           {"ẞ", "ss"},
                                           {"ﬁle", "file"},
                                           {"İ", "i̇"},
                                           {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},
                                           {"ǅ", "ǆ"},
                                           {"成片Ａ.mp4", "成片ａ.mp4"},
                                           {"𐐀", "𐐨"},
                                           {"", ""}})
        EXPECT_EQ(fold_case(QString::fromUtf8(c.in)), QString::fromUtf8(c.want)) << c.in;
}
