#include "common/text_find.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

using namespace ovx;

namespace {

using Found = std::set<std::tuple<qsizetype, qsizetype, int>>;

Found found_by(const TextFinder& f, const QString& text)
{
    Found out;
    f.find_all(text, [&](qsizetype b, qsizetype e, int id) { out.insert({b, e, id}); });
    return out;
}

}  // namespace

// Every occurrence of every needle, nested and overlapping ones too (a needle
// that ends inside another, one that is the other's tail), as a search of
// each needle alone finds them; over a small alphabet with a Chinese
// character and an emoji's two halves, so the needles share much.
TEST(TextFinder, FindsWhatEachNeedleAloneFinds)
{
    const QString alphabet = QStringLiteral("ab王🌸");
    std::mt19937 rng(11);
    auto word = [&](int len) {
        QString s;
        for (int i = 0; i < len; ++i)
            s += alphabet[int(rng() % alphabet.size())];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        QStringList needles;
        TextFinder f;
        const int count = 1 + int(rng() % 12);
        for (int i = 0; i < count; ++i) {
            needles << word(1 + int(rng() % 6));
            f.add(needles.back(), i);
        }
        f.build();
        const QString text = word(int(rng() % 80));
        Found expected;
        for (int i = 0; i < count; ++i)
            for (qsizetype at = text.indexOf(needles[i]); at >= 0; at = text.indexOf(needles[i], at + 1))
                expected.insert({at, at + needles[i].size(), i});
        ASSERT_EQ(found_by(f, text), expected) << "round " << round << " text " << text.toStdString();
    }
}

TEST(TextFinder, EmptyAndUnbuilt)
{
    TextFinder f;
    f.add(QString(), 0);
    f.build();
    EXPECT_TRUE(f.empty());
    EXPECT_TRUE(found_by(f, QStringLiteral("abc")).empty());
    TextFinder unbuilt;
    unbuilt.add(QStringLiteral("b"), 1);
    EXPECT_TRUE(found_by(unbuilt, QStringLiteral("abc")).empty());
}
