#pragma once
// The process-wide encoder failure state of the mix engine: a run falls back
// from the hardware encoder to libx264 (and from hardware to software decoding)
// after failed joins, counts fallbacks per batch, keeps the streak of failed
// batches and queues one event per fallback for the window.
//
// Every operation is one indivisible step and never throws; all but
// hwaccel_cmd (see encoder.h) return at once.

#include <QString>
#include <QList>

namespace ovx {

// Batches in a row with a fallback and no success after which a new batch no
// longer switches hardware encoding back on.
inline constexpr int ENC_FAIL_MAX = 3;
// At most this many fallback events wait for the window; the oldest go first.
inline constexpr int ENC_EVENTS_MAX = 256;

struct EncoderEvent {
    QString what = QStringLiteral("enc");
    QString reason;     // as handed to enc_off; the joiner gives none
    int streak = 0;     // failed-batch streak at the time of the fallback
    int batch_fail = 0; // fallbacks of the batch, this one included
};

struct EncoderFailInfo {
    bool off = false;   // hardware encoding switched off
    int streak = 0;
    int max = ENC_FAIL_MAX;
    int batch_fail = 0;
    int batch_ok = 0;
};

// A failed join on the hardware encoder: counts it, switches hardware
// encoding off (detect_encoder answers "libx264") and queues an event.
void enc_off(const QString& reason = {});
// A successful join (any encoder, stream copy too): counts it, clears the
// streak and lets detect_encoder hand out the hardware encoder again.
void enc_success();
// Whether hardware encoding is not switched off.
bool enc_used();
// Start of a batch: judges the batch that ended, opens a new one, and below
// the streak limit switches both back on; the detected encoder is forgotten
// (so the next choice detects again) only when the batch that ended fell back.
void enc_reset_batch();
EncoderFailInfo enc_fail_info();
// Every queued event, oldest first; the queue is empty afterwards.
QList<EncoderEvent> pop_enc_events();
// Whether hardware decoding is not switched off.
bool hwaccel_used();
// Switches hardware decoding off until a batch start below the streak limit.
void hwaccel_off();

// Back to the state of a fresh process (tests).
void _reset_fail_state_for_tests();

}  // namespace ovx
