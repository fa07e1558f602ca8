#pragma once
// The encoder choice kept for this machine, so that a start does not run the
// test encodes again: "encoder_choice.json" in the program folder.
//
// A detection that came to a sure answer (ffmpeg listed no hardware encoder,
// or the test source was made and every listed one was tried) keeps its
// result with a fingerprint of what decided it: the ffmpeg program (path,
// size, time, inode), the GPU device nodes, the graphics drivers' versions and
// the encoder runtime libraries found. A later process whose fingerprint is the
// same takes the kept choice instead of detecting; a change of ffmpeg, of a
// card or of a driver detects again. libx264 found on a machine with GPU
// device nodes is kept for a day only (a card busy at the test is not taken as
// missing for longer). A batch that fell back from the hardware encoder
// forgets the kept choice with the process's (reset_encoder_cache).
//
// The file is read like every store of the program folder and trusted only in
// its own terms: an encoder name of the four, NVIDIA options of the test
// table, candidate names of the table; anything else is no kept choice.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ovx {

struct KeptChoice {
    QString enc;
    QStringList nvenc_opts;   // the NVIDIA options in force after the detection
    QStringList unavailable;  // hardware encoders that failed every test, in order
};

// What decides the choice on this machine now.
struct EncoderFingerprint {
    QByteArray digest;     // hex
    bool devices = false;  // GPU device nodes exist
    QStringList lines;     // what the digest was made of
};
EncoderFingerprint encoder_fingerprint();

// "encoder_choice.json" in the program folder.
QString KEPT_ENCODER_FILE();

// The kept choice when it holds for this machine now.
std::optional<KeptChoice> kept_encoder_choice();
// Keeps a detection's sure result with the fingerprint of now.
void keep_encoder_choice(const KeptChoice& choice);
// Forgets the kept choice: the next process detects again.
void forget_kept_encoder_choice();

// Tests: the fingerprint's source ({} restores the machine's) and the clock.
void _set_encoder_fingerprint_for_tests(std::function<EncoderFingerprint()> fn);
void _set_kept_clock_for_tests(std::function<double()> now_s);

}  // namespace ovx
