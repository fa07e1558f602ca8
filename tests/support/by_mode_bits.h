#pragma once
// While one lives, the calling thread opens files by their mode bits even as
// root (it drops the power to override them), so that a file another user
// owns is as closed to it as to anyone: a test run as root can meet a file it
// may not read or write. Other threads keep their powers.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ovx::test {

class ByModeBits {
public:
    ByModeBits()
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &head, saved_) != 0)
            return;
        __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            less[cap / 32].effective &= ~(1u << (cap % 32));
        dropped_ = ::syscall(SYS_capset, &head, less) == 0;
    }
    ~ByModeBits()
    {
        if (!dropped_)
            return;
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &head, saved_);
    }
    ByModeBits(const ByModeBits&) = delete;
    ByModeBits& operator=(const ByModeBits&) = delete;
    bool ok() const { return ::geteuid() != 0 || dropped_; }

private:
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

}  // namespace ovx::test
