// A program killed while its normalisation batch converts: no encoder writes
// on, a card's scan of the folder counts only the footage, and the next start
// sweeps the temporary product away from the page's folders.
#include "norm_page_fixture.h"
#include "modules/asset_normalize/norm_test_files.h"

#include "engine/mix_engine/tracks/scan.h"
#include "engine/mp4_probe/track_facts.h"
#include "platform/process.h"

#include <QDirIterator>

using namespace ovx;
using namespace ovx::test;

namespace {

// Live ffmpeg and ffprobe processes, whoever their parent, whose command
// line names `folder`.
int encoders_naming(const QString& folder)
{
    int n = 0;
    for (const QString& e : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile st("/proc/" + e + "/stat");
        if (!st.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = st.readAll();
        const qsizetype open = s.indexOf('('), close = s.lastIndexOf(')');
        if (open < 0 || close < 0 || close + 2 >= s.size())
            continue;
        const QByteArray comm = s.mid(open + 1, close - open - 1);
        if ((comm != "ffmpeg" && comm != "ffprobe") || s.at(close + 2) == 'Z')
            continue;
        QFile cl("/proc/" + e + "/cmdline");
        if (cl.open(QIODevice::ReadOnly) && QString::fromUtf8(cl.readAll().replace('\0', ' ')).contains(folder))
            ++n;
    }
    return n;
}

QStringList temp_products_in(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(".ovx_tmp.mp4"))
            out << p;
    }
    return out;
}

bool whole_or_converted(const QString& p, const QByteArray& before)
{
    if (md5(p) == before)
        return true;
    const auto info = asset_normalize::probe(p, false, false);
    return info && asset_normalize::clip_reasons(*info, nullptr, nullptr, p).isEmpty();
}

}  // namespace

TEST_F(NormPageTest, AKilledBatchLeavesNothingACardCounts)
{
    const QString src = folder("产品B");
    const QString track = src + "/a";
    const QString clip = make_clip(small_clip(3.0));
    for (int i = 1; i <= 4; ++i)
        put(clip, track + QStringLiteral("/c%1.mp4").arg(i));
    const auto before = hashes(track);
    // The folder is a row of the page, as the operator left it.
    loaded().add_path(track, {}, nullptr, false);
    page.reset();
    pump();

    platform::SpawnOptions o;
    o.out = platform::Stream::Pipe;
    const auto prog =
        platform::Child::start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_norm_batch"), {base.file("batch"), track}, o);
    ASSERT_TRUE(prog);
    // Until an encoder writes its product beside the sources; then the
    // program is killed, and only the program.
    ASSERT_TRUE(wait_for(
        [&] { return !prog->running() || (!temp_products_in(track).isEmpty() && encoders_naming(track) > 0); },
        300000));
    ASSERT_TRUE(prog->running()) << "the batch ended before it converted";
    prog->kill();
    prog->wait(-1);

    EXPECT_TRUE(wait_for([&] { return encoders_naming(track) == 0; }, 20000)) << "an encoder outlived the program";
    // It ended with the program: its product was never finished (an encoder
    // left running writes the movie box at its end).
    const QStringList left = temp_products_in(track);
    ASSERT_FALSE(left.isEmpty()) << "the killed encoder's product is still there";
    for (const QString& t : left)
        EXPECT_FALSE(mp4::read_track_facts(t)) << "finished after the program was killed: " << t.toStdString();
    // A card's scan of its folder counts the four clips and nothing else.
    const Json tracks = mix::scan_tracks(src);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]["clips"].size(), 4u) << tracks.dump();
    for (const Json& c : tracks[0]["clips"])
        EXPECT_FALSE(QString::fromStdString(c.get<std::string>()).endsWith(".ovx_tmp.mp4"));

    // The next start: the page's saved folders are swept, off the UI thread.
    loaded();
    EXPECT_TRUE(wait_for([&] { return temp_products_in(track).isEmpty(); })) << temp_products_in(track).join(' ').toStdString();
    EXPECT_TRUE(wait_for([&] { return log_text().contains("清掉上次中断留下的临时文件 "); }));
    for (const auto& [path, h] : before)
        EXPECT_TRUE(whole_or_converted(path, h)) << path.toStdString();
}
