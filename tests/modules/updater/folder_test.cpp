// The update folder, installer names, version keys, the clean-up of other
// versions, finding a downloaded installer, and the dialog's texts.

#include "common/app_files.h"
#include "common/stores.h"
#include "common/values.h"
#include "updater_fixture.h"

#include <QFileInfo>

#include <gmock/gmock.h>

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::test;
using K = std::vector<long long>;

TEST_F(UpdaterTest, FolderIsPrivateAndUnderTheDataHome)
{
    const QString d = update_dir();
    EXPECT_EQ(d, folder());
    EXPECT_EQ(update_dir(), d);  // a second call: the same folder, no error
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(d).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder left with a wider mode is narrowed.
    ::chmod(QFile::encodeName(d).constData(), 0755);
    update_dir();
    ::stat(QFile::encodeName(d).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(setup_path(QStringLiteral("1.2.3")), QDir(d).filePath(QStringLiteral("Setup-Orlavex-v1.2.3.exe")));

    // Without a data home, the home folder's ".local/share".
    ScopedEnv unset("XDG_DATA_HOME", QByteArray());
    ScopedEnv home_env("HOME", home.path().toUtf8());
    EXPECT_EQ(update_dir(), QDir(home.path()).filePath(QStringLiteral(".local/share/Orlavex/update")));
}

TEST_F(UpdaterTest, FolderThatCannotBeMadeThrows)
{
    home.write(QStringLiteral("Orlavex"), "a file in the way");
    EXPECT_THROW(update_dir(), std::system_error);
    EXPECT_THROW(setup_path(QStringLiteral("1.0")), std::system_error);
    EXPECT_EQ(find_downloaded(QStringLiteral("0.1")), std::nullopt);
    EXPECT_EQ(cleanup_stale({}, QStringLiteral("1.0")), 0);
}

TEST(UpdaterNames, VersionsThatMayNameAFile)
{
    const struct {
        const char* v;
        bool ok;
    } rows[] = {
        {"1.2.3", true},     {"1.2.3-beta+7_x", true}, {"V9", true},   {"", false},   {".", false},
        {".hidden", false},  {"../1.0", false},        {"1/2", false}, {"1 2", false}, {"1.0\n", false},
        {"1\\2", false},     {"１.0", false},           {"1.0;rm", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(version_names_a_file(QString::fromUtf8(r.v)), r.ok) << r.v;
    EXPECT_THROW(setup_path(QStringLiteral("../../x")), ValueError);
}

TEST(UpdaterNames, VersionKeys)
{
    const struct {
        const char* v;
        K key;
    } rows[] = {
        {"1.2", K{1, 2}},          {"1.2.0", K{1, 2, 0}},  {"1.2-3", K{1, 2, 3}}, {"1.2.3-beta", K{1, 2, 3}},
        {"07.1", K{7, 1}},         {"v1.2", K{2}},         {"", K{}},            {"rc1", K{}},
        {"1..2", K{1, 2}},         {"1.2.x7", K{1, 2}},    {"99999999999999999999", K{0}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(updater::_ver_key(QString::fromUtf8(r.v)), r.key) << r.v;
    using updater::_ver_key;
    EXPECT_LT(_ver_key(QStringLiteral("1.2")), _ver_key(QStringLiteral("1.2.0")));
    EXPECT_LT(_ver_key(QStringLiteral("1.9")), _ver_key(QStringLiteral("1.10")));
    EXPECT_EQ(_ver_key(QStringLiteral("1.2-3")), _ver_key(QStringLiteral("1.2.3")));
    EXPECT_LT(_ver_key(QString()), _ver_key(QStringLiteral("0")));
}

TEST_F(UpdaterTest, CleanupKeepsOnlyTheAnnouncedVersion)
{
    // An empty or blank server version touches nothing, not even the folder.
    EXPECT_EQ(cleanup_stale(QStringLiteral("1.0"), QString()), 0);
    EXPECT_EQ(cleanup_stale(QStringLiteral("1.0"), QStringLiteral("  \t")), 0);
    EXPECT_FALSE(QFileInfo::exists(folder()));

    const QString d = update_dir();
    const QStringList files = {
        "Setup-Orlavex-v1.2.2.exe",       "Setup-Orlavex-v1.2.3.exe",        "Setup-Orlavex-v1.2.4.exe",
        "Setup-Orlavex-v1.2.3.exe.part0", "Setup-Orlavex-v1.2.2.exe.part3",  "notes.txt",
        "Setup-Orlavex-v1.2.2.exe.sha256", "Setup-Orlavex-v1.2.3.exe.sha256", "Setup-Orlavex-v1.2.4.exe.partjoin",
        "Setup-Orlavex-v01.2.3.exe",      "Setup-Orlavex-v1.2.0.EXE",        "Setup-Orlavex-v1.2.3.exe.sha256.tmp",
        "other.PART1",
    };
    for (const QString& f : files) {
        QFile out(QDir(d).filePath(f));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    // A folder named like another version's installer cannot be removed: it
    // counts and stays.
    QDir(d).mkdir(QStringLiteral("Setup-Orlavex-v0.9.exe"));

    EXPECT_EQ(cleanup_stale(QStringLiteral("anything"), QStringLiteral(" 1.2.3 ")), 8);
    EXPECT_EQ(names(), QStringList({"Setup-Orlavex-v0.9.exe", "Setup-Orlavex-v1.2.3.exe", "Setup-Orlavex-v1.2.3.exe.part0",
                                    "Setup-Orlavex-v1.2.3.exe.sha256", "Setup-Orlavex-v1.2.3.exe.sha256.tmp", "notes.txt",
                                    "other.PART1"}));
}

// Only the installer the manifest of this run announces is found, and only
// while its record matches its size and the manifest's digest.
TEST_F(UpdaterTest, FindDownloadedTakesOnlyWhatTheManifestOfThisRunAnnounces)
{
    // No folder yet: made, nothing found.
    note_manifest(std::nullopt);
    EXPECT_EQ(find_downloaded(QStringLiteral("1.2.3")), std::nullopt);
    EXPECT_TRUE(QFileInfo(folder()).isDir());

    const QByteArray good = "verified";
    const QString p130 = put_installer(QStringLiteral("1.3.0"), good);
    put_installer(QStringLiteral("1.4.0"), "newer but not announced");
    QDir(folder()).mkdir(QStringLiteral("Setup-Orlavex-v9.0.exe"));  // a folder is no installer
    auto announce = [&](const QString& version, const QString& sha, qint64 size) {
        UpdateInfo u;
        u.version = version;
        u.sha256 = sha;
        u.size = size;
        note_manifest(u);
    };
    // Without a manifest of this run nothing is found, whatever lies there.
    EXPECT_EQ(find_downloaded(QStringLiteral("1.0")), std::nullopt);

    announce(QStringLiteral(" 1.3.0 "), sha_of(good).toUpper(), good.size());
    auto found = find_downloaded(QStringLiteral("1.2.3"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.3.0");
    EXPECT_EQ(found->path, p130);
    EXPECT_EQ(found->size, good.size());
    EXPECT_TRUE(find_downloaded(QStringLiteral("dev")));  // an empty key is below any with digits

    const struct {
        const char* name;
        QString version;
        QString sha;
        qint64 size;
        const char* running;
    } misses[] = {
        {"another digest", QStringLiteral("1.3.0"), sha_of("other"), 0, "1.0"},
        {"no digest", QStringLiteral("1.3.0"), QString(), 0, "1.0"},
        {"another size", QStringLiteral("1.3.0"), sha_of(good), good.size() + 1, "1.0"},
        {"not newer", QStringLiteral("1.3.0"), sha_of(good), 0, "1.3.0"},
        {"no file of that version", QStringLiteral("1.5"), sha_of(good), 0, "1.0"},
        {"a folder in its place", QStringLiteral("9.0"), sha_of(good), 0, "1.0"},
        {"a version that names no file", QStringLiteral("../1.3.0"), sha_of(good), 0, "1.0"},
    };
    for (const auto& m : misses) {
        announce(m.version, m.sha, m.size);
        EXPECT_EQ(find_downloaded(QString::fromUtf8(m.running)), std::nullopt) << m.name;
    }

    // The record must match: none, one cut short, junk, or a grown file.
    announce(QStringLiteral("2.0"), sha_of("no record"), 0);
    put_installer(QStringLiteral("2.0"), "no record", false);
    EXPECT_EQ(find_downloaded(QStringLiteral("1.0")), std::nullopt);
    announce(QStringLiteral("4.0"), sha_of("cut short"), 0);
    const QString grown = put_installer(QStringLiteral("4.0"), "cut short");
    {
        QFile f(grown);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");  // a byte appended after the check
    }
    EXPECT_EQ(find_downloaded(QStringLiteral("1.0")), std::nullopt);
    announce(QStringLiteral("5.0"), sha_of("junk record"), 0);
    put_installer(QStringLiteral("5.0"), "junk record");
    home.write(QStringLiteral("Orlavex/update/Setup-Orlavex-v5.0.exe.sha256"), "not a record\n");
    EXPECT_EQ(find_downloaded(QStringLiteral("1.0")), std::nullopt);
    note_manifest(std::nullopt);
}

// A folder of ours that others could write in may hold what another user
// planted (an installer with a record that matches it, even one the manifest
// names): it is closed and emptied before it is used, a link in it removed
// without touching what it points to; nothing of it is offered. A folder
// others may only read is narrowed and kept.
TEST_F(UpdaterTest, AFolderOthersCouldWriteInIsClosedAndEmptiedBeforeUse)
{
    const QByteArray planted = "#!/bin/sh\necho planted\n";
    const QString exe = put_installer(QStringLiteral("9.9.9"), planted);
    const QString outside = home.write(QStringLiteral("outside.txt"), "keep me");
    ASSERT_TRUE(QFile::link(outside, QDir(folder()).filePath(QStringLiteral("a-link"))));
    home.write(QStringLiteral("Orlavex/update/sub/deeper/file"), "x");
    UpdateInfo u;
    u.version = QStringLiteral("9.9.9");
    u.sha256 = sha_of(planted);
    note_manifest(u);
    ASSERT_TRUE(find_downloaded(QStringLiteral("1.0")));  // what a folder of ours alone would offer

    const QByteArray d = QFile::encodeName(folder());
    // Readable by others only: narrowed, nothing removed.
    ASSERT_EQ(::chmod(d.constData(), 0755), 0);
    EXPECT_TRUE(find_downloaded(QStringLiteral("1.0")));
    struct stat st {};
    ASSERT_EQ(::stat(d.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    for (const mode_t open_mode : {mode_t(0777), mode_t(0770)}) {
        SCOPED_TRACE(open_mode);
        put_installer(QStringLiteral("9.9.9"), planted);
        ASSERT_EQ(::chmod(d.constData(), open_mode), 0);
        EXPECT_EQ(find_downloaded(QStringLiteral("1.0")), std::nullopt);
        EXPECT_EQ(names(), QStringList());
        ASSERT_EQ(::stat(d.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(read_all(outside), "keep me");
        EXPECT_EQ(update_dir(), folder());  // used again from here on
    }
    const QString log = QString::fromUtf8(read_all(UI_LOG_FILE()));
    EXPECT_TRUE(log.contains(QStringLiteral("更新文件夹 %1 对别的用户开放过（权限 777）：已改回只有自己能用，里面的 6 项已删除，一个也没有启动")
                                 .arg(folder())))
        << log.toStdString();
    note_manifest(std::nullopt);
}

TEST(UpdaterNames, DigestsFailClosed)
{
    const QString hex = QStringLiteral("ab").repeated(32);
    EXPECT_EQ(normalized_sha256(hex.toUpper()), hex);
    EXPECT_EQ(normalized_sha256(QStringLiteral(" ") + hex + QStringLiteral("\n")), hex);
    for (const QString& bad : QStringList{QString(), hex.left(63), hex + QStringLiteral("a"),
                                          hex.left(63) + QStringLiteral("g"), QStringLiteral("sha256:") + hex})
        EXPECT_EQ(normalized_sha256(bad), QString()) << bad.toStdString();
}

TEST(UpdaterTexts, HumanSize)
{
    const double KB = 1024, MB = KB * KB, GB = MB * KB, TB = GB * KB;
    const struct {
        double n;
        const char* text;
    } rows[] = {
        {0, "0 B"},          {2.5, "2 B"},           {1023, "1023 B"},   {1024, "1.0 KB"},
        {1536, "1.5 KB"},    {MB - 1, "1024.0 KB"},  {MB, "1.0 MB"},     {GB, "1.0 GB"},
        {TB, "1.0 TB"},      {5 * TB, "5.0 TB"},     {-5, "-5 B"},       {3.5, "4 B"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(human_size(r.n), QString::fromUtf8(r.text)) << r.n;
}

TEST(UpdaterTexts, HumanTime)
{
    const struct {
        double s;
        const char* text;
    } rows[] = {
        {0, "0 秒"},        {59.4, "59 秒"},      {59.5, "60 秒"},      {60, "1 分钟"},     {90, "2 分钟"},
        {150, "2 分钟"},    {3599, "60 分钟"},    {3600, "1.0 小时"},   {5400, "1.5 小时"}, {100 * 3600, "100.0 小时"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(human_time(r.s), QString::fromUtf8(r.text)) << r.s;
}
