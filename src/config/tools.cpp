/*
 * Settles where ffmpeg and ffprobe are and holds the naming rules for footage and tool arguments.
 * locate_tools searches from its two arguments alone; tool_location runs it once under a mutex and
 * keeps the result, which the three getters below it copy from.
 */
#include "config/tools.h"

#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace ovx {

namespace {

std::mutex g_loc_mu;
std::optional<ToolLocation> g_loc;

const char* const kUsageNotice =
    "使用须知\n"
    "一、本软件只用于处理您本人拥有或已获授权的素材。\n"
    "二、请勿用本软件制作侵犯他人权益或违反平台规则的内容。\n"
    "三、成片请自行审核后再发布，发布责任由发布者承担。\n"
    "四、素材文件夹请按轨道分好子文件夹，每个放一类镜头。\n"
    "五、产出盘剩余空间不足时运行会自动停下。\n"
    "六、去重参数只让成片彼此不同，不保证通过任何平台审核。\n"
    "七、删除已用记录后，再跑会重复使用旧素材。\n"
    "八、素材规整会替换原文件，请先备份原素材。\n"
    "九、定时任务需要程序保持打开，退出后不会补跑。\n"
    "十、生成任务按模型价格扣除余额，提交前请看清估算。\n"
    "十一、账号只限本人使用，请勿转借他人。\n"
    "十二、遇到问题可在托盘菜单导出诊断包，发给客服。\n"
    "十三、诊断包已隐去用户名和机器名。\n"
    "十四、更新时程序会自动关闭并重新打开。\n"
    "十五、出片过程中请勿移动素材文件夹。\n"
    "十六、如有疑问请先联系客服人员。\n"
    "感谢使用\n";

}  // namespace

ToolLocation locate_tools(const QString& velmor_home, const QString& exe_dir)
{
    ToolLocation loc;
    if (!velmor_home.isEmpty()) {
        loc.resource_home = velmor_home;  // taken without any test
    } else if (QFileInfo(exe_dir + QStringLiteral("/resources/ffmpeg/ffmpeg")).isFile()) {
        loc.resource_home = exe_dir + QStringLiteral("/resources");
    }
    // Each tool falls back by itself: a home with ffmpeg/ffmpeg but no ffmpeg/ffprobe gives a full
    // path for the first and the bare name "ffprobe" for the second.
    auto find = [&](const QString& name) {
        if (!loc.resource_home.isEmpty()) {
            const QString p = QDir(loc.resource_home).filePath(QStringLiteral("ffmpeg/") + name);
            if (QFileInfo::exists(p))
                return p;
        }
        return name;
    };
    loc.ffmpeg = find(QStringLiteral("ffmpeg"));
    loc.ffprobe = find(QStringLiteral("ffprobe"));
    return loc;
}

// A change of VELMOR_HOME after the first call has no effect. The reference points into g_loc, so
// it must not be kept across reset_tool_location_for_tests.
const ToolLocation& tool_location()
{
    std::lock_guard lk(g_loc_mu);
    if (!g_loc)
        g_loc = locate_tools(qEnvironmentVariable("VELMOR_HOME"), platform::program_dir());
    return *g_loc;
}

void reset_tool_location_for_tests()
{
    std::lock_guard lk(g_loc_mu);
    g_loc.reset();
}

QString RESOURCE_HOME()
{
    return tool_location().resource_home;
}

QString FFMPEG()
{
    return tool_location().ffmpeg;
}

QString FFPROBE()
{
    return tool_location().ffprobe;
}

// Unlike FFMPEG() and FFPROBE(), this looks at the disk on each call; only the home is remembered.
QString _find_ffmpeg(const QString& name)
{
    const QString home = RESOURCE_HOME();
    if (!home.isEmpty()) {
        const QString p = QDir(home).filePath(QStringLiteral("ffmpeg/") + name);
        if (QFileInfo::exists(p))
            return p;
    }
    return name;
}

QString media_arg(const QString& path)
{
    if (path.isEmpty())
        return path;
    // From the working folder /data, "-x.mp4" becomes "/data/-x.mp4" and "a/../b.mp4" becomes
    // "/data/b.mp4".
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

const QStringList& ALLOWED_EXTENSIONS()
{
    // Entries must be lower case and start with the dot, as is_video_name compares them with the
    // end of the lower-cased name.
    static const QStringList exts{".mp4", ".mov", ".avi", ".flv", ".wmv", ".mkv", ".webm"};
    return exts;
}

bool is_video_name(const QString& name)
{
    const QString low = name.toLower();
    // Must come before the loop: "a.ovx_tmp.mp4" also ends in ".mp4" and would pass as footage.
    if (low.endsWith(NORM_TMP_TAG))
        return false;
    for (const QString& e : ALLOWED_EXTENSIONS())
        if (low.endsWith(e))
            return true;
    return false;
}

QString usage_notice()
{
    return QString::fromUtf8(kUsageNotice);
}

}  // namespace ovx
