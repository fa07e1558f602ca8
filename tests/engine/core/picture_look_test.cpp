// The picture rule: real pictures of each kind read whole; texts, cut and
// broken pictures, folders and pipes are no picture, in the operator's words;
// one look per version of a file.
#include "engine/core/picture_look.h"

#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::core;
using namespace ovx::test;

// Makes real pictures with the fixtures, damages or replaces some of them, and checks the verdict
// at two levels. look_picture judges bytes already in memory and tells a whole picture, a damaged
// one of a known format and no picture at all apart. picture_at and read_picture start from a
// path, so they also answer for folders, pipes and missing files. The last test replaces a file
// under its name and counts reads, to hold the kept verdict to one version of the file.
TEST(PictureLook, PicturesOfEveryKindReadWhole)
{
    const struct {
        const char* kind;
        PictureFormat format;
        const char* suffix;
    } cases[] = {
        {"png", PictureFormat::png, ".png"},          {"jpg", PictureFormat::jpeg, ".jpg"},
        {"webp", PictureFormat::webp, ".webp"},       {"webp_lossless", PictureFormat::webp, ".webp"},
        {"bmp", PictureFormat::bmp, ".bmp"},
    };
    for (const auto& c : cases) {
        const QString path = make_picture(c.kind, 320, 240);
        // An empty path means the fixture made no picture; going on would test the look on
        // nothing.
        ASSERT_FALSE(path.isEmpty()) << c.kind;
        const PictureLook l = look_picture(read_all(path));
        EXPECT_TRUE(l.ok()) << c.kind;
        EXPECT_EQ(l.format, c.format) << c.kind;
        EXPECT_EQ(l.width, 320) << c.kind;
        EXPECT_EQ(l.height, 240) << c.kind;
        EXPECT_EQ(l.suffix(), QString::fromLatin1(c.suffix)) << c.kind;
    }
}

TEST(PictureLook, TextsCutAndBrokenPicturesAreNone)
{
    const QByteArray png = read_all(make_picture("png", 320, 240));
    const QByteArray jpg = read_all(make_picture("jpg", 320, 240));
    const QByteArray webp = read_all(make_picture("webp", 320, 240));
    const QByteArray bmp = read_all(make_picture("bmp", 320, 240));
    ASSERT_GT(png.size(), 100);
    QByteArray png_flipped = png;
    // One flipped bit leaves the length and the signature as they were, so only a check of the
    // content can notice it.
    png_flipped[png.size() / 2] = char(png_flipped[png.size() / 2] ^ 0x40);  // inside the picture's data
    QByteArray jpg_flipped = jpg;
    // A JPEG opens with FF D8 FF and then the marker code of its first segment; 00 after FF is no
    // segment marker.
    jpg_flipped[3] = char(0x00);  // the first segment's marker

    const struct {
        const char* name;
        QByteArray bytes;
        PictureFormat format;  // none: no picture of a known kind at all
    } cases[] = {
        {"a text named x.png", "hello\n", PictureFormat::none},
        {"an empty file", QByteArray(), PictureFormat::none},
        {"a video's first bytes", read_all(make_clip(ClipSpec{})).left(4096), PictureFormat::none},
        {"a GIF", read_all(make_picture("gif", 32, 32)), PictureFormat::none},
        {"a PNG cut in half", png.left(png.size() / 2), PictureFormat::png},
        {"a PNG with a byte changed", png_flipped, PictureFormat::png},
        {"a PNG signature and nothing more", png.left(8), PictureFormat::png},
        {"a JPEG cut short", jpg.left(jpg.size() - 200), PictureFormat::jpeg},
        {"a JPEG with a broken segment", jpg_flipped, PictureFormat::jpeg},
        {"a WebP cut short", webp.left(webp.size() - 10), PictureFormat::webp},
        {"a BMP cut short", bmp.left(bmp.size() - 100), PictureFormat::bmp},
    };
    for (const auto& c : cases) {
        const PictureLook l = look_picture(c.bytes);
        EXPECT_FALSE(l.ok()) << c.name;
        EXPECT_EQ(l.format, c.format) << c.name;
        // Damaged is kept for bytes whose format was recognised: the bare 8-byte PNG signature
        // gives png and damaged, while "hello\n" gives none and not damaged.
        EXPECT_EQ(l.damaged, c.format != PictureFormat::none) << c.name;
    }
}

TEST(PictureAt, SaysWhatStandsAtThePath)
{
    TempDir dir;
    const QString pic = dir.write("ok.png", read_all(make_picture("png", 320, 240)));
    const QString text = dir.write("x.png", "not a picture\n");
    // The first 300 bytes still hold the PNG signature, so the answer must be a damaged picture
    // and not "no picture".
    const QString cut = dir.write("cut.png", read_all(pic).left(300));
    const QString folder = dir.file("folder.png");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = dir.file("pipe.png");
    // Nothing ever writes to this pipe, so a look that opened it for a plain blocking read would
    // hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const struct {
        QString path;
        const char* why;
    } cases[] = {
        {pic, ""},
        {text, "不是图片"},
        {cut, "图片已损坏（数据不完整）"},
        {folder, "是文件夹"},
        {fifo, "是命名管道"},
        {dir.file("gone.png"), "找不到这个文件"},
    };
    for (const auto& c : cases) {
        const PictureAt at = picture_at(c.path);
        EXPECT_EQ(at.why, QString::fromUtf8(c.why)) << c.path.toStdString();
        // The reason and the verdict must agree: ok() holds exactly when why is empty.
        EXPECT_EQ(at.ok(), QByteArray(c.why).isEmpty()) << c.path.toStdString();
    }

    const PictureBytes held = read_picture(pic);
    EXPECT_TRUE(held.at.ok());
    EXPECT_EQ(held.bytes, read_all(pic));
    // A refused file hands out no bytes, although the text itself is not empty.
    EXPECT_TRUE(read_picture(text).bytes.isEmpty());
}

TEST(PictureAt, OneLookPerVersionOfTheFile)
{
    TempDir dir;
    const QByteArray png = read_all(make_picture("png", 320, 240));
    const QString path = dir.write("pic.png", png);
    ASSERT_TRUE(picture_at(path).ok());
    // Counted after the first look, so the two looks that follow must add nothing.
    const long long reads = detail::picture_reads();
    EXPECT_TRUE(picture_at(path).ok());
    EXPECT_TRUE(picture_at(path).ok());
    EXPECT_EQ(detail::picture_reads(), reads) << "the same file: its verdict is kept";

    // A sync tool puts a text in its place (another file under the name).
    const QString text = dir.write("text.tmp", QByteArray(png.size(), 'x'));
    // The text is exactly as long as the picture it replaces, so its size alone cannot give the
    // change away. The rename puts a different file under the old name, and one further read must
    // follow.
    ASSERT_EQ(std::rename(QFile::encodeName(text).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(picture_at(path).why, QStringLiteral("不是图片"));
    EXPECT_EQ(detail::picture_reads(), reads + 1);
}
