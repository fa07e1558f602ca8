// The product-name guess from a track folder, and the name cleaner.
#include "engine/naming/product_name.h"

#include "common/app_files.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::naming;

TEST(ProductName, CleanTable)
{
    const std::pair<QString, QString> cases[] = {
        {"产品E (12)", "产品E"}, {"产品F段(3)", "产品F"}, {"产品G(3)段", "产品G(3)"},
        {"  产品H  ", "产品H"},  {"产品I(x)", "产品I(x)"}, {"(3)", ""},
        {"产品J段段", "产品J段"}, {"产品K（3）", "产品K（3）"},  // full-width parentheses stay
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(_clean_product(in), want) << in.toStdString();
}

TEST(ProductName, DetectTable)
{
    const std::pair<QString, QString> cases[] = {
        {"/素材库/组A/产品B(2)/片头", "产品B"},
        {"/成片/产品C段/本月/片头", "产品C"},
        {"/x/产品D/三月/片头", "产品D"},
        {"/x/产品D/三月/片头/../片头", "产品D"},         // ".." resolved first
        {"/ovx-none/素材库/组A", "ovx-none"},            // "素材库" too close to the end: third from the end
        {"/a", "a"},                                     // fewer than three components: the last one
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(detect_product_name({in, "/ignored/素材库/x/y"}), want) << in.toStdString();
    EXPECT_EQ(detect_product_name({}), "");
}

TEST(ProductName, DetectResolvesLinks)
{
    test::TempDir d;
    ASSERT_TRUE(QDir(d.path()).mkpath("lib/产品L段/本月/片头"));
    ASSERT_TRUE(QFile::link(d.file("lib/产品L段/本月"), d.file("shortcut")));
    EXPECT_EQ(detect_product_name({d.file("shortcut/片头")}), "产品L");
}

TEST(ProductName, FilmLibraryInProgramFolder)
{
    EXPECT_EQ(DEFAULT_FILM_LIB(), base_dir() + "/成片库");
}
