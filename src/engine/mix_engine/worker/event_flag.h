#pragma once
// A flag any thread may set, test and wait on. Once set it stays set until
// cleared (the worker's gates are never cleared).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ovx::mix {

class EventFlag {
public:
    explicit EventFlag(bool set = false) : set_(set) {}
    EventFlag(const EventFlag&) = delete;
    EventFlag& operator=(const EventFlag&) = delete;

    void set()
    {
        {
            std::lock_guard lk(mu_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void clear()
    {
        std::lock_guard lk(mu_);
        set_ = false;
    }
    bool is_set() const
    {
        std::lock_guard lk(mu_);
        return set_;
    }
    // True once set; false when `timeout` ran out first.
    bool wait(std::chrono::milliseconds timeout) const
    {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [this] { return set_; });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool set_;
};

}  // namespace ovx::mix
