// Which input an ffmpeg run's error text blames, as ffmpeg words it: a file
// it could not open (by its path), a stream it could not read (by its input
// number), the encoder; nothing for a failure that names no input.
#include "engine/mix_engine/join/join.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;

// Feeds sample ffmpeg error texts and one fixed command line to input_failure_in and compares the
// input it blames, the reason and the two flags. A file is matched by its full path or by its
// input number in the command; an encoder failure yields the encoder's name with ffmpeg's own line
// as the reason. Text that fits no input must give no answer.
TEST(InputFailure, TheInputFfmpegBlames)
{
    // Inputs are numbered from 0 by their "-i", and options in between do not count, so stream 3:0
    // is /h/1.png. The 0:0 in the encoder's text is an output stream and must not blame /c/a.mp4.
    const QStringList cmd{"ffmpeg", "-y", "-i", "/c/a.mp4", "-i", "/c/b.mp4", "-stream_loop", "-1", "-i", "/m/x.mp3",
                          "-i", "/h/1.png", "-filter_complex", "…", "-c:v", "h264_nvenc", "/o/out.mp4"};
    const struct {
        const char* label;
        QByteArray err;
        std::optional<InputFailure> want;
    } cases[] = {
        {"a music file that is no music",
         "[mp3 @ 0x1] Format mp3 detected only with low score of 1, misdetection possible!\n/m/x.mp3: Invalid argument\n",
         InputFailure{"/m/x.mp3", "不是能读的媒体文件"}},
        {"a file gone", "/h/1.png: No such file or directory\n", InputFailure{"/h/1.png", "文件不见了", false, true}},
        {"a picture that cannot be read, by its input number",
         "Error while decoding stream #3:0: Invalid data found when processing input\r\n"
         "Cannot determine format of input stream 3:0 after EOF\r\nError marking filters as finished\n",
         InputFailure{"/h/1.png", "读不出内容"}},
        {"the encoder",
         "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
         "incorrect parameters such as bit_rate, rate, width or height\n",
         InputFailure{"h264_nvenc",
                      "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - "
                      "maybe incorrect parameters such as bit_rate, rate, width or height",
                      true}},
        {"a path that is only a prefix of an input's", "/m/x: Invalid argument\n", std::nullopt},
        {"an input number beyond the inputs", "Cannot determine format of input stream 9:0 after EOF\n", std::nullopt},
        {"a failure that names no input", "Conversion failed!\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<InputFailure> got = input_failure_in(c.err, cmd);
        // Stops the test on a mismatch, so past the check below both sides hold a value and can be
        // dereferenced.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.label;
        if (!got)
            continue;
        EXPECT_EQ(got->input, c.want->input) << c.label;
        EXPECT_EQ(got->why, c.want->why) << c.label;
        EXPECT_EQ(got->encoder, c.want->encoder) << c.label;
        EXPECT_EQ(got->gone, c.want->gone) << c.label;
    }
}
