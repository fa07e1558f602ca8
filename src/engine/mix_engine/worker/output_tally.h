#pragma once
// The outputs of one batch that were made and then thrown away, as the card
// and the footer count them: every failed output, and among them those whose
// video rate stayed under the joiner's floor (flat pictures such as solid
// colour or bars compress below it whatever the target). A batch that made
// nothing because of the floor says so instead of blaming the combinations.

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <stdexcept>

namespace ovx::mix {

// An input other than the clips (whose own checks name them) that failed an
// output: the ad-review picture, the music, an overlay, or the encoder. A
// batch may also go without a clip (`clip`): one still being written, held
// back from this run.
struct InputFault {
    enum class Kind { picture, music, overlay, encoder, clip };
    Kind kind = Kind::overlay;
    QString path;  // the file as the card names it (not the batch's held copy), or the encoder's name
    QString why;   // what was wrong with it, in ffmpeg's or the program's words
    bool operator==(const InputFault&) const = default;
};

// Thrown inside one output's job for an input it cannot be made without.
struct InputFaultError : std::runtime_error {
    explicit InputFaultError(InputFault f);
    InputFault fault;
};

// "配乐读不了：/m/a.mp3（不是能读的媒体文件）", "广审图读不了：…",
// "叠加素材读不了：…", "编码器 h264_nvenc 打不开（…）".
QString input_fault_text(const InputFault& f);
// What the operator can do about it.
QString input_fault_advice(const InputFault& f);

// An input the batch's start could not hold, so that the whole batch goes
// without it (the card's music, the picture of a card that may go without
// one, an overlay row): a fact of the run its end names.
struct WentWithout {
    InputFault::Kind kind = InputFault::Kind::music;
    QString path;  // the file or folder as the card names it
    QString why;   // what was wrong with it ("读不了（…）", "文件夹里没有音乐"); empty: it was not there
    bool operator==(const WentWithout&) const = default;
};

// The music a batch goes without, in the words of its end and of the checks
// before a run: "找不到 BGM" when nothing is there, else "BGM " and `why`
// ("BGM 文件夹里没有音乐").
QString music_lost_words(const QString& why);

// "找不到 BGM，这批出片没有背景音", "BGM 读不了（…），这批出片没有背景音",
// "广审图不是图片，这批出片不叠广审图", "找不到叠加素材 a.png，这批不叠这一层";
// the clips held back together: "素材 rec.flv 还在写入，这批没用它（写完再跑会整段用上）",
// "2 条素材还在写入，这批没用：a.flv、b.mkv（写完再跑会整段用上）";
// several joined by "；", empty for none. `why` follows the input's name.
QString went_without_text(const QList<WentWithout>& lost);

struct OutputTally {
    int failed = 0;               // outputs that were tried and not published
    int below_floor = 0;          // of those, dropped for their video rate
    long long low_rate_bps = 0;   // the last such output's best measured rate, bit/s
    // Of the failed outputs, those that one input failed: the input that
    // failed the most of them.
    int by_input = 0;
    InputFault input = {};

    bool operator==(const OutputTally&) const = default;
};

// Every failed output failed for one input (the tally's), and at least one did.
bool all_failed_for_one_input(const OutputTally& t);

// "视频码率只有 964 kbps，低于最低 1000 kbps" for the last rate measured; empty
// when no output was dropped for its rate.
QString below_floor_text(const OutputTally& t);

// The outputs that failed beside those under the floor and those an input
// failed (a join that failed, an output that failed its check): "3 条成片没
// 通过拼接或校验，已丢弃（每条的原因记在程序目录的 dedup_error.log）"; empty
// for none. A batch short because of them is never told its combinations
// ran out.
QString failed_outputs_text(const OutputTally& t);

// The cause of a batch that published nothing, when its outputs failed:
// one input that failed them all ("6 条成片都没做成：配乐读不了：…"), the
// floor ("6 条成片都因码率不足被丢弃：视频码率只有 964 kbps，低于最低 1000 kbps
// （画面太简单，如纯色/色条，编码器压不到这个码率）"), or what each kind of
// failure took, joined by "；"; empty when no output failed.
QString no_output_cause(const OutputTally& t);
// What failed outputs lost to an input: "6 条成片都没做成：<input>" when it
// failed all of them, "6 条成片没做成（其中 2 条：<input>）" else; empty
// when no input failed any.
QString input_failed_text(const OutputTally& t);

// Clips a run excluded, as (path, reason) in the order found:
// "已排除素材 a.mp4（<reason>）" for one, "已排除素材 3 条：a.mp4、b.mp4、c.mp4"
// for more (the first three named, "等" after them); empty for none.
QString excluded_clips_text(const QList<QPair<QString, QString>>& bad);

// Why a batch came out short when it is known: the excluded clips, the
// outputs dropped under the rate floor, those an input failed and, when no
// clip was excluded, the other failed outputs, joined by "；"; empty
// otherwise.
QString shortfall_cause(const OutputTally& t, const QList<QPair<QString, QString>>& bad);

}  // namespace ovx::mix

Q_DECLARE_METATYPE(ovx::mix::OutputTally)
Q_DECLARE_METATYPE(ovx::mix::WentWithout)
