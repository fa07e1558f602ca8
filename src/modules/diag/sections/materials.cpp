/*
 * Counts the videos under each enabled card's source folder and reports totals and types as text,
 * without file names. The entry point loops over the snapshot's editors, resolves each source
 * folder and hands it to a depth-first walk, which lists one folder at a time and tallies the
 * extensions it recognises. A deadline for the section and a time and count bound per walk share
 * one clock, so the deadlines compare like with like. A failure inside one card becomes that
 * card's line and the loop goes on.
 */
#include "modules/diag/sections/materials.h"

#include "common/json.h"
#include "common/pytext.h"
#include "modules/diag/sections/sections.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace ovx::diag {

namespace {

const char* const VIDEO_EXTS[] = {".mp4", ".mov", ".avi", ".mkv", ".flv", ".wmv", ".webm", ".m4v"};

double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The lower-case extension of a file name, its dot included; empty when every
// dot stands at the start of the name.
std::string extension(const char* name)
{
    const std::string n(name);
    const std::size_t dot = n.rfind('.');
    // A leading dot starts no extension: ".mp4" gives an empty result, while "a.b.MP4" gives
    // ".mp4".
    if (dot == std::string::npos || n.find_first_not_of('.') > dot)
        return {};
    std::string e = n.substr(dot);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return e;
}

bool is_video_ext(const std::string& e)
{
    for (const char* v : VIDEO_EXTS)
        if (e == v)
            return true;
    return false;
}

struct Tally {
    long long count = 0;
    // The linear search in add stays short, because walk passes in only extensions listed in
    // VIDEO_EXTS.
    std::vector<std::pair<std::string, long long>> by_ext;  // in the order first met
    bool cut_by_time = false;

    void add(const std::string& e)
    {
        ++count;
        for (auto& [x, n] : by_ext)
            if (x == e) {
                ++n;
                return;
            }
        by_ext.emplace_back(e, 1);
    }
};

// One folder's entries: file names and sub-folders, in listing order. A
// link counts as what it points to, but a link to a folder is never walked.
void list_folder(const std::string& dir, std::vector<std::string>& files, std::vector<std::string>& subdirs)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const std::string full = dir + '/' + n;
        unsigned char type = e->d_type;
        // Some file systems leave d_type unknown. lstat is used here so that a link still shows as
        // a link and isn't taken for the folder it points to.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            subdirs.push_back(full);
        } else if (type == DT_LNK) {
            // stat follows the link, so a dangling one fails here and is not counted.
            struct stat st {};
            if (::stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                files.emplace_back(n);
        } else {
            files.emplace_back(n);
        }
    }
    ::closedir(d);
}

// Top down, depth first; the bounds are tested after each folder's files.
Tally walk(const std::string& root, const MaterialsBudget& b, const std::function<double()>& now)
{
    Tally t;
    const double end = now() + b.walk_s;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string dir = stack.back();
        stack.pop_back();
        std::vector<std::string> files, subdirs;
        list_folder(dir, files, subdirs);
        for (const std::string& f : files) {
            const std::string e = extension(f.c_str());
            if (is_video_ext(e))
                t.add(e);
        }
        // Tested between folders, so the total can pass the bound by one folder's videos: with a
        // bound of 20000, 19999 found so far and 500 in the next folder end at 20499.
        if (t.count > b.max_files)
            break;
        // Coming after the listing, this lets even a spent budget count the root folder's own
        // files.
        if (now() > end) {
            t.cut_by_time = true;
            break;
        }
        // Pushed in reverse so that the sub-folder listed first is popped first.
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
            stack.push_back(*it);
    }
    return t;
}

bool is_folder(const QString& p)
{
    // Follows links, so a source folder that is itself a link is accepted, unlike links met inside
    // the walk.
    struct stat st {};
    return ::stat(QFile::encodeName(p).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString materials_text_with(const std::optional<DiagSnapshot>& snap, const MaterialsBudget& budget)
{
    const QString rule(60, '=');
    QStringList out{rule, QStringLiteral("素材概况（只统计，不列文件名）"), rule, QString()};
    if (!snap || !snap->has_card_widgets) {
        out << QStringLiteral("（取不到主窗口引用，本段略）");
        return out.join('\n');
    }
    const std::function<double()> now = budget.clock ? budget.clock : std::function<double()>(steady_now);
    const double section_end = now() + budget.section_s;
    int pos = 0;
    for (const EditorSnap& e : snap->editors) {
        // Counted before any skip, so a card's number is its place among all editors, disabled
        // ones included.
        ++pos;
        // Checked only between cards: a walk begun just before the deadline still gets its own
        // walk_s.
        if (now() > section_end)
            continue;
        try {
            // An unset flag means the state could not be had; the reason in gone reaches the
            // report through the catch below.
            if (!e.enabled)
                throw std::runtime_error(e.gone.toStdString());
            if (!*e.enabled)
                continue;
            // Comes after the enabled test, so a disabled card with unreadable parameters adds no
            // line.
            if (!e.params_error.isEmpty())
                throw std::runtime_error(e.params_error.toStdString());
            QString src;
            if (e.record && e.record->is_object()) {
                const auto it = e.record->find("src_dir");
                // A missing, null or empty src_dir leaves src empty and is reported as not set;
                // another non-string value is tried as a path in its JSON form.
                if (it != e.record->end() && json_truthy(*it))
                    src = it->is_string() ? qs(it->get<std::string>()) : qs(json_dump(*it));
            }
            src = py::strip(src);
            if (src.isEmpty() || !is_folder(src)) {
                out << QStringLiteral("#%1  素材目录不可达（%2）")
                           .arg(pos)
                           .arg(src.isEmpty() ? QStringLiteral("未设置") : QStringLiteral("路径不存在/盘未挂载"))
                    << QString();
                continue;
            }
            const Tally t = walk(QFile::encodeName(src).toStdString(), budget, now);
            out << QStringLiteral("#%1  视频文件 %2 个%3")
                       .arg(pos)
                       .arg(t.count)
                       .arg(t.cut_by_time ? QStringLiteral("（目录太大，只统计了前 1.2 秒）") : QString());
            if (!t.by_ext.empty()) {
                auto sorted = t.by_ext;
                // Stable, so equal counts keep the order first met: .mov 3, .mp4 5, .avi 3 prints
                // .mp4×5、.mov×3、.avi×3.
                std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
                QStringList parts;
                for (const auto& [ext, n] : sorted)
                    parts << QStringLiteral("%1×%2").arg(QString::fromStdString(ext)).arg(n);
                out << QStringLiteral("    类型分布    %1").arg(parts.join(QStringLiteral("、")));
            }
            out << QString();
        } catch (const std::exception& x) {
            out << QStringLiteral("#%1  （统计失败：%2）").arg(pos).arg(QString::fromUtf8(x.what())) << QString();
        }
    }
    return out.join('\n');
}

QString _materials_text(const std::optional<DiagSnapshot>& snap)
{
    return materials_text_with(snap, MaterialsBudget{});
}

}  // namespace ovx::diag
