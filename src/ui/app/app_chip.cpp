// Encoder and account status chips of the top bar.
#include "ui/app/app.h"

namespace ovx {

void HalvaneApp::_refresh_acct_chip()
{
    ++st_.chips.acct_refreshes;
    // The account session is not there yet: the chip has nothing to show.
}

void HalvaneApp::_refresh_encoder_chip()
{
    // Encoder detection reports here once it exists.
}

}  // namespace ovx
