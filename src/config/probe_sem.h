#pragma once
// The probe semaphore: bounds how many clip probes (ffprobe / ffmpeg runs that
// read a clip) run at once in the whole process. A thread may enter again while
// it holds a slot; the UI thread never waits (it gets a guard that does nothing).

#include <condition_variable>
#include <mutex>

namespace ovx {

class ProbeSem {
public:
    virtual ~ProbeSem() = default;
    virtual void enter() = 0;
    virtual void exit() = 0;
};

class _ReentrantSem final : public ProbeSem {
public:
    explicit _ReentrantSem(int slots);
    void enter() override;
    void exit() override;
    int slots() const { return slots_; }
    int free_slots() const;

private:
    const int slots_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int free_;
};

class _NullSem final : public ProbeSem {
public:
    void enter() override {}
    void exit() override {}
};

// max(4, min(8, logical // 2)); 4 when the count is unknown (0 or less).
int probe_slot_count(int logical_processors);

// The shared semaphore, or a do-nothing guard on the main (UI) thread.
ProbeSem& probe_sem();

// Whether the caller runs on the process's main thread.
bool is_main_thread();

// Scope holding one probe slot: `ProbeSlot slot;` around one child run.
class ProbeSlot {
public:
    ProbeSlot() : sem_(probe_sem()) { sem_.enter(); }
    ~ProbeSlot() { sem_.exit(); }
    ProbeSlot(const ProbeSlot&) = delete;
    ProbeSlot& operator=(const ProbeSlot&) = delete;

private:
    ProbeSem& sem_;
};

}  // namespace ovx
