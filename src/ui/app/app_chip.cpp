// The encoder chip of the global bar's second row and the account chip of the
// side bar. Neither ever reports a failure to the operator: a failed reading
// leaves the chip as it is.
#include "ui/app/app.h"

#include "common/threads.h"
#include "config/encoder_choice.h"
#include "config/encoder_fallback.h"
#include "modules/account/chip_text.h"
#include "ui/app/layout_decisions.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>

namespace ovx {

namespace {

constexpr int kEncPolls = 10;
constexpr int kEncPollMs = 400;

}  // namespace

void HalvaneApp::_refresh_acct_chip()
{
    ++st_.chips.acct_refreshes;
    ++st_.chips.acct_direct;
    quietly([this] {
        if (!btn_acct_chip)
            return;
        const QString caption = seams.chip_text ? seams.chip_text() : chip_text();
        btn_acct_chip->setText(no_mnemonic(caption));  // an "&" in the name shows as one
    });
}

void HalvaneApp::_tick_acct_chip()
{
    // A stand-in caption answers at once.
    if (seams.chip_text) {
        _refresh_acct_chip();
        return;
    }
    // The tick reads the account's files on a thread of its own: the chip
    // shows what the last completed read gave, and the UI thread never waits
    // for those files (a login or a heartbeat may be at them).
    if (st_.chips.acct_reading)
        return;
    st_.chips.acct_reading = true;
    const QPointer<HalvaneApp> self(this);
    // A caption set at once after the read began is newer than what it reads.
    const int direct = st_.chips.acct_direct;
    const bool started = start_thread(QStringLiteral("ovx-acct-chip"), true, [self, direct] {
        auto caption = std::make_shared<std::optional<QString>>();
        quietly([&] { *caption = chip_text(); });
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, caption, direct] {
                if (!self)
                    return;
                self->st_.chips.acct_reading = false;
                quietly([&] {
                    if (!*caption || !self->btn_acct_chip || self->st_.chips.acct_direct != direct)
                        return;  // a failed or overtaken reading leaves the chip as it is
                    ++self->st_.chips.acct_refreshes;
                    self->btn_acct_chip->setText(no_mnemonic(**caption));
                });
            },
            Qt::QueuedConnection);
    });
    if (!started)
        st_.chips.acct_reading = false;
}

void HalvaneApp::_apply_enc_chip(const std::optional<EncoderStatus>& st, bool safe)
{
    if (!lbl_enc_state)
        return;
    EncoderStatus status;
    if (st) {
        status = *st;
    } else {
        try {
            if (safe) {
                const EncoderFailInfo info = enc_fail_info();
                if (!enc_chip_reads_status(safe, encoder_cache().has_value(), info.off))
                    return;
            }
            status = seams.encoder_status ? seams.encoder_status() : encoder_status();
        } catch (...) {
            return;  // the chip keeps what it shows
        }
    }
    const std::optional<EncChipLook> look = enc_chip_look(status);
    if (!look)
        return;
    lbl_enc_state->setText(look->text);
    lbl_enc_state->setStyleSheet(QStringLiteral("color: ") + th(look->colour) + QStringLiteral("; font-size: 11px;"));
    lbl_enc_state->setToolTip(QString());
}

void HalvaneApp::_detect_enc_in_bg()
{
    // Finding the encoder can take seconds of test encodes: read it on a
    // thread that shares only the reading with the window.
    auto reading = std::make_shared<EncReading>();
    auto read = seams.encoder_status;
    const bool started = start_thread(QStringLiteral("ovx-enc-status"), true, [reading, read] {
        quietly([&] {
            const EncoderStatus st = read ? read() : encoder_status();
            reading->result.store(std::make_shared<const EncoderStatus>(st));
        });
    });
    if (!started)
        return;
    st_.chips.enc_reading = reading;
    st_.chips.enc_poll_left = kEncPolls;
    QTimer::singleShot(kEncPollMs, this, [this] { quietly([this] { _enc_poll(); }); });
}

void HalvaneApp::_enc_poll()
{
    const std::shared_ptr<const EncoderStatus> st =
        st_.chips.enc_reading ? st_.chips.enc_reading->result.load() : nullptr;
    if (st) {
        _apply_enc_chip(*st);
        return;
    }
    if (--st_.chips.enc_poll_left > 0)
        QTimer::singleShot(kEncPollMs, this, [this] { quietly([this] { _enc_poll(); }); });
}

}  // namespace ovx
