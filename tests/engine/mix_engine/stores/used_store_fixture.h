#pragma once
// A use-count store of its own on a temporary folder, with a clock the test turns.

#include "common/app_files.h"
#include "common/json.h"
#include "engine/mix_engine/stores/used_store.h"
#include "support/temp_dirs.h"

#include <QDate>
#include <QFile>

#include <atomic>
#include <memory>

namespace ovx::test {

struct TestClock {
    std::atomic<qint64> jday{QDate(2024, 3, 9).toJulianDay()};
    std::atomic<double> now{1710000000.25};

    mix::UsedClock clock()
    {
        return {[this] { return QDate::fromJulianDay(jday.load()); }, [this] { return now.load(); }};
    }
};

class UsedStoreTest {
public:
    ScopedBaseDir base;  // the UI log goes here too
    TestClock clk;

    std::unique_ptr<mix::UsedStore> open(const QString& folder = {})
    {
        return std::make_unique<mix::UsedStore>(mix::UsedStorePaths::in_folder(folder.isEmpty() ? base.path() : folder),
                                                clk.clock());
    }
    QString file(const char* name) const { return base.file(QString::fromLatin1(name)); }
    QByteArray bytes(const char* name) const { return read_all(file(name)); }
    Json json(const char* name) const { return Json::parse(bytes(name).toStdString()); }
    void write(const char* name, const QByteArray& text) const
    {
        QFile f(file(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    }
    // "[WARN]" lines of the UI log so far.
    int warnings() const
    {
        return int(read_all(ovx::UI_LOG_FILE()).count("[WARN]"));
    }
};

}  // namespace ovx::test
