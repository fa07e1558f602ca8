// A gathered clip's name, from the cards, from a skip line far back in the
// log and from the failure list, is masked whatever stands before or after it
// (Chinese quotes, sentence marks, ASCII signs), and so are the stems the
// program joins into an output's name; the feedback's description as the
// service receives it and the package's texts of the same program folder
// agree, line by line.
#include "modules/diag/diag.h"
#include "modules/diag/names.h"

#include "common/app_files.h"
#include "common/json.h"
#include "common/ui_log.h"
#include "diag_test_util.h"
#include "engine/naming/output_name.h"
#include "engine/normalize/tools.h"
#include "modules/account/feedback.h"
#include "modules/service/call.h"
#include "modules/video_engine/paths.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;
using test::write_file;

namespace clip_marks {

// Returns the path after making the folder, so that a member initialiser can do both at once.
QString made(const QString& dir)
{
    QDir().mkpath(dir);
    return dir;
}

// The members' order counts, as they are built from top to bottom: sandbox gives home its place,
// and home exists before HOME names it. The service comes after its state and so is destroyed
// first, while that state is still there.
struct Folder {
    Folder()
        : home(made(sandbox.file(QStringLiteral("home/op_ma")))),
          env_home("HOME", QFile::encodeName(home)),
          env_user("USER", "op_ma"),
          env_username("USERNAME", QByteArray())
    {
        init_paths(base.path());
        test::install_service_routes(fake, state);
        configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    }
    // The client's settings are cleared in the body, before the members go, so they do not outlive
    // the service they point to.
    ~Folder() { configure_service(ServiceConfig{}); }
    test::TempDir sandbox;
    QString home;
    test::ScopedEnv env_home, env_user, env_username;
    test::ScopedBaseDir base;
    test::FakeServiceState state;
    test::FakeService fake;
};

// A missing entry gives a null text. Callers must check for that, since an empty text holds no
// planted name either.
QString zip_entry_text(const test::ZipFile& z, const QString& name)
{
    for (const auto& entry : z.entries)
        if (entry.name == name)
            return QString::fromUtf8(entry.data);
    return {};
}

// The text after "<label>: " on the line of `text` that holds it.
QString case_line(const QString& text, const QString& label)
{
    // The colon and blank end the label, so "case 1" does not match the line of "case 10". The
    // label may stand anywhere in the line.
    const QString head = label + QStringLiteral(": ");
    for (const QString& line : text.split('\n'))
        if (const qsizetype at = line.indexOf(head); at >= 0)
            return line.mid(at + head.size());
    return {};
}

QString json_ascii_body(const QString& s)
{
    JsonStyle style;
    style.ensure_ascii = true;
    std::string out;
    json_dump_string_to(out, u8(s), style);
    return qs(out).mid(1).chopped(1);
}

}  // namespace clip_marks

using namespace clip_marks;

// One folder feeds both ways out: the package is built once with each case as a line of the engine
// log, then each case is sent as a feedback description, and the two masked texts must be equal.
TEST(DiagClipMarks, AClipNameIsMaskedWhateverBordersItInTheFeedbackAndThePackage)
{
    Folder m;
    const QString track = m.sandbox.file(QStringLiteral("素材/开箱段"));
    // hook.mp4 is here for its stem, an ordinary word that must stay readable in a sentence. That
    // is why it is missing from names below, whose stems may not arrive at all.
    const QStringList card_clips{QStringLiteral("开箱_0612_A.mp4"), QStringLiteral("🌸林小满_开箱.mp4"),
                                 QStringLiteral("王芳芳_开箱_01.mp4"), QStringLiteral("赵小雨_hook.mp4"),
                                 QStringLiteral("hook.mp4")};
    Json clips = Json::array();
    for (const QString& c : card_clips)
        clips.push_back(u8(track + '/' + c));
    Json card = Json::parse(u8(QStringLiteral(R"({"uid": "uid-m", "product": "云雾山白茶礼盒", "operator": "周文洁",
        "name_prefix": "LXTEA_Yunwu_", "count": 5, "tracks": [{"name": "开箱段", "tid": "t1", "count": 5}]})")));
    card["tracks"][0]["path"] = u8(track);
    card["tracks"][0]["clips"] = clips;
    write_file(CARDS_FILE(), QByteArray::fromStdString(json_dump(Json::array({card}), JsonStyle::compact())));
    DiagSnapshot snap;
    EditorSnap e;
    e.enabled = true;
    e.record = std::make_shared<const Json>(card);
    // The editor and the list entry share the record and the identity 1, so they stand for one
    // card.
    e.identity = 1;
    snap.editors.push_back(e);
    snap.list_entries.push_back({e.record, 1});

    // Far back in the UI log: a batch's skip line and a failure naming a clip;
    // then weeks of ordinary lines, so the logs' tails no longer reach them.
    normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("预检：2 个素材转不了，已跳过（不计失败）：卢曼曼【原片】.mp4=读不出画面尺寸、"
                                                          "程雪莹_试穿 (2).mp4=文件不完整"));
    ui_log(QStringLiteral("[FAIL] 规整 | 文件=苏晴晴-客户样片.mp4 | 读不出画面"));
    {
        // The block closes the file, and so flushes it, before the package reads the log. The loop
        // counts bytes, so about 600 KiB of lines follow the two that hold names.
        QFile log(UI_LOG_FILE());
        ASSERT_TRUE(log.open(QIODevice::Append));
        const QByteArray line = "[2025-03-07 10:00:00] run_all: 定时批次开始，共 3 张卡\n";
        for (qint64 n = 0; n < 600 * 1024; n += line.size())
            log.write(line);
    }

    // The first four are clips of the card. The last three are in no card and can be learnt only
    // from the skip line and the failure line above.
    const QStringList names{QStringLiteral("开箱_0612_A.mp4"),   QStringLiteral("🌸林小满_开箱.mp4"),
                            QStringLiteral("王芳芳_开箱_01.mp4"), QStringLiteral("赵小雨_hook.mp4"),
                            QStringLiteral("卢曼曼【原片】.mp4"), QStringLiteral("程雪莹_试穿 (2).mp4"),
                            QStringLiteral("苏晴晴-客户样片.mp4")};
    // Pieces instead of whole names, so that a name masked only in part is still found.
    const QStringList planted{QStringLiteral("开箱_0612"), QStringLiteral("林小满"), QStringLiteral("王芳芳"),
                              QStringLiteral("赵小雨"),    QStringLiteral("卢曼曼"), QStringLiteral("程雪莹"),
                              QStringLiteral("苏晴晴"),    QStringLiteral("周文洁"), QStringLiteral("云雾山"),
                              QStringLiteral("LXTEA"),     QStringLiteral("\\u738b\\u82b3")};

    struct Case {
        QString what;
        QString desc;
        QString arrives;  // empty: only that no planted name arrives
    };
    std::vector<Case> cases;
    // Each mark before and after every name, the mark doubled where a pair
    // of quotes or brackets opens and closes.
    const QStringList pairs{QStringLiteral("“”"), QStringLiteral("‘’"), QStringLiteral("《》"),
                            QStringLiteral("『』"), QStringLiteral("〈〉"), QStringLiteral("{}")};
    for (const QString& p : pairs) {
        QString desc, arrives;
        for (const QString& n : names) {
            desc += p[0] + n + p[1] + QStringLiteral("重复了");
            arrives += p[0] + QStringLiteral("<目录>") + p[1] + QStringLiteral("重复了");
        }
        cases.push_back({QStringLiteral("inside ") + p, desc, arrives});
    }
    const QStringList marks{QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？"), QStringLiteral("…"),
                            QStringLiteral("+"),  QStringLiteral("&"),  QStringLiteral("#"),  QStringLiteral("*"),
                            QStringLiteral("-"),  QStringLiteral("_"),  QStringLiteral("."),  QStringLiteral("@"),
                            QStringLiteral("!"),  QStringLiteral("?"),  QStringLiteral("~"),  QStringLiteral("{"),
                            QStringLiteral("}"),  QStringLiteral("—"),  QStringLiteral("～"), QStringLiteral("·")};
    // Signs such as - _ + and . can also be part of a file name, so a mark may look like one more
    // character of it. The mark has to stay and the name has to go, also where Chinese text
    // follows at once.
    for (const QString& mk : marks) {
        QString desc, arrives;
        for (const QString& n : names) {
            desc += QStringLiteral("跑完") + mk + n + mk + QStringLiteral("也是");
            arrives += QStringLiteral("跑完") + mk + QStringLiteral("<目录>") + mk + QStringLiteral("也是");
        }
        cases.push_back({QStringLiteral("after and before ") + mk, desc, arrives});
    }
    cases.push_back({QStringLiteral("the operator's sentence"),
                     QStringLiteral("“开箱_0612_A.mp4”和“🌸林小满_开箱.mp4”都重复了。卢曼曼【原片】.mp4也被跳过，"
                                    "《程雪莹_试穿 (2).mp4》也是！"),
                     QStringLiteral("“<目录>”和“<目录>”都重复了。<目录>也被跳过，《<目录>》也是！")});
    // Outputs named as the program names them, whole and shortened.
    const QDate day(2026, 12, 29);
    // Built by the program's own naming, so the test follows its form. The exact text is then
    // asserted, because the masked text expected below is written from it: stems joined by +, with
    // .mp4 after the last one only.
    const QString out_name = naming::build_output_name(QStringLiteral("周文洁"), QStringLiteral("云雾山白茶礼盒"),
                                                       {track + QStringLiteral("/王芳芳_开箱_01.mp4"),
                                                        track + QStringLiteral("/赵小雨_hook.mp4")},
                                                       day, naming::_OUTPUT_NAME_LIMIT, QStringLiteral("LXTEA_Yunwu_"));
    ASSERT_EQ(out_name, QStringLiteral("LXTEA_Yunwu_-26年12月29日-拼周文洁-云雾山白茶礼盒-王芳芳_开箱_01+赵小雨_hook.mp4"));
    // Prefix, product and operator each get a numbered placeholder, and the date stays. The final
    // .mp4 goes too, because the last stem with its extension is itself a gathered clip name.
    cases.push_back({QStringLiteral("a pasted output name"), QStringLiteral("这条 ") + out_name + QStringLiteral(" 花屏"),
                     QStringLiteral("这条 <产品1>_-26年12月29日-拼<产品3>-<产品2>-<目录>+<目录> 花屏")});
    // The limit of 69 is there to force shortening, and the ~ asserted next shows that it took
    // place; otherwise this case would test no cut stem.
    const QString short_name = naming::build_output_name(
        QStringLiteral("周文洁"), QStringLiteral("云雾山白茶礼盒"),
        {track + QStringLiteral("/王芳芳_开箱_01.mp4"), track + QStringLiteral("/hook.mp4"),
         track + QStringLiteral("/🌸林小满_开箱.mp4"), track + QStringLiteral("/卢曼曼【原片】.mp4")},
        day, 69, QStringLiteral("LXTEA_Yunwu_"));
    ASSERT_TRUE(short_name.contains(QLatin1Char('~'))) << short_name.toStdString();
    // The last ten characters are a six-character tag and .mp4. The tag is read back from the name
    // because it is computed, and it must come through the masking unchanged.
    const QString tag = short_name.right(10).left(6);
    cases.push_back({QStringLiteral("a shortened output name"), QStringLiteral("这条") + short_name + QStringLiteral("花屏"),
                     QStringLiteral("这条<产品1>_-26年12月29日-拼<产品3>-<产品2>-<目录>+<目录>+<目录>+<目录>-%1.mp4花屏").arg(tag)});
    cases.push_back({QStringLiteral("stems glued to the text around them"),
                     QStringLiteral("拼了王芳芳_开箱_01+赵小雨_hook就花屏"), QStringLiteral("拼了<目录>+<目录>就花屏")});
    // The same stem twice: alone in a sentence hook stays, joined to another stem by + it is
    // masked.
    cases.push_back({QStringLiteral("a short stem in an output's name, the same word in a sentence"),
                     QStringLiteral("hook 那条没声音，成片 hook+王芳芳_开箱_01.mp4"), QStringLiteral("hook 那条没声音，成片 <目录>+<目录>")});

    // The package of the same folder, with every case on a line of the engine log.
    QString lines;
    for (std::size_t i = 0; i < cases.size(); ++i)
        lines += QStringLiteral("case %1: ").arg(i) + cases[i].desc + '\n';
    // The output name once more in escaped form, as a log line holding JSON would carry it.
    lines += QStringLiteral("json: ") + json_ascii_body(out_name) + '\n';
    write_file(QDir(base_dir()).filePath(QStringLiteral("ovx_engine.log")), lines.toUtf8());
    test::TempDir outdir;
    const test::ZipFile z = test::read_zip(build_report(snap, outdir.path()));
    ASSERT_TRUE(z.ok);
    // Every entry is searched, not just the engine log, since the card's names could surface in
    // another text of the package.
    for (const auto& entry : z.entries) {
        for (const QString& p : planted) {
            EXPECT_FALSE(QString::fromUtf8(entry.data).contains(p)) << entry.name.toStdString() << " holds " << p.toStdString();
        }
    }
    const QString engine = zip_entry_text(z, QStringLiteral("日志_引擎.txt"));
    ASSERT_FALSE(engine.isEmpty());
    EXPECT_TRUE(case_line(engine, QStringLiteral("json")).endsWith(QStringLiteral("-<目录>+<目录>")))
        << case_line(engine, QStringLiteral("json")).toStdString();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The feedback gets the same snapshot as the package did, so both can mask from the same
        // names.
        ASSERT_TRUE(report_feedback(QStringLiteral("出片"), c.desc, {}, nullptr, snap)) << c.what.toStdString();
        const QString arrived = qs(m.state.feedback.back()["desc"].get<std::string>());
        if (!c.arrives.isEmpty()) {
            EXPECT_EQ(arrived, c.arrives) << c.what.toStdString();
        }
        for (const QString& p : planted) {
            EXPECT_FALSE(arrived.contains(p)) << c.what.toStdString() << ": " << p.toStdString() << " in " << arrived.toStdString();
        }
        for (const QString& n : names) {
            // A whole stem left over would mean that no more than the extension was taken.
            EXPECT_FALSE(arrived.contains(naming::clip_stem(n))) << c.what.toStdString() << ": " << n.toStdString();
        }
        // The package wrote the same line as the service received.
        EXPECT_EQ(case_line(engine, QStringLiteral("case %1").arg(i)), arrived) << c.what.toStdString();
    }
}

// A stem that is an ordinary word goes only where an output's name puts it,
// whatever its script; a name goes in the composed and the decomposed form
// of its accents alike, whichever form the disk gave it.
TEST(DiagClipMarks, WordStemsStayReadableAndEitherFormOfAnAccentIsMasked)
{
    const QString zoe_nfc = QStringLiteral("Zo\u00e9_\u6837\u7247.mp4");  // Zoé_样片.mp4
    const QString lea_nfd = QStringLiteral("Le\u0301a_\u5ba2\u6237.mp4");  // Léa_客户.mp4, decomposed
    const QString renee_nfd = QStringLiteral("Rene\u0301e.mp4");  // Renée.mp4, decomposed
    // Only the clip list is filled, so each placeholder below comes from one of these five names.
    // A composed é is one code unit, a decomposed one is e followed by U+0301: they look alike but
    // compare unequal.
    const NameScrubber s({}, {}, {QStringLiteral("开箱视频.mp4"), QStringLiteral("口播素材.mov"), zoe_nfc, lea_nfd, renee_nfd});
    // Whether .mp4 remains depends on what matched: 口播素材 was gathered as .mov, so in 口播素材.mp4 only
    // the stem goes, while 开箱视频.mp4 is a gathered name and goes whole.
    const struct {
        const char* what;
        QString text;
        QString masked;
    } cases[] = {
        {"a Chinese word stem in a sentence", QStringLiteral("开箱视频都被跳过了，口播素材也是"),
         QStringLiteral("开箱视频都被跳过了，口播素材也是")},
        {"the whole names", QStringLiteral("开箱视频.mp4和口播素材.mov都跳过了"), QStringLiteral("<目录>和<目录>都跳过了")},
        {"the stems in an output's name", QStringLiteral("成片 开箱视频+口播素材.mp4 花屏"), QStringLiteral("成片 <目录>+<目录>.mp4 花屏")},
        {"typed decomposed, gathered composed", QStringLiteral("Zoe\u0301_\u6837\u7247.mp4坏了"), QStringLiteral("<目录>坏了")},
        {"typed composed, gathered decomposed", QStringLiteral("“L\u00e9a_\u5ba2\u6237.mp4”坏了"), QStringLiteral("“<目录>”坏了")},
        {"a decomposed word stem, typed composed", QStringLiteral("Ren\u00e9e 说没声音，成片 Ren\u00e9e+开箱视频.mp4"),
         QStringLiteral("Ren\u00e9e 说没声音，成片 <目录>+<目录>")},
        {"as gathered", QStringLiteral("Zo\u00e9_\u6837\u7247.mp4和") + lea_nfd, QStringLiteral("<目录>和<目录>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(c.text), c.masked) << c.what;
}
