// The update folder, installer names, version keys, the clean-up of other
// versions, finding a downloaded installer, and the dialog's texts.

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

TEST_F(UpdaterTest, FindDownloadedTakesTheNewestVerifiedInstaller)
{
    // No folder yet: made, nothing found.
    EXPECT_EQ(find_downloaded(QStringLiteral("1.2.3")), std::nullopt);
    EXPECT_TRUE(QFileInfo(folder()).isDir());

    put_installer(QStringLiteral("1.2.3"), "same");
    put_installer(QStringLiteral("1.2"), "older");
    EXPECT_EQ(find_downloaded(QStringLiteral("1.2.3")), std::nullopt);

    put_installer(QStringLiteral("1.2.4"), "newer");
    const QString p130 = put_installer(QStringLiteral("1.3.0"), "newest!");
    QDir(folder()).mkdir(QStringLiteral("Setup-Orlavex-v9.0.exe"));  // a folder is no installer
    put_installer(QStringLiteral("beta"), "no digits");               // never found: empty key
    auto found = find_downloaded(QStringLiteral("1.2.3"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.3.0");
    EXPECT_EQ(found->path, p130);
    EXPECT_EQ(found->size, 7);

    // A running version with an empty key finds any installer with digits.
    found = find_downloaded(QStringLiteral("dev"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.3.0");
}

TEST_F(UpdaterTest, FindDownloadedSkipsInstallersWithoutAMatchingRecord)
{
    const QString good = put_installer(QStringLiteral("2.0"), "verified");
    put_installer(QStringLiteral("3.0"), "no record", false);
    const QString grown = put_installer(QStringLiteral("4.0"), "cut short");
    {
        QFile f(grown);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");  // a byte appended after the check
    }
    put_installer(QStringLiteral("5.0"), "junk record");
    home.write(QStringLiteral("Orlavex/update/Setup-Orlavex-v5.0.exe.sha256"), "not a record\n");
    put_installer(QStringLiteral("6.0"), "upper", true);
    QFile::rename(QDir(folder()).filePath(QStringLiteral("Setup-Orlavex-v6.0.exe")),
                  QDir(folder()).filePath(QStringLiteral("Setup-Orlavex-v6.0.EXE")));

    const auto found = find_downloaded(QStringLiteral("1.0"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, good);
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
