#pragma once
// The one pending server notice: heartbeat threads store into it, the notice
// bar's timer takes and clears it in one step, so a notice stored between a
// take and its clear cannot be lost.

#include "common/json.h"

#include <mutex>

namespace ovx {

class NoticeSlot {
public:
    // Replaces whatever is pending (also a notice not yet taken).
    void store(Json notice);
    // The pending value when it is an object, else an empty object; the slot
    // is empty afterwards either way.
    Json take();

private:
    std::mutex mu_;
    Json value_ = Json::object();
};

}  // namespace ovx
