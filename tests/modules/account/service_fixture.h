#pragma once
// A stand-in service with its stateful routes, the client pointed at it, and
// a fresh data folder for token.json / device.json.

#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/paths.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"

#include <QDir>

#include <gtest/gtest.h>

namespace ovx::test {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_service_routes(fake, state);
        configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
        init_paths(dir.path());
        set_cached_balance(std::nullopt);
    }

    QString data_dir() const { return QDir(dir.path()).filePath(QStringLiteral("video_data")); }
    QString token_path() const { return QDir(data_dir()).filePath(QStringLiteral("token.json")); }
    void write_token(const QByteArray& text) const
    {
        QFile f(token_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // The routes' state outlives the service: a request that comes in late
    // (from a thread the test did not wait for) still finds it.
    FakeServiceState state;
    FakeService fake;
    TempDir dir;
};

}  // namespace ovx::test
