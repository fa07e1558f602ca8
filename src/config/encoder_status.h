#pragma once
// What the encoder chip shows, the encoder test report gpu_diag.txt (with the
// two previous ones kept as gpu_diag_2.txt and gpu_diag_3.txt), and the
// encoders that failed every test in this process.

#include <QString>
#include <QStringList>

namespace ovx {

struct EncoderStatus {
    QString enc = QStringLiteral("libx264");  // "unknown" while not known yet
    bool gpu = false;                         // enc is a hardware encoder
    bool degraded = false;                    // hardware encoding switched off for this run
    QString reason;                           // never empty
    int streak = 0;
    int max = 3;
    bool known = true;  // false: no choice yet and the UI thread did not wait for one
};

// The chip's summary. Off the UI thread it may wait for a detection; on the UI
// thread it never does: without a choice it answers known=false, enc
// "unknown", and a background detection fills the cache for the next call.
EncoderStatus encoder_status();

// "gpu_diag.txt", "gpu_diag_2.txt", "gpu_diag_3.txt" in the program folder.
QString GPU_DIAG_FILE(int n = 1);
// Moves the previous reports down one place and writes a new gpu_diag.txt:
// a header of five lines, then `lines`. Never fails; a failure just leaves the
// report missing.
void write_gpu_diag(const QStringList& lines);

// Records a hardware encoder that failed all its tests (once per name).
void ui_log_gpu_fallback(const QString& cand);
QStringList gpu_fallback_seen();
// Appends the "[ENC]" line to the UI log, at most once per process.
void ui_log_encoder_summary(const QString& enc);

void _reset_status_for_tests();  // empties the failed list, allows the [ENC] line again

}  // namespace ovx
