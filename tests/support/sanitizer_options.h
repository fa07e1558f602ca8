#pragma once
// What a sanitizer build's test programs tell the sanitizer before main runs
// (-DOVX_SANITIZE=address|thread): included once by each test main, so the
// options and suppressions hold for ctest runs and for a program started by
// hand alike. The suppressions name only the system's libraries, which are
// built without the sanitizer: what they do is invisible to it, so their own
// allocations look leaked and their locks look absent.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options()
{
    // Qt and glib are not built with the sanitizer: their memory copies,
    // allocations and frees (the strings and events a queued signal carries
    // from one thread to the next) are ignored, as their locks are unseen.
    // Our own code's accesses are still checked, also inside slots.
    return "second_deadlock_stack=1 history_size=4 ignore_noninstrumented_modules=1";
}
extern "C" const char* __tsan_default_suppressions()
{
    // glibc's time-zone set-up (reached through localtime_r from the log's
    // stamps) guards its state with a lock inside libc that the sanitizer
    // cannot see: both sides of the report are in libc.
    // A QThread signals its end inside Qt (wait() sleeps on a futex of Qt's
    // own mutex, invisible to the sanitizer), so destroying the QThread after
    // wait() returned is reported against its last wake-up of waiters, with
    // both stacks in Qt's QWaitCondition.
    // Events a worker thread posted to the UI thread and left undelivered are
    // freed by Qt at the application's end; the post went through Qt's own
    // lock, so the free is reported against the worker's allocation, both
    // stacks inside Qt.
    return "race:tzset_internal\n"
           "race:QWaitCondition::~QWaitCondition\n"
           "race:QCoreApplicationPrivate::cleanupThreadData\n"
           // A signal queued to another thread: Qt builds the call's event on
           // the sending thread and hands it over under its own lock, so the
           // receiver's reading of the event (and of the arguments copied
           // into it) is reported against the sender's writing.
           "race:QMetaCallEvent::QMetaCallEvent\n"
           // The same hand-over seen from the arguments' side: Qt copies
           // each argument of a queued signal on the sending thread and
           // destroys it on the receiving one through the argument type's
           // meta-type functions (instantiated in our code, e.g. for a report
           // map), with the event passed between them under Qt's own lock.
           "race:QtPrivate::QMetaTypeForType\n"
           // std::atomic<std::shared_ptr> of GCC 12's library ends a load by
           // releasing its lock bit with relaxed order, so the next store's
           // write of the pointer is reported against that load's read; both
           // sides are inside the atomic's own code.
           "race:std::_Sp_atomic\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
    return "detect_stack_use_after_return=0 strict_init_order=1";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libQt6Core.so\n"
           "leak:libglib-2.0.so\n";
}
#endif
