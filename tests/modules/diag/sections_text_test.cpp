// The log tail reader, the name stripping of log lines, the day files and
// folder keys of the combinations section, and the card data it reads.
#include "modules/diag/sections/card_data.h"
#include "modules/diag/sections/combo_files.h"
#include "modules/diag/sections/log_lines.h"

#include "support/temp_dirs.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;

TEST(DiagStripNames, Table)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Several limits meet here. A count after 跳过 is not an object. A path ends at a space or a
    // full-width comma but runs on through a full-width colon, so 不存在 goes with it. From the first
    // picture or video name on, the rest of the line is dropped, whatever the case of the suffix,
    // and a separator in front of it goes too; bgm.mp3 stays.
    const Case cases[] = {
        {"  跳过 产品A：素材不够  ", "跳过 <对象>：素材不够"},
        {"跳过 产品A:可出 0 条", "跳过 <对象>：可出 0 条"},
        {"跳过 3 条：旧片保留", "跳过 3 条：旧片保留"},
        {"跳过 3条 产品：x", "跳过 3条 产品：x"},
        {"撞名跳过 2 条（正式名已被占用，旧片保留）：a.mp4、b.mp4", "撞名跳过 2 条（正式名已被占用，旧片保留） …（文件名已省略）"},
        {"[2025-01-02 03:04:05] run_one: 产品A 点击", "[2025-01-02 03:04:05] run_one: <对象> 点击"},
        {"run_one: 产品 A 点击", "run_one: <对象> A 点击"},
        {"_on_card_error:产品B 错误", "_on_card_error: <对象> 错误"},
        {"输出到 /mnt/成片/产品A，已完成", "输出到 <路径>，已完成"},
        {"目录 /mnt/a：不存在", "目录 <路径>"},
        {"路径 /mnt/my videos/a.mp4 结束", "路径 <路径> …（文件名已省略）"},
        {"保存到/mnt/成片/b，完成", "保存到<路径>，完成"},
        {"其它目录/其它卡：3 条", "其它目录/其它卡：3 条"},
        {R"(共享 \\server\share 完成)", "共享 <路径> 完成"},
        {R"(共享 \\s 完成)", R"(共享 \\s 完成)"},
        {"合成失败: abc.MP4 原因不明", "合成失败: …（文件名已省略）"},
        {"完成，abc.mp4 已有", "完成 …（文件名已省略）"},
        {"文件 a.b.jpeg 和 c.png", "文件 …（文件名已省略）"},
        {"abc.mp4", " …（文件名已省略）"},
        {"bgm.mp3 已加入", "bgm.mp3 已加入"},
        {"跳过 A：x；跳过 B：y", "跳过 <对象>：x；跳过 <对象>：y"},
        {"run_one: a _start_worker: b", "run_one: <对象> _start_worker: <对象>"},
        {"跳过：x", "跳过：x"},
        {"跳过 ：x", "跳过 <对象>：x"},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_diag_strip_names(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // 40 characters before the colon are an object, 41 are not.
    const QString forty(40, QChar(0x540D)), fortyone(41, QChar(0x540D));
    // The limit counts characters and not bytes: the 40 characters used here take 120 bytes in
    // UTF-8.
    EXPECT_EQ(_diag_strip_names(QStringLiteral("跳过 ") + forty + QStringLiteral("：x")), QStringLiteral("跳过 <对象>：x"));
    EXPECT_EQ(_diag_strip_names(QStringLiteral("跳过 ") + fortyone + QStringLiteral("：x")),
              QStringLiteral("跳过 ") + fortyone + QStringLiteral("：x"));
}

TEST(DiagLogLines, BoundsLineEndsAndBadBytes)
{
    test::TempDir d;
    // No name, a missing file, a folder and an empty file all give an empty list, without an
    // exception.
    EXPECT_TRUE(_diag_log_lines(QString()).isEmpty());
    EXPECT_TRUE(_diag_log_lines(d.file(QStringLiteral("missing.log"))).isEmpty());
    EXPECT_TRUE(_diag_log_lines(d.path()).isEmpty());
    EXPECT_TRUE(_diag_log_lines(d.write(QStringLiteral("empty.log"), "")).isEmpty());
    const QString abc = d.write(QStringLiteral("abc.log"), "aaaa\nbbbb\ncccc\n");
    // The file has 15 bytes. A bound of 10 starts exactly at "bbbb", but the reader cannot tell a
    // whole line from a cut one there and drops it. With 11 it starts at the line feed before, and
    // dropping that remnant keeps "bbbb". With 15 nothing is cut, so nothing is dropped.
    EXPECT_EQ(_diag_log_lines(abc, 10), QStringList{QStringLiteral("cccc\n")});
    EXPECT_EQ(_diag_log_lines(abc, 11), (QStringList{QStringLiteral("bbbb\n"), QStringLiteral("cccc\n")}));
    EXPECT_EQ(_diag_log_lines(abc, 15).size(), 3);
    // The last 5 bytes lie inside the final line. As the cut line is dropped, nothing is left.
    EXPECT_TRUE(_diag_log_lines(d.write(QStringLiteral("late.log"), "aaaa\nbbbbbbbbbbbb"), 5).isEmpty());
    // The three kinds of line end all become a line feed, and a last line without one stays
    // without it.
    EXPECT_EQ(_diag_log_lines(d.write(QStringLiteral("ends.log"), "a\r\nb\rc\nd")),
              (QStringList{QStringLiteral("a\n"), QStringLiteral("b\n"), QStringLiteral("c\n"), QStringLiteral("d")}));
    // Each bad byte becomes one replacement character, and the rest of the line is kept.
    EXPECT_EQ(_diag_log_lines(d.write(QStringLiteral("bad.log"), "x\xff\xfe y\n")), QStringList{QString::fromUtf16(u"x\uFFFD\uFFFD y\n")});
    // The default bound: 524288 bytes read whole, one more cuts the first line.
    QByteArray big = "first\n" + QByteArray(524288 - 6 - 5, 'z') + "\nend\n";
    // 6 bytes of "first\n", 524277 letters and 5 bytes of "\nend\n". With one more byte in front,
    // the reading starts at "first", which is then dropped as a cut line.
    ASSERT_EQ(big.size(), 524288);
    EXPECT_EQ(_diag_log_lines(d.write(QStringLiteral("big.log"), big)).value(0), QStringLiteral("first\n"));
    EXPECT_EQ(_diag_log_lines(d.write(QStringLiteral("big1.log"), "x" + big)).value(0), QString(524277, 'z') + '\n');
    // An empty first line at the cut: the cut falls on a line start, which goes too.
    EXPECT_EQ(_diag_log_lines(d.write(QStringLiteral("e.log"), "\nbbbb\ncccc\n"), 10), QStringList{QStringLiteral("cccc\n")});
}

TEST(DiagComboFiles, NewestDayFilesAndSkippedNames)
{
    test::TempDir d;
    EXPECT_TRUE(_diag_combo_files(d.file(QStringLiteral("missing"))).isEmpty());
    // A plain file in place of the folder is treated like a missing folder.
    EXPECT_TRUE(_diag_combo_files(d.write(QStringLiteral("plain"), "x")).isEmpty());
    const QString base = d.file(QStringLiteral("p"));
    QDir().mkpath(base);
    auto touch = [&](const QString& name) {
        QFile f(QDir(base).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // Has no date in its name, so it is not a day file.
    touch(QStringLiteral("mix_combos.json"));
    EXPECT_TRUE(_diag_combo_files(base).isEmpty());
    QStringList want;
    // The files are three days apart, from 2024-03-01 to 2024-04-27. The newest 14 span 39 days,
    // so the limit below is on the number of files and not on calendar days.
    for (int i = 0; i < 20; ++i) {
        const QString n = QStringLiteral("mix_combos_%1.jsonl").arg(QDate(2024, 3, 1).addDays(i * 3).toString(Qt::ISODate));
        touch(n);
        // Prepending builds the expected list newest first.
        want.prepend(base + '/' + n);
    }
    // Left out are a day that does not exist, a name without a date, wrong case, a further suffix
    // and a week 53 that 2023 does not have. Those dated May 2024 are newer than the valid files,
    // so accepting one would put it at the front of the result.
    for (const char* skipped : {"mix_combos_2024-02-30.jsonl", "mix_combos_yesterday.jsonl", "MIX_COMBOS_2024-05-01.jsonl",
                                "mix_combos_2024-05-02.JSONL", "mix_combos_2024-05-03.jsonl.bak", "mix_combos_.jsonl",
                                "mix_combos_2023-W53-1.jsonl"})
        touch(QString::fromUtf8(skipped));
    EXPECT_EQ(_diag_combo_files(base), want.mid(0, 14));
    EXPECT_EQ(_diag_combo_files(base, 3), want.mid(0, 3));
    // A limit of zero or below is raised to one file.
    EXPECT_EQ(_diag_combo_files(base, 0), want.mid(0, 1));
    EXPECT_EQ(_diag_combo_files(base, -5), want.mid(0, 1));
    // Compact dates, week dates, and a folder of the day-file form.
    QDir().mkpath(QDir(base).filePath(QStringLiteral("mix_combos_2030-01-02.jsonl")));
    touch(QStringLiteral("mix_combos_20300101.jsonl"));
    touch(QStringLiteral("mix_combos_2026-W53-7.jsonl"));
    // The order is by name and not by date: "20300101" comes before "2030-01-02" because a digit
    // sorts above a hyphen, although its day is the earlier one. The folder is listed too, as the
    // lister goes by names; whether it can be read shows later.
    EXPECT_EQ(_diag_combo_files(base, 3),
              (QStringList{base + QStringLiteral("/mix_combos_20300101.jsonl"), base + QStringLiteral("/mix_combos_2030-01-02.jsonl"),
                           base + QStringLiteral("/mix_combos_2026-W53-7.jsonl")}));
    // A relative folder stays relative.
    const QString cwd = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back right after the check.
    QDir::setCurrent(d.path());
    EXPECT_EQ(_diag_combo_files(QStringLiteral("p"), 1), QStringList{QStringLiteral("p/mix_combos_20300101.jsonl")});
    QDir::setCurrent(cwd);
}

TEST(DiagNormDir, KeysAndBelow)
{
    EXPECT_EQ(_diag_norm_dir(QStringLiteral("/data/Out/Batch/")), QStringLiteral("/data/Out/Batch"));
    // None of these folders has to exist: doubled slashes, "." and ".." are resolved on the text
    // alone.
    EXPECT_EQ(_diag_norm_dir(QStringLiteral("/data//Out/./x/../Batch")), QStringLiteral("/data/Out/Batch"));
    EXPECT_EQ(_diag_norm_dir(QStringLiteral("/data/成片/批次")), QStringLiteral("/data/成片/批次"));
    EXPECT_NE(_diag_norm_dir(QStringLiteral("/data/out")), _diag_norm_dir(QStringLiteral("/data/Out")));  // case counts here
    EXPECT_EQ(_diag_norm_dir(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(_diag_norm_dir(QStringLiteral("out")), QDir::currentPath() + QStringLiteral("/out"));
    // An empty name gives the working folder, not an empty key, so a caller that needs to tell "no
    // folder" apart has to check before the call.
    EXPECT_EQ(_diag_norm_dir(QString()), QDir::currentPath());
    EXPECT_TRUE(key_within(QStringLiteral("/data/Out/25年1月1日"), QStringLiteral("/data/Out")));
    EXPECT_TRUE(key_within(QStringLiteral("/data/Out"), QStringLiteral("/data/Out")));
    // Being within means equal or below at a slash; a shared beginning of the name is not enough.
    EXPECT_FALSE(key_within(QStringLiteral("/data/OutX"), QStringLiteral("/data/Out")));
    // The root already ends in a slash, so adding another before comparing would match nothing
    // below it.
    EXPECT_TRUE(key_within(QStringLiteral("/mnt/x"), QStringLiteral("/")));
}

TEST(DiagCardData, SideListFirstEachRecordOnce)
{
    // Makes a new object on each call, so b and b2 are equal in content but are two records.
    auto rec = [](const char* j) { return std::make_shared<const Json>(Json::parse(j)); };
    EXPECT_TRUE(_diag_card_data(std::nullopt).empty());
    EXPECT_TRUE(_diag_card_data(DiagSnapshot{}).empty());
    const RecordCopy a = rec(R"({"uid": "a"})"), b = rec(R"({"uid": "b"})"), b2 = rec(R"({"uid": "b"})");
    const RecordCopy e1 = rec(R"({"uid": "e1"})"), e2 = rec(R"({"uid": "e2"})");
    DiagSnapshot s;
    s.list_entries = {{a, 1}, {b, 2}, {nullptr, 0}, {a, 1}, {b2, 3}, {rec("[1]"), 4}};
    EditorSnap ed1, ed2;
    ed1.record = e1;
    ed1.identity = 11;
    ed2.record = e2;
    ed2.identity = 12;
    // The editors are filled from the start, so the first result also shows that they are ignored
    // while the side list has usable records.
    s.editors = {ed1, ed2};
    // Side list: A, B, nothing, A again, an equal but distinct record, no map.
    EXPECT_EQ(_diag_card_data(s), (std::vector<RecordCopy>{a, b, b2}));
    // Nothing in the side list: the built editors.
    s.list_entries = {{nullptr, 0}};
    EditorSnap bad;
    bad.record = rec(R"("x")");
    // A record that is a JSON string is passed over here, as the array was in the side list.
    s.editors.push_back(bad);
    EXPECT_EQ(_diag_card_data(s), (std::vector<RecordCopy>{e1, e2}));
}
