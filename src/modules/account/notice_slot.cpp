#include "modules/account/notice_slot.h"

#include <utility>

namespace ovx {

void NoticeSlot::store(Json notice)
{
    std::lock_guard lk(mu_);
    value_ = std::move(notice);
}

Json NoticeSlot::take()
{
    Json taken;
    {
        std::lock_guard lk(mu_);
        taken = std::exchange(value_, Json::object());
    }
    return taken.is_object() ? taken : Json::object();
}

}  // namespace ovx
