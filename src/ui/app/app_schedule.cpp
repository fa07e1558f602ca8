// Timed runs.
#include "ui/app/app.h"

namespace ovx {

void HalvaneApp::_check_schedule()
{
    if (!st_.settings.values.schedule_enable)
        return;
    // Plans fire once the run queue can take batches.
}

void HalvaneApp::_refresh_schedule_dot()
{
    // The schedule chip belongs to the top bar's later build.
}

}  // namespace ovx
