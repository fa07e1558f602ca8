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
    // The chip's colours and next-plan summary come with the plan list.
}

void HalvaneApp::_open_schedule_plans()
{
    // The plans dialog comes with the plan list.
}

void HalvaneApp::_on_schedule_mode_changed(int /*index*/)
{
    // The legacy single-time controls are never shown; their handlers come
    // with the timed runs.
}

void HalvaneApp::_on_schedule_time_changed(int /*value*/) {}

void HalvaneApp::_on_schedule_confirm() {}

void HalvaneApp::_on_missed_run()
{
    // The missed-run bar is offered by the timed runs.
}

void HalvaneApp::_on_missed_skip() {}

}  // namespace ovx
