// Batch preparation and the run queue.
#include "ui/app/app.h"

namespace ovx {

void HalvaneApp::_clear_run_queue()
{
    // The running card finishes; no further card of the batch starts.
    st_.run.run_queue.clear();
}

}  // namespace ovx
