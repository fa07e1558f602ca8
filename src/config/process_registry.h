#pragma once
// Start options of child processes and the registry of the running ones, so
// that Stop and Quit can end every ffmpeg/ffprobe run together with everything
// it started.

#include "platform/process.h"

#include <memory>

namespace ovx {

using ProcPtr = std::shared_ptr<platform::ProcessHandle>;

// Start options: no terminal, own process group, stdin from /dev/null, output
// discarded until the caller says otherwise; nice 10 when low_priority.
platform::SpawnOptions hide_subprocess(bool low_priority = true);

// Lowers the child to below-normal priority and adds it (and its pid) to the
// registry. Call right after starting it.
void register_proc(const ProcPtr& p);
// Removes the child; its pid is forgotten too when it has ended.
void unregister_proc(const ProcPtr& p);
// Ends every registered child and every remembered one still alive, each with
// its process tree. Returns how many are still alive afterwards.
int kill_active_procs();
// Registered children still running, else remembered ones still alive.
int active_proc_count();

// Internals, exposed for tests.
void _forget_pid(const ProcPtr& p);
void _kill_one(const ProcPtr& p);
bool _pid_alive(const ProcPtr& p);
void _kill_pid_tree(const ProcPtr& p);
size_t _registered_count();   // entries in the active list
size_t _remembered_count();   // entries in the spawned-pid list

// RAII registration around one run: registers on construction, unregisters on
// every way out.
class ProcRegistration {
public:
    explicit ProcRegistration(ProcPtr p) : p_(std::move(p)) { if (p_) register_proc(p_); }
    ~ProcRegistration() { if (p_) unregister_proc(p_); }
    ProcRegistration(const ProcRegistration&) = delete;
    ProcRegistration& operator=(const ProcRegistration&) = delete;

private:
    ProcPtr p_;
};

}  // namespace ovx
