// What the operator reads of a clip and of a batch, as one table: the cause
// of a failure before a long name, a full disk named as such, a batch with
// failures that does not read as all done, and the reasons a folder's status
// line explains.
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "modules/asset_normalize/page_rules.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::asset_normalize;

namespace {

// The batch's summary line with one failure and its entry, as the page makes them.
QString summary_of(const QString& clip, const QString& why)
{
    return done_summary(0, 0, 1, false, 1.0, 0, fail_entry(clip, why), 0);
}

}  // namespace

TEST(NormTexts, WhatTheOperatorReads)
{
    const QString dir = QStringLiteral("/素材/产品A/开头");
    const QString long_clip = dir + "/" + QString(80, QChar(0x957F)) + ".mp4";
    const QString long_tmp = dir + "/" + QString(80, QChar(0x957F)) + "_3f9a0c1d.ovx_tmp.mp4";
    const QString sep = QStringLiteral("\u3000\uFF5C\u3000");
    struct Case {
        const char* what;
        QString got;
        QString starts;    // "" for no test
        QString contains;  // "" for no test
    };
    const Case cases[] = {
        // ffmpeg's words: the cause first, the file by its name.
        {"a name too long for the folder",
         ffmpeg_failure_text((long_tmp + ": File name too long\n").toUtf8(), {long_clip, long_tmp}),
         "File name too long（", "_3f9a0c1d.ovx_tmp.mp4）"},
        {"its first reason in the summary",
         summary_of(long_clip, ffmpeg_failure_text((long_tmp + ": File name too long\n").toUtf8(), {long_tmp})), "",
         sep + "首个原因：" + QString(24, QChar(0x957F)) + "：File name too long（"},
        {"ffmpeg's part tags dropped, its first word the cause",
         ffmpeg_failure_text("[h264_nvenc @ 0x55d0c0ffee00] Cannot load libcuda.so.1\n"
                             "Error initializing output stream 0:0 -- Error while opening encoder\n",
                             {}),
         "Cannot load libcuda.so.1", ""},
        {"repeats and the closing line tell nothing",
         ffmpeg_failure_text("    Last message repeated 9 times\n"
                             "[h264 @ 0x55d0c0ffee00] Invalid NAL unit size (1213 > 884).\n"
                             "[h264 @ 0x55d0c0ffee00] Last message repeated 9 times\n"
                             "Conversion failed!\n",
                             {}),
         "Invalid NAL unit size (1213 > 884).", ""},
        {"nothing but repeats", ffmpeg_failure_text("Last message repeated 1 time\n", {}), "", ""},
        {"a publishing message naming the long clip",
         summary_of(long_clip, QStringLiteral("没法覆盖 %1：去掉只读属性就失败了（权限不够）：Permission denied")
                                   .arg(QString(80, QChar(0x957F)) + ".mp4")),
         "", "去掉只读属性就失败了"},
        // A full disk, whichever step met it.
        {"a full disk at the header",
         ffmpeg_failure_text("Could not write header for output file #0 (incorrect codec parameters ?): "
                             "No space left on device\nError initializing output stream 0:0 -- \n",
                             {}),
         "磁盘满了", ""},
        {"a full disk at a frame", ffmpeg_failure_text("av_interleaved_write_frame(): No space left on device\n", {}),
         "磁盘满了", ""},
        {"a full disk in the summary", summary_of("/d/a.mp4", DISK_FULL_TEXT), "", sep + "首个原因：a.mp4：磁盘满了"},
        // The head of a batch's line.
        {"a batch with a failure", summary_of("/d/a.mp4", "x"), "⚠️ 完成（有失败）：成功 0 · 跳过 0 · 失败 1", ""},
        {"a batch without one", done_summary(3, 1, 0, false, 1.0, 0, "", 0), "✅ 完成：成功 3 · 跳过 1 · 失败 0", ""},
        {"a stopped batch", done_summary(1, 0, 1, true, 1.0, 0, "a：x", 0), "⏹ 已中止", ""},
        {"a clip cut short in the summary", summary_of("/d/cut.mp4", CLIP_CUT_SHORT_TEXT), "",
         sep + "首个原因：cut.mp4：文件不完整（"},
        // The folder's status line explains its verdict, clip by clip.
        {"the reasons of a folder",
         off_tip({{"a.mp4", {"色彩空间（未标注）", "编码级别（5.1）"}},
                  {"b.mp4", {"SPS/PPS（与成品不同）"}},
                  {"c.mp4", {CLIP_CUT_SHORT_TEXT}}},
                 2),
         "不达标的素材和原因：\n· a.mp4：色彩空间（未标注）；编码级别（5.1）\n· b.mp4：SPS/PPS（与成品不同）\n· c.mp4：文件不完整（",
         "\n……另有 2 个"},
        {"no reasons, no tip", off_tip({}, 0), "", ""},
    };
    for (const Case& c : cases) {
        if (!c.starts.isEmpty()) {
            EXPECT_TRUE(c.got.startsWith(c.starts)) << c.what << ": " << c.got.toStdString();
        }
        if (!c.contains.isEmpty()) {
            EXPECT_TRUE(c.got.contains(c.contains)) << c.what << ": " << c.got.toStdString();
        }
        if (c.starts.isEmpty() && c.contains.isEmpty()) {
            EXPECT_TRUE(c.got.isEmpty()) << c.what << ": " << c.got.toStdString();
        }
        EXPECT_LE(c.got.size(), 400) << c.what;
    }
}
