// Lazy card editors, run scope and throttled progress. The card editors do not
// exist yet, so this part holds nothing the window calls today.
#include "ui/app/app.h"

namespace ovx {

void HalvaneApp::_sync_list_item(QWidget* /*editor*/)
{
    // The card's list entry follows its editor once the card list exists.
}

}  // namespace ovx
