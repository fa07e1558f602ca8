/*
 * Builds the encoder summary for display, writes the rotating GPU test report and remembers which
 * hardware encoders failed. encoder_status combines the fallback counters with the detected
 * encoder and picks one reason text. ui_log_gpu_fallback collects names that
 * ui_log_encoder_summary later adds to its single log line. The failed list is guarded by a mutex,
 * and the logged flag is atomic.
 */
#include "config/encoder_status.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "config/encoder_choice.h"
#include "config/encoder_fallback.h"
#include "config/probe_sem.h"
#include "config/tools.h"
#include "platform/outside_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace ovx {

namespace {

struct StatusState {
    std::mutex mu;
    QStringList fallback_seen;
    std::atomic<bool> enc_logged{false};
};

StatusState& ss()
{
    static StatusState* s = new StatusState;
    return *s;
}

QString now_text()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The oldest report moves first, because QFile::rename does not overwrite: 3 is removed, 2 becomes
// 3, then 1 becomes 2. The first failed step ends the rotation, leaving the remaining files where
// they are.
bool rotate_reports()
{
    const QString p1 = GPU_DIAG_FILE(1), p2 = GPU_DIAG_FILE(2), p3 = GPU_DIAG_FILE(3);
    if (QFileInfo::exists(p2)) {
        if (QFileInfo::exists(p3) && !QFile::remove(p3))
            return false;
        if (!QFile::rename(p2, p3))
            return false;
    }
    if (QFileInfo::exists(p1)) {
        if (QFileInfo::exists(p2) && !QFile::remove(p2))
            return false;
        if (!QFile::rename(p1, p2))
            return false;
    }
    return true;
}

}  // namespace

EncoderStatus encoder_status()
{
    EncoderStatus st;
    // This part is guarded separately, so a failure here keeps the defaults and the encoder is
    // still looked up.
    quietly([&] {
        const EncoderFailInfo info = enc_fail_info();
        st.degraded = info.off;
        st.streak = info.streak;
        st.max = info.max != 0 ? info.max : 3;
    });
    try {
        if (is_main_thread()) {
            const auto e = detect_encoder_nowait();
            if (e) {
                st.enc = *e;
            } else {
                st.known = false;
                st.enc = QStringLiteral("unknown");
            }
        } else {
            st.enc = detect_encoder();
        }
    } catch (...) {
        // A detection that throws is shown as a known software encoder, not as one still being
        // detected.
        st.enc = ENC_SOFTWARE;
        st.known = true;
    }
    st.gpu = st.known && st.enc != ENC_SOFTWARE;
    // The order matters: once hardware is switched off detection answers libx264, so without this
    // test first the text would claim that no GPU was found.
    if (st.degraded)
        st.reason = QStringLiteral("GPU 连续 %1 批失败，本次运行已转 CPU").arg(st.streak);
    else if (!st.known)
        st.reason = QStringLiteral("编码器检测中");
    else if (st.gpu)
        st.reason = QStringLiteral("正常");
    else
        st.reason = QStringLiteral("没检测到可用 GPU");
    return st;
}

QString GPU_DIAG_FILE(int n)
{
    // Any n up to 1, zero and negatives included, names the newest report.
    const QString name = n <= 1 ? QStringLiteral("gpu_diag.txt") : QStringLiteral("gpu_diag_%1.txt").arg(n);
    return base_dir() + '/' + name;
}

void write_gpu_diag(const QStringList& lines)
{
    quietly([&] {
        rotate_reports();  // a half-done rotation still lets the new report be written
        // A pipe or device in the report's place is never opened for writing.
        QFile f;
        const int fd = platform::open_outside_for_writing(GPU_DIAG_FILE(1), O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0)
            return;
        // AutoCloseHandle passes the descriptor to f only when open succeeds; on failure it must
        // be closed by hand.
        if (!f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return;
        }
        QString text;
        text += QStringLiteral("=== GPU 诊断 %1 ===\n").arg(now_text());
        text += QStringLiteral("ffmpeg : %1\n").arg(FFMPEG());
        text += QStringLiteral("Qt : %1\n").arg(QLatin1String(QT_VERSION_STR));
        text += QStringLiteral("system : linux\n");
        text += '\n';
        for (const QString& ln : lines)
            text += ln + '\n';
        f.write(text.toUtf8());
        f.close();
    });
}

void ui_log_gpu_fallback(const QString& cand)
{
    quietly([&] {
        auto& s = ss();
        std::lock_guard lk(s.mu);
        // Names stay in the order of their first failure, the order in which the log line shows
        // them.
        if (!s.fallback_seen.contains(cand))
            s.fallback_seen.append(cand);
    });
}

QStringList gpu_fallback_seen()
{
    auto& s = ss();
    std::lock_guard lk(s.mu);
    return s.fallback_seen;
}

void ui_log_encoder_summary(const QString& enc)
{
    quietly([&] {
        // exchange returns the old value in one step, so of several simultaneous callers only one
        // goes on to write.
        if (ss().enc_logged.exchange(true))
            return;  // set before writing: a failed write is not tried again
        QString line = QStringLiteral("[ENC] 编码器=%1").arg(enc);
        // Works on a copy taken under the lock, so the mutex is not held while logging; encoders
        // that fail later do not appear in the line.
        const QStringList seen = gpu_fallback_seen();
        if (!seen.isEmpty())
            line += QStringLiteral("｜不可用：%1").arg(seen.join(QStringLiteral("、")));
        ui_log(line);  // the run's log, whichever file that is
    });
}

void _reset_status_for_tests()
{
    auto& s = ss();
    std::lock_guard lk(s.mu);
    s.fallback_seen.clear();
    s.enc_logged.store(false);
}

}  // namespace ovx
