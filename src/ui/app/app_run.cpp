// Batch preparation and the run queue.
#include "ui/app/app.h"

namespace ovx {

void HalvaneApp::_clear_run_queue()
{
    // The running card finishes; no further card of the batch starts.
    st_.run.run_queue.clear();
}

void HalvaneApp::run_all(const QString& /*scope*/, const QString& /*group*/, const std::optional<QString>& /*block*/)
{
    // Batch preparation and the run queue come with the run machinery.
}

void HalvaneApp::stop_all()
{
    // Stopping the batch and its workers comes with the run machinery.
}

}  // namespace ovx
