#pragma once
// The updater's tests: a data home of their own (the update folder lives
// there), the service client pointed at a local stand-in service that serves
// the installer, and the pauses between attempts recorded instead of waited.

#include "modules/service/call.h"
#include "modules/updater/download.h"
#include "modules/updater/updater.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace ovx::test {

// The download's failure texts, as the operator reads them.
inline const QString NET_MSG = QStringLiteral("网络中断，已下载部分已保留，重试会从断点继续");
inline const QString DIGEST_MSG = QStringLiteral("完整性校验未通过（文件可能损坏），已删除，请重试");

// Bytes that differ from offset to offset, the same for a seed.
inline QByteArray file_bytes(qint64 n, quint32 seed = 7)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(g.generate() & 0xff);
    return b;
}

inline QString sha_of(const QByteArray& b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() : env_("XDG_DATA_HOME", home.path().toUtf8()) {}

    void SetUp() override
    {
        configure_service(ServiceConfig{fake->origin(), fake->ca_file()});
        updater::detail::pause_hook = [this](double s) {
            std::lock_guard lk(pause_mu);
            pauses.push_back(s);
        };
    }
    void TearDown() override
    {
        updater::detail::pause_hook = nullptr;
        configure_service(ServiceConfig{});
    }

    QString folder() const { return QDir(home.path()).filePath(QStringLiteral("Orlavex/update")); }
    QString url(const QByteArray& path) const { return fake->origin() + QString::fromLatin1(path); }
    // Names in the update folder, sorted.
    QStringList names() const
    {
        return QDir(folder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    std::vector<double> paused()
    {
        std::lock_guard lk(pause_mu);
        return pauses;
    }
    // An installer of `version` in the update folder, with its record when asked.
    QString put_installer(const QString& version, const QByteArray& bytes, bool with_record = true)
    {
        const QString p = QDir(update_dir()).filePath(QStringLiteral("Setup-Orlavex-v%1.exe").arg(version));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        if (with_record) {
            EXPECT_TRUE(write_installer_record(p, sha_of(bytes), bytes.size()));
        }
        return p;
    }

    TempDir home;
    std::unique_ptr<FakeService> fake = std::make_unique<FakeService>();
    std::mutex pause_mu;
    std::vector<double> pauses;

private:
    ScopedEnv env_;
};

}  // namespace ovx::test
