#include "engine/dedup_engine/variation/overlay_media.h"

#include "config/abort.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/core/folder_list.h"
#include "platform/outside_file.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <climits>
#include <mutex>

namespace ovx::dedup {

namespace {

const char* const kSeqExts[] = {".png", ".jpg", ".jpeg", ".webp"};
const char* const kAlphaExts[] = {".gif", ".apng", ".png", ".webp"};
const char* const kAlphaFormats[] = {"rgba", "gbrap", "yuva", "ya8", "pal8"};

constexpr int kBgTimeoutMs = 30000;
constexpr int kAlphaTimeoutMs = 20000;

// Process-wide alpha answers per path exactly as asked. Each look-up and store
// is one step; no lock is held while a probe runs.
std::mutex g_alpha_mu;
QHash<QString, bool> g_alpha_cache;

bool is_ascii_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString extension_of(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

RunSpec probe_spec(int timeout_ms)
{
    RunSpec rs;
    rs.timeout_ms = timeout_ms;
    // Registered so Stop ends them with the rest. Only a Stop that comes while
    // the run goes on ends it: the flag stays set after a Stop until the next
    // batch, and the previews ask these questions meanwhile.
    rs.register_child = true;
    const bool set_at_start = is_aborted();
    rs.should_stop = [set_at_start] { return !set_at_start && is_aborted(); };
    return rs;
}

}  // namespace

std::optional<SeqInfo> _detect_seq(const QString& d)
{
    if (d.isEmpty() || !QFileInfo(d).isDir())
        return std::nullopt;
    std::vector<core::FolderEntry> entries;
    try {
        entries = core::list_folder(d);
    } catch (...) {
        return std::nullopt;
    }
    QStringList pics;
    for (const auto& e : entries) {
        if (!e.is_file)  // a sub-folder is never a member, whatever its name
            continue;
        const QString low = e.name.toLower();
        for (const char* x : kSeqExts)
            if (low.endsWith(QLatin1String(x))) {
                pics << e.name;
                break;
            }
    }
    if (pics.size() < 2)
        return std::nullopt;

    QString prefix0, ext0;
    int padded_width = 0;   // widest zero-padded number text
    int min_len = INT_MAX;  // shortest number text
    long long first = -1;   // smallest frame number
    for (qsizetype i = 0; i < pics.size(); ++i) {
        const QString& name = pics[i];
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = name.left(dot);
        const QString ext = name.mid(dot);
        qsizetype k = stem.size();
        while (k > 0 && is_ascii_digit(stem[k - 1]))
            --k;
        const QString num = stem.mid(k);
        const QString prefix = stem.left(k);
        if (num.isEmpty() || prefix.isEmpty())
            return std::nullopt;
        if (i == 0) {
            prefix0 = prefix;
            ext0 = ext;
        } else if (prefix != prefix0 || ext.compare(ext0, Qt::CaseInsensitive) != 0) {
            return std::nullopt;
        }
        bool ok = false;
        const long long value = num.toLongLong(&ok);
        if (!ok || value > INT_MAX)
            return std::nullopt;  // ffmpeg could not be told where to start
        if (first < 0 || value < first)
            first = value;
        if (num.size() > 1 && num[0] == QLatin1Char('0'))
            padded_width = std::max<int>(padded_width, int(num.size()));
        min_len = std::min<int>(min_len, int(num.size()));
    }
    // ffmpeg prints the number zero-padded to the width, so the width must be
    // the names' own padding (unpadded names: at most the shortest number).
    const int width = padded_width > 0 ? padded_width : min_len;
    QString escaped_prefix = prefix0;
    escaped_prefix.replace(QLatin1Char('%'), QLatin1String("%%"));
    SeqInfo s;
    s.pattern = escaped_prefix + QLatin1String("%0") + QString::number(width) + QLatin1Char('d') + ext0;
    s.count = int(pics.size());
    s.start = int(first);
    return s;
}

std::optional<QString> _bg_class_of_frame(const QByteArray& rgb)
{
    if (rgb.size() < 16 * 16 * 3)
        return std::nullopt;
    auto at = [&](int x, int y, int c) { return int(static_cast<unsigned char>(rgb[(y * 16 + x) * 3 + c])); };
    static const int pts[5][2] = {{1, 1}, {14, 1}, {1, 14}, {14, 14}, {8, 8}};
    int sum[3] = {0, 0, 0};
    for (const auto& p : pts)
        for (int c = 0; c < 3; ++c)
            sum[c] += at(p[0], p[1], c);
    const int r = sum[0] / 5, g = sum[1] / 5, b = sum[2] / 5;
    if (g > 100 && g - r > 40 && g - b > 40)
        return QStringLiteral("green");
    if (r < 40 && g < 40 && b < 40)
        return QStringLiteral("black");
    if (r > 200 && g > 200 && b > 200)
        return QStringLiteral("white");
    return std::nullopt;
}

std::optional<QString> _detect_bg_color(const QString& path)
{
    try {
        // A pipe or device is no picture: ffmpeg is not given it.
        if (path.isEmpty() || platform::kind_at(path) != platform::FileKind::regular)
            return std::nullopt;
        const QStringList args{"-y", "-i", media_arg(path), "-frames:v", "1", "-vf", "scale=16:16",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
        const RunResult r = run_tool(FFMPEG(), args, probe_spec(kBgTimeoutMs));
        if (!r.ok())
            return std::nullopt;
        return _bg_class_of_frame(r.out);
    } catch (...) {
        return std::nullopt;
    }
}

bool _has_alpha(const QString& path)
{
    if (path.isEmpty())
        return false;
    {
        std::lock_guard lk(g_alpha_mu);
        auto it = g_alpha_cache.constFind(path);
        if (it != g_alpha_cache.constEnd())
            return it.value();
    }
    bool answer = false;
    bool keep = true;
    try {
        const QString ext = extension_of(path).toLower();
        bool by_name = false;
        for (const char* x : kAlphaExts)
            if (ext == QLatin1String(x))
                by_name = true;
        if (by_name) {
            answer = true;
        } else if (const platform::FileKind k = platform::kind_at(path);
                   k != platform::FileKind::regular && k != platform::FileKind::missing) {
            answer = false;  // ffprobe would wait on a pipe or device
            keep = false;
        } else {
            const QStringList args{"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=pix_fmt",
                                   "-of", "csv=p=0", media_arg(path)};
            const RunResult r = run_tool(FFPROBE(), args, probe_spec(kAlphaTimeoutMs));
            // The exit code itself is no verdict (an unreadable file gives an
            // empty answer), but a probe that never ran to its end is none.
            if (!r.started || r.timed_out || r.aborted || r.code < 0) {
                keep = false;
            } else {
                const QString fmt = QString::fromUtf8(r.out).trimmed().toLower();
                for (const char* m : kAlphaFormats)
                    if (fmt.contains(QLatin1String(m)))
                        answer = true;
            }
        }
    } catch (...) {
        answer = false;
        keep = false;
    }
    if (keep) {
        std::lock_guard lk(g_alpha_mu);
        g_alpha_cache.insert(path, answer);
    }
    return answer;
}

void _alpha_cache_clear()
{
    std::lock_guard lk(g_alpha_mu);
    g_alpha_cache.clear();
}

std::size_t _alpha_cache_size()
{
    std::lock_guard lk(g_alpha_mu);
    return std::size_t(g_alpha_cache.size());
}

}  // namespace ovx::dedup
