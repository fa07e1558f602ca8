/*
 * Builds the diagnostic zip, from gathering the names to be masked to writing the file.
 * build_report_async runs build_report on a thread of its own, and that calls build_report_with
 * using the standard section writers. The assembly gathers names and failure list first, collects
 * the section texts and log tails unmasked, then scrubs them in one pass as they become zip
 * entries. A section or log that throws leaves a failure text in its entry, whereas an exception
 * from the gathering or the zip writer reaches the caller. scrub_free_text applies the same
 * gathering and the same masks to a text outside the package.
 */
#include "modules/diag/report.h"

#include "common/app_files.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "modules/diag/cards_json.h"
#include "modules/diag/env.h"
#include "modules/diag/logs.h"
#include "modules/diag/names.h"
#include "modules/diag/norm_text.h"
#include "modules/diag/scrub.h"
#include "modules/diag/sections/sections.h"
#include "modules/diag/text_read.h"
#include "modules/diag/version_text.h"
#include "modules/diag/zip_out.h"
#include "platform/paths.h"
#include "version/version.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace ovx::diag {

// ---- constants and hooks ----------------------------------------------------

const QString& _VER()
{
    // Evaluated on the first call rather than at static initialisation. The fallback keeps the
    // version field of the zip name filled, since an empty one would give "诊断__" before the time.
    static const QString v = APP_VERSION.isEmpty() ? QStringLiteral("unknown") : APP_VERSION;
    return v;
}

const QStringList& _FAIL_TAGS()
{
    static const QStringList l{QStringLiteral("[FAIL]"), QStringLiteral("[WARN]"), QStringLiteral("[CRASH?]")};
    return l;
}

const QStringList& _SESS_TAGS()
{
    static const QStringList l{QStringLiteral("[BOOT]"), QStringLiteral("[EXIT]"), QStringLiteral("[ENC]")};
    return l;
}

const std::vector<DiagReason>& _DIAG_REASONS()
{
    static const std::vector<DiagReason> r{
        {QStringLiteral("次数用尽 / 可出不足"),
         {QStringLiteral("组合耗尽"), QStringLiteral("可出 0 条"), QStringLiteral("可出"), QStringLiteral("最多能出"),
          QStringLiteral("素材不够")}},
        {QStringLiteral("撞名跳过（正式名已被占用）"),
         {QStringLiteral("撞名"), QStringLiteral("已被占用"), QStringLiteral("旧片保留")}},
        {QStringLiteral("目录已有成片 / 轮次"),
         {QStringLiteral("本目录"), QStringLiteral("上一轮已跑完"), QStringLiteral("开新一轮")}},
    };
    return r;
}

// One mutable instance for the whole process. The language makes its creation thread-safe, but not
// later writes to it, and the report may be built on another thread.
DiagHooks& diag_hooks()
{
    static DiagHooks h;
    return h;
}

// ---- the readme --------------------------------------------------------------

QString _readme_text(const QString& zip_name)
{
    // Entry names and their descriptions; a description starts after 20
    // display columns, the indent of 4 included.
    static const std::pair<const char*, const char*> items[] = {
        {"00_失败清单.txt", "有哪几次失败、卡在哪一步、原因是什么（最有用的一份）"},
        {"环境.txt", "你的系统、CPU、内存、磁盘剩余、可用的视频编码器"},
        {"版本.txt", "客户端版本、登录状态、定时任务开关（**不含账号名**）"},
        {"配置摘要.txt", "每张卡的：模式、目标条数、轨道数、组"},
        {nullptr, "（**不含素材路径、不含产品名**）"},
        {"规整统计.txt", "素材规整里每个文件夹的目标规格和达标情况"},
        {"日志_*.txt", "程序运行日志（只记失败和异常，正常跑的那些不记）"},
        {"组合与已用.txt", "次数（按卡/轨汇总）、近期组合记录与轮次、最近一次日志结论"},
        {"素材概况.txt", "素材的**数量与类型统计**（**不列文件名**）"},
    };
    const QString in4(4, ' ');
    QStringList l;
    l << QStringLiteral("诊断包说明") << zip_name << QString();
    l << QStringLiteral("这是什么");
    l << in4 + QStringLiteral("这是「Orlavex」客户端自动生成的**排查用诊断包**。");
    l << in4 + QStringLiteral("遇到「跑不出片 / 一点就闪退 / 定时不跑」这类问题时，把它发给技术支持，");
    l << in4 + QStringLiteral("对方就能看到你这台机器的真实情况，不用反复问东问西。");
    l << QString() << QStringLiteral("怎么用");
    l << in4 + QStringLiteral("直接把这个 zip 发微信/邮件给技术支持即可。对方解压就能看，你不需要做别的。");
    l << QString() << QStringLiteral("里面有什么");
    for (const auto& [name, desc] : items) {
        const QString head = name ? in4 + QString::fromUtf8(name) : QString();
        // With a CJK character two columns wide, "00_失败清单.txt" and its indent take 19 columns and
        // get one blank, "环境.txt" takes 12 and gets eight. A null name leaves the head empty, so
        // its text gets 20 blanks and lines up under the description above. The minimum of one
        // keeps a longer name apart from its text.
        l << head + QString(std::max(1, 20 - display_width(head)), ' ') + QString::fromUtf8(desc);
    }
    l << QString() << QStringLiteral("隐私说明（重要，请放心）");
    l << in4 + QStringLiteral("· 本包**不包含**任何素材文件、成片文件、图片，只有文字统计。");
    l << in4 + QStringLiteral("· 所有路径、IP、邮箱、手机号、计算机名、账号已被**自动抹除**。");
    l << in4 + QStringLiteral("· **不含账号名与邮箱**，登录状态只写「已登录/未登录」。");
    l << in4 + QStringLiteral("· 素材只统计「几个文件、什么格式」，**不记录文件名**");
    l << QString(6, ' ') + QStringLiteral("（文件名可能含你的产品名或客户名，我们不需要）。");
    l << in4 + QStringLiteral("· 「卡片原始配置」里文件名一律换成 f1 / f2 这样的编号，");
    l << QString(6, ' ') + QStringLiteral("尺寸、码率这些数字原样保留 —— 只是为了让技术那边看出规格，不涉及你的内容。");
    l << in4 + QStringLiteral("· 你可以用记事本打开每一个 txt 自己检查，确认没问题再发。");
    l << QString() << QStringLiteral("技术支持") << in4 + QStringLiteral("有问题随时联系。");
    return l.join('\n') + '\n';
}

// ---- assembly ----------------------------------------------------------------

QString error_report(const QString& where, std::exception_ptr error)
{
    return QStringLiteral("诊断包 %1 出错\n%2").arg(where, exception_text(error));
}

// Keeps the end of the text: with a length of 1000 and n at 800, the cut starts at 200. Length and
// cut position both come from the textform helpers, so they must stay in the same unit;
// QString::size() counts UTF-16 units and would not fit here.
QString last_chars(const QString& s, qsizetype n)
{
    const qsizetype len = textform::cp_len(s);
    return len <= n ? s : textform::cp_mid(s, len - n);
}

// The section writers the program itself uses. build_report_with takes them as a parameter, so
// another set can go through the same assembly, naming and masking.
ReportParts ReportParts::standard()
{
    ReportParts p;
    p.env = [] { return _env_text(); };
    p.ver = [](const std::optional<DiagSnapshot>& s) { return _ver_text(s); };
    p.cards = [](const std::optional<DiagSnapshot>& s) { return _cards_text(s); };
    p.combos = [](const std::optional<DiagSnapshot>& s) { return _combos_text(s); };
    p.materials = [](const std::optional<DiagSnapshot>& s) { return _materials_text(s); };
    p.norm = [](const std::optional<DiagSnapshot>& s) { return _norm_text(s); };
    p.fail = [](const QStringList& paths, const std::vector<UnreadSource>& unread) { return _fail_text(paths, 800, unread); };
    // Unmasked here: the assembly masks every entry, the names before the paths.
    p.tail = [](const QString& path) { return _tail_text(path, _MAX_LOG_BYTES, _TAIL_LINES, [](const QString& s) { return s; }); };
    return p;
}

namespace {

// An exception_ptr can only be inspected by rethrowing it. The pointer must not be null, which
// holds here because the callers pass the current exception from inside a catch block.
QString what_of(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void report_progress(const ProgressFn& cb, const QString& text)
{
    if (cb)
        quietly([&] { cb(text); });  // a failing progress display never stops the build
}

// Secrets and the account first, so no name or pattern step can cut one in
// pieces; then the names; then the patterns.
QString scrub_text(const QString& t, const NameScrubber& names, const ScrubEnv& env)
{
    return scrub_with(names(mask_login(t, env)), env);
}

// The result may differ from the folder asked for: an empty request means the desktop, and one
// that cannot be created falls back to the home folder. Callers therefore have to use the path the
// build returns. A folder that already exists counts as created.
QString choose_folder(const QString& out_dir)
{
    if (out_dir.isEmpty())
        return platform::made_desktop_dir();
    if (QDir().mkpath(out_dir))
        return QDir(out_dir).absolutePath();
    return QDir::homePath();
}

}  // namespace

void sweep_partial_packages(const QString& dir)
{
    if (dir.isEmpty())
        return;
    // The zip writer's temporary file: the final name and six letters or digits.
    thread_local const QRegularExpression partial(QStringLiteral(R"(\A诊断_.*\.zip\.[A-Za-z0-9]{6}\z)"));
    // The wildcard is only a coarse first filter; the pattern above decides. "诊断_1_2.zip.aB3xY9"
    // passes both, "诊断_1_2.zip.bak" only the wildcard. Hidden and system entries are listed as
    // well, so a leftover is found whatever its attributes.
    const QFileInfoList found =
        QDir(dir).entryInfoList({QStringLiteral("诊断_*.zip.*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& fi : found) {
        // Deletion is limited to regular files that belong to the current user and match the whole
        // pattern; symbolic links are left alone. A finished package ends in ".zip" and so never
        // matches.
        if (fi.isSymLink() || !fi.isFile() || fi.ownerId() != ::getuid() || !partial.match(fi.fileName()).hasMatch())
            continue;
        if (QFile::remove(fi.absoluteFilePath()))
            ui_log(QStringLiteral("diag: 删除中断的导出留下的临时包 %1").arg(fi.fileName()));
    }
}

QString build_report_with(const std::optional<DiagSnapshot>& snap, const QString& out_dir, const ProgressFn& progress_cb,
                          const ReportParts& parts)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString zip_name =
        QStringLiteral("诊断_%1_%2.zip").arg(_VER(), now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString folder = choose_folder(out_dir);
    const QString zip_path = QDir(folder).filePath(zip_name);
    const QDir base(base_dir());
    // Has to run before write_zip, whose temporary file for this very package would otherwise
    // match the pattern too.
    sweep_partial_packages(folder);

    // The names first, the failure list among their sources: the cards and
    // tracks its lines name, from as far back as it reads, go to the name
    // scrubber, and it names the sources that could not be read.
    const PackageNames gathered = package_names(snap, parts.fail);
    const QString& fail = gathered.fail;
    const NameScrubber& names = gathered.names;
    const ScrubEnv env = ScrubEnv::current();
    // Captures by reference, and names itself refers into gathered, so this function must not
    // outlive the current call.
    const TextScrub scrub = [&](const QString& t) { return scrub_text(t, names, env); };

    std::vector<std::pair<QString, QString>> part_list;
    report_progress(progress_cb, QStringLiteral("正在收集环境信息…"));
    // Turns a throwing section into an entry that tells the reason and the last 800 characters of
    // the error report. That text joins part_list like a normal one, so it is scrubbed as well.
    auto section = [&](const QString& entry, const std::function<QString()>& fn) {
        QString text;
        try {
            text = fn();
        } catch (...) {
            const auto e = std::current_exception();
            text = QStringLiteral("（本段生成失败：%1）\n%2").arg(what_of(e), last_chars(error_report(entry, e), 800));
        }
        part_list.emplace_back(entry, text);
    };
    section(QStringLiteral("环境.txt"), [&] { return parts.env(); });
    section(QStringLiteral("版本.txt"), [&] { return parts.ver(snap); });
    section(QStringLiteral("配置摘要.txt"), [&] { return parts.cards(snap); });
    section(QStringLiteral("组合与已用.txt"), [&] { return parts.combos(snap); });
    section(QStringLiteral("素材概况.txt"), [&] { return parts.materials(snap); });

    report_progress(progress_cb, QStringLiteral("正在读取日志…"));
    // Already made during the gathering, and put in front of the five sections collected so far so
    // that it leads the list.
    part_list.insert(part_list.begin(), {QStringLiteral("00_失败清单.txt"), fail});
    QString norm;
    try {
        norm = parts.norm(snap);
    } catch (...) {
        norm = QStringLiteral("（生成失败：%1）").arg(what_of(std::current_exception()));
    }
    part_list.emplace_back(QStringLiteral("规整统计.txt"), norm);

    static const std::pair<const char*, const char*> extracts[] = {
        {"日志_UI.txt", "ovx_ui.log"},       {"日志_UI_上一轮.txt", "ovx_ui.log.old"},
        {"日志_引擎.txt", "ovx_engine.log"}, {"日志_引擎_上一轮.txt", "ovx_engine.log.old"},
        {"GPU检测.txt", "gpu_diag.txt"},     {"GPU检测_2.txt", "gpu_diag_2.txt"},
        {"GPU检测_3.txt", "gpu_diag_3.txt"},
    };
    // Digests of the GPU texts taken so far. A later file with the same text is dropped, so three
    // equal ones leave just "GPU检测.txt"; two that fail with the same message also count as equal.
    // The comparison uses the text before scrubbing.
    QSet<QByteArray> gpu_seen;
    for (const auto& [entry_c, file] : extracts) {
        const QString entry = QString::fromUtf8(entry_c);
        QString text;
        try {
            text = parts.tail(base.filePath(QString::fromUtf8(file)));
        } catch (...) {
            text = QStringLiteral("（读取失败：%1）").arg(what_of(std::current_exception()));
        }
        if (entry.startsWith(QStringLiteral("GPU检测"))) {
            const QByteArray h = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
            if (gpu_seen.contains(h))
                continue;
            gpu_seen.insert(h);
        }
        part_list.emplace_back(entry, text);
    }
    // These two entries appear only if their files exist, and the ".old" one is looked for only
    // when the current file is there.
    if (const QString own = base.filePath(ui_log_own_name()); QFileInfo::exists(own)) {
        const std::pair<QString, QString> own_parts[] = {{QStringLiteral("日志_UI_另写.txt"), own},
                                                         {QStringLiteral("日志_UI_另写_上一轮.txt"), own + QStringLiteral(".old")}};
        for (const auto& [entry, file] : own_parts) {
            if (!QFileInfo::exists(file))
                continue;
            QString text;
            try {
                text = parts.tail(file);
            } catch (...) {
                text = QStringLiteral("（读取失败：%1）").arg(what_of(std::current_exception()));
            }
            part_list.emplace_back(entry, text);
        }
    }

    report_progress(progress_cb, QStringLiteral("正在打包…"));
    std::vector<ZipEntry> entries;
    // Goes in without the scrub, being fixed wording plus the zip name, which is made of version
    // and time.
    entries.push_back({QStringLiteral("说明.txt"), _readme_text(zip_name).toUtf8()});
    // The one place where the collected texts are masked. A new text belongs in part_list; pushed
    // straight into entries, it would be written as it stands.
    for (const auto& [entry, text] : part_list)
        entries.push_back({entry, scrub(text).toUtf8()});
    if (snap && snap->has_card_widgets) {
        // A copy that cannot be made is left out; the package is still written.
        quietly([&] {
            // The JSON writer receives the scrub function and applies it itself, so its result is
            // not scrubbed again here. The text is made before push_back runs, so a throw adds no
            // half-made entry.
            entries.push_back({QStringLiteral("卡片原始配置_已脱敏.json"), _cards_json_text(snap, scrub).toUtf8()});
        });
    }
    write_zip(zip_path, entries);
    report_progress(progress_cb, QStringLiteral("完成"));
    return zip_path;
}

// Wraps the failure list so that an exception from it becomes the list's text; the gathering then
// carries on and the names are still returned.
PackageNames package_names(const std::optional<DiagSnapshot>& snap, const FailList& fail)
{
    return _gather_package_names(snap, [&fail](const QStringList& logs, const std::vector<UnreadSource>& unread) {
        try {
            return fail(logs, unread);
        } catch (...) {
            return QStringLiteral("（生成失败：%1）").arg(what_of(std::current_exception()));
        }
    });
}

QString scrub_free_text(const QString& s, const std::optional<DiagSnapshot>& snap)
{
    // Returns before the gathering, which reads logs and stores and is repeated on each call with
    // a non-empty text.
    if (s.isEmpty())
        return s;
    // The package's own gathering, the failure list included: what the
    // package masks in a folder, the text loses too.
    return scrub_text(s, package_names(snap, ReportParts::standard().fail).names, ScrubEnv::current());
}

QString build_report(const std::optional<DiagSnapshot>& snap, const QString& out_dir, const ProgressFn& progress_cb)
{
    return build_report_with(snap, out_dir, progress_cb, ReportParts::standard());
}

void build_report_async(std::optional<DiagSnapshot> snap, ProgressFn on_progress, DoneFn on_done)
{
    // The closure owns the snapshot and both callbacks, so the caller's copies may go away while
    // the thread runs. Both callbacks are called on that thread, so a receiver that touches
    // widgets has to pass the call on to the GUI thread.
    auto body = [snap = std::move(snap), on_progress = std::move(on_progress), on_done = std::move(on_done)] {
        std::optional<QString> path;
        QString err;
        try {
            // The empty folder selects the desktop. on_done then gets either a path and an empty
            // error, or no path and the last 1500 characters of the error report.
            path = build_report(snap, {}, on_progress);
        } catch (...) {
            path.reset();
            err = last_chars(error_report(QStringLiteral("打包"), std::current_exception()), 1500);
        }
        if (on_done)
            quietly([&] { on_done(path, err); });  // the caller's own failure ends here
    };
    // Thrown on the calling thread; the body has not run in that case, so on_done is not called
    // and the caller must handle this failure itself.
    if (!start_thread(QStringLiteral("诊断包"), true, std::move(body)))
        throw std::runtime_error("cannot start the diagnostics thread");
}

}  // namespace ovx::diag
