// Output-folder checks and the polls of the st_.cards.cards' source folders.
#include "ui/app/app.h"

namespace ovx {

bool HalvaneApp::_check_out_dir_alive(QWidget* /*widget*/, bool /*dialog*/)
{
    // Editors (and so their output folders) come with the card editor.
    return true;
}

void HalvaneApp::_poll_src_dirs()
{
    if (st_.scan.polling)
        return;
    // No card has a source folder to watch until the card list exists.
}

void HalvaneApp::_rescan_all_on_start()
{
    // Nothing to rescan without st_.cards.cards.
}

}  // namespace ovx
