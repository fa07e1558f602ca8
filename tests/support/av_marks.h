#pragma once
// Picture and sound together, measured: clips that carry sync marks (a white
// flash and a beep at the same moment, ClipSpec::marks_every), cut afterwards
// the ways operators' clips come cut, and the marks read back from any file
// as a player presents it. The reading decodes with the real ffmpeg, whose
// demuxer applies both tracks' edit lists: flash onsets from the decoded
// frames' corner luma, beep onsets from the decoded samples, both on the
// file's own time line (its timestamps kept: a sound whose list starts it a
// little later is read where it plays, not moved to 0).

#include "support/clip_fixtures.h"

#include <QString>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ovx::test {

// A marked clip before any cut: `duration` seconds at 30 fps, 180x320, a key
// frame every `every` seconds and nowhere else, a mark every `every` seconds
// from `every` / 2 on, a noisy picture at a constant 1500 kbit/s (a
// re-encode keeps its rate above the floor).
ClipSpec marked_spec(double duration, double every = 2.0);

// How a marked clip is cut afterwards (by stream copy, but for the last).
enum class MarkCut {
    none,
    output_seek,    // "-i clip -ss amount -c copy": the sound from amount on, the picture from the next key
                    // frame, behind an empty edit
    picture_delay,  // the picture amount seconds later than its sound ("-itsoffset" on the picture)
    sound_lead,     // the sound amount seconds earlier ("-itsoffset -amount" on the sound): its edit
                    // list hides that much of its start
    sound_sped,     // the sound played amount times as fast (re-encoded), the picture copied: the
                    // tracks drift apart, as no clip should come out of a join
    sound_longer,   // the picture cut amount seconds before its end (re-encoded), the sound copied:
                    // the sound runs on past the last frame
    sound_shorter,  // the sound cut amount seconds before its end (re-encoded), the picture copied
};

struct MarkedClip {
    const char* name;
    ClipSpec spec;
    MarkCut cut = MarkCut::none;
    double amount = 0.0;
};
void PrintTo(const MarkedClip& c, std::ostream* os);

// The clip made and cut (cached beside the clip fixtures); "" and a failed
// test when ffmpeg cannot make it.
QString make_marked_clip(const MarkedClip& c);

// What a file plays, on its own time line from where a player starts it:
// the earlier of its two tracks' first moments, whatever the container's
// clock says there (a live recording's FLV at 100 s, an MPEG-TS at 1.4 s).
struct AvMarks {
    std::vector<double> flashes;  // onsets of the flashes, s
    std::vector<double> beeps;    // onsets of the beeps, s
    double picture_end = 0.0;     // where the last frame ends, s
    double sound_end = 0.0;       // where the last sample ends, s
    double frame = 0.0;           // one frame of the picture, s
    double start = 0.0;           // where the clip starts on the container's clock, s
    double length() const { return picture_end > sound_end ? picture_end : sound_end; }
};
// The corners of a picture as a player shows it (turned by its display
// matrix): where a marked clip's flash is seen.
enum class Corner { top_left, top_right, bottom_left, bottom_right };
// Nothing (and a failed test) when ffmpeg cannot decode the file. The
// flashes are looked for in `corner` of the picture as shown.
std::optional<AvMarks> measure_marks(const QString& path, Corner corner = Corner::top_left);

// Per corner of the picture as a player shows it, how many frames show the
// flash there (that corner bright, the other three dark); empty (and a failed
// test) when ffmpeg cannot decode the file.
std::vector<int> flash_corners(const QString& path);
// The same frame by frame: for each frame that shows the flash, its corner
// (0 top left, 1 top right, 2 bottom left, 3 bottom right), in order.
std::vector<int> flash_corner_frames(const QString& path);

// Frames of a file made from a clip with a frame clock (ClipSpec::
// frame_clock) that show the clock where the frame before showed it, as a
// player shows the file: a frozen span counts each of its repeats, frames
// dropped or played faster never do. -1 (and a failed test) when ffmpeg
// cannot decode it.
int standing_frames(const QString& path);

// Which frame of `clip` each frame of `out` shows, as a player shows both
// (turned by their display matrices, edit lists applied), in order: the
// nearest of the clip's frames by a small grey picture of each. Meant for a
// clip whose every frame differs from the next (testsrc2). Empty (and a
// failed test) when ffmpeg cannot decode either file.
std::vector<int> frames_shown_of(const QString& out, const QString& clip);
// The same as text for a failure: "90 frames: 0…89", runs of frames shown
// in order, a frame shown twice or one left out standing out.
std::string frames_text(const std::vector<int>& frames);

// Per flash that has a beep within `every` / 2 of it: the flash's time and
// how far the picture lags the sound there (flash − beep, s), in order.
struct MarkOffset {
    double at = 0.0;
    double lag = 0.0;
};
std::vector<MarkOffset> mark_offsets(const AvMarks& m, double every = 2.0);

// Whether an output plays its clips in step, as a road that scales the time
// by `scale` (output seconds per clip second) and drops up to `drop_frames`
// frames of a mark: as long as the clips played end to end (within a frame
// per clip), each flash against its beep within a frame of the clip's own
// lag (to 5 ms where the road keeps the clips' time), and over all marks the
// sound not moved. `lead_s` more length is allowed (a road that starts a
// clip on its picture's frame grid, before a sound that leads it by less
// than a frame). Failures are the caller's test's.
void expect_in_step(const AvMarks& got, const std::vector<AvMarks>& clips, double scale, int drop_frames,
                    double every = 2.0, double lead_s = 0.0);

}  // namespace ovx::test
