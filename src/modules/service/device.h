#pragma once
// The installation's identity and the version the client reports: the headers
// "X-Device-Id", "X-Device-Name" and "X-Client-Version" of every service call.
//
// The id is random (4 bytes of getrandom, 8 lower-case hex digits), kept in
// device.json in the generation client's data folder, and made and written
// once per process at most: the first call fills the cache under one mutex, so
// two calls that start together on a first run agree on one id; later calls
// read memory only. The file follows the store rule (common/stores.h): a
// damaged one is kept aside with a "[WARN]" and made anew with the id it
// still shows (the service knows the device by it), else a new one; one that
// cannot be read is never replaced (a new id then serves this run only).

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

namespace ovx {

struct DeviceIdentity {
    QString id;    // at most 32 characters; empty when none could be had
    QString name;  // the host name in header form, at most 40 characters
};

class DeviceStore {
public:
    // `data_dir` gives the data folder (empty: not set up yet, the file is
    // neither read nor written); `host_name` the computer's host name.
    DeviceStore(std::function<QString()> data_dir, std::function<QString()> host_name);

    DeviceIdentity device();

private:
    DeviceIdentity fill();

    std::function<QString()> data_dir_;
    std::function<QString()> host_name_;
    std::mutex mu_;
    std::atomic<bool> filled_{false};
    DeviceIdentity cache_;
};

// The process's identity (data folder of the generation client, the system's
// host name).
DeviceIdentity device();

// APP_VERSION trimmed, once per process.
QString _client_version();

// `s` unchanged when it is empty or plain ASCII; else its UTF-8 bytes
// percent-encoded (upper-case hex) except letters, digits and "_.-~", a lone
// surrogate first becoming "?".
QString _ascii_hdr(const QString& s);

// A fresh id: 8 lower-case hex digits from 4 random bytes.
QString new_device_id();

}  // namespace ovx
