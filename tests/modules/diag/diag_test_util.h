#pragma once
// Helpers of the diagnostics tests: environment variables set for a scope,
// and a zip read back entry by entry.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace ovx::test {

// Sets (or, with none, unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> old_;
};

struct ZipRead {
    QString name;
    QByteArray data;
    int method = -1;          // compression method of the entry
    unsigned flags = 0;       // general-purpose bits of its central directory record
    bool encrypted = false;
};
struct ZipFile {
    std::vector<ZipRead> entries;
    QByteArray comment;
    bool ok = false;
};
// Reads every entry of a zip with libzip, and each entry's general-purpose
// bits from the raw central directory.
ZipFile read_zip(const QString& path);

}  // namespace ovx::test
