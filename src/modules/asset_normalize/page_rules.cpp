/*
 * Works out the texts, colours, counts and saved state of the page from plain values, without
 * touching a widget. Folder paths are brought to one key for comparing, scan and batch counts
 * become status lines, and the current standard fills in whatever a card's target leaves open.
 * put_page_state and read_page_state are a pair over the same keys: a key changed in one must
 * change in the other. Reading is forgiving, so a damaged part of the file costs that part and the
 * rest is restored.
 */
#include "modules/asset_normalize/page_rules.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/normalize/collect.h"
#include "modules/asset_normalize/norm_tables.h"
#include "session/settings_keys.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ovx::asset_normalize {

namespace {

// %g drops needless zeros: 25.0 gives "25", 29.97 stays "29.97".
QString g_text(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return QString::fromLatin1(buf);
}

// A text value of the state file's lists; none for anything else.
std::optional<QString> text_item(const Json& v)
{
    if (!v.is_string())
        return std::nullopt;
    return qs(v.get_ref<const std::string&>());
}

// Items that are not text are dropped one by one; the others keep their order.
QStringList text_list(const Json& v)
{
    QStringList out;
    if (!v.is_array())
        return out;  // a list that is not one is left out; the rest is restored
    for (const Json& e : v)
        if (const auto t = text_item(e))
            out << *t;
    return out;
}

}  // namespace

// ---- folders and names ----

QString page_path_key(const QString& path)
{
    return platform::path_key(path);
}

// Follows symbolic links, so one folder reached by two routes is one row. canonicalFilePath() is
// empty for a path that does not exist; the plain key then stands in, and a missing folder still
// has an identity.
QString row_identity(const QString& path)
{
    const QString key = page_path_key(path);
    const QString real = key.isEmpty() ? QString() : QFileInfo(key).canonicalFilePath();
    return real.isEmpty() ? key : real;
}

// The last part of the path, with either kind of slash: "/a/b/" gives "b". A path of slashes only
// has no last part and is returned whole, so the name is empty only for an empty path.
QString display_name(const QString& path)
{
    QString p = path;
    while (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    const qsizetype cut = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
    const QString last = p.mid(cut + 1);
    return last.isEmpty() ? path : last;
}

// Compares the folder the clip lies in, not the clip itself. Equal keys mean directly inside;
// deeper folders are found by the prefix. Both sides go through page_path_key so that spelling
// differences do not decide.
bool row_owns_clip(const QString& row_path, const QString& clip_path)
{
    const QString row = page_path_key(row_path);
    const QString dir = page_path_key(QFileInfo(clip_path).absolutePath());
    if (dir == row)
        return true;
    // Below the row's folder, not a sibling that merely shares its spelling
    // ("/a/clip" does not own "/a/clips/x.mp4").
    const QString prefix = row.endsWith(QLatin1Char('/')) ? row : row + QLatin1Char('/');
    return dir.startsWith(prefix);
}

RowNameParts row_name_parts(const QString& nm, const QString& label, const Json& target)
{
    RowNameParts out;
    out.name = nm;
    if (!label.isEmpty()) {
        QString shown = label;
        // A label that repeats the folder name keeps only what follows: name "Clip" and label
        // "Clip · Intro" show "Intro". A label equal to the name ends up empty and is not shown.
        if (!nm.isEmpty() && label.startsWith(nm)) {
            shown = label.mid(nm.size());
            static const QString strip_set = QStringLiteral(" ·-—");
            qsizetype i = 0;
            while (i < shown.size() && strip_set.contains(shown[i]))
                ++i;
            shown = shown.mid(i);
        }
        out.label = shown;
    }
    // Name and label are set already, and `out.target` is assigned as the last step, so a target
    // that does not read costs the row just its size text.
    try {
        const normalize::Standard st = normalize::current_standard();
        const Json eff = normalize::eff_target(target);
        const long long w0 = require_int_or0(member(eff, "w"), "w");
        const long long h0 = require_int_or0(member(eff, "h"), "h");
        const double f0 = require_num_or0(member(eff, "fps"), "fps");
        // A zero stands for "not given", and each of the three values falls back to the standard
        // on its own.
        const long long w = w0 ? w0 : st.W;
        const long long h = h0 ? h0 : st.H;
        const double fps = f0 != 0.0 ? f0 : double(st.FPS);
        // The rate is named only when it differs from 30 by more than 0.1: 29.97 adds nothing, 25
        // adds " · 25帧".
        const QString extra = std::abs(fps - 30.0) > 0.1 ? QStringLiteral(" · %1帧").arg(g_text(fps)) : QString();
        out.target = QStringLiteral("→ %1×%2%3").arg(w).arg(h).arg(extra);
    } catch (const std::exception&) {
        // the target part is left out
    }
    return out;
}

// Each part is escaped, since folder names may hold "<" or "&". The two colours and the 10px size
// repeat those RowNameLine paints with, so a change belongs in both places.
QString row_name_html(const RowNameParts& parts)
{
    QString out = QStringLiteral("<b>%1</b>").arg(parts.name.toHtmlEscaped());
    if (!parts.label.isEmpty())
        out += QStringLiteral(" <span style=\"color:#8a8678; font-size:10px;\">%1</span>").arg(parts.label.toHtmlEscaped());
    if (!parts.target.isEmpty())
        out += QStringLiteral(" <span style=\"color:#3d6b8f; font-size:10px;\">%1</span>").arg(parts.target.toHtmlEscaped());
    return out;
}

QString row_name_html(const QString& nm, const QString& label, const Json& target)
{
    return row_name_html(row_name_parts(nm, label, target));
}

QString row_source_tip(const QString& path, const QString& label)
{
    return QStringLiteral("%1\n来源：%2").arg(path, label);
}

// ---- the row grid ----

Section section_of(bool restored, bool has_target)
{
    // Restored is asked first: a row from last time stays in the left-over section even when it
    // carries a card's target.
    if (restored)
        return Section::Left;
    return has_target ? Section::Card : Section::Manual;
}

const char* section_key(Section s)
{
    switch (s) {
    case Section::Left: return "left";
    case Section::Manual: return "manual";
    case Section::Card: return "card";
    }
    return "manual";
}

QString section_heading(Section s, int count)
{
    switch (s) {
    case Section::Left: return QStringLiteral("上次留下的 · %1 个（不是这次加的；点「重扫」才检查）").arg(count);
    case Section::Manual: return QStringLiteral("自己拖进来的 · %1 个（按上面选的画质转）").arg(count);
    case Section::Card: return QStringLiteral("从卡片轨道进来的 · %1 个（尺寸跟卡片）").arg(count);
    }
    return {};
}

QString section_style(Section s)
{
    if (s == Section::Card)
        return QStringLiteral("font-size: 11px; color: #c07414; font-weight: 600; padding: 6px 4px 2px 4px;");
    return QStringLiteral("font-size: 11px; color: #8a8678; font-weight: 600; padding: 4px 4px 2px 4px;");
}

// Columns of equal width with 8 pixels between them; adding 8 to both sides accounts for the last
// column having no gap after it. A host of 1000 and rows of 320 give 1008 / 328 = 3. The result
// stays within 1 to 6.
int grid_columns(int host_w, int page_w, int widest_row)
{
    // A host narrower than 200 is not taken at its word; the page's width is used in its place.
    const long long w = host_w < 200 ? page_w : host_w;
    const long long cw = std::max(320, widest_row);
    const long long n = (w + 8) / (cw + 8);
    return int(std::clamp<long long>(n, 1, 6));
}

// ---- scans ----

QString size_prefix(const SizeCounts& sizes)
{
    if (sizes.isEmpty())
        return {};
    // The strict comparison keeps the earlier entry on a tie: counts 3, 5, 5 pick the second. With
    // several sizes the wording says "mostly".
    const auto* best = &sizes.front();
    for (const auto& e : sizes)
        if (e.second > best->second)
            best = &e;
    return sizes.size() == 1 ? QStringLiteral("素材 %1 · ").arg(best->first)
                             : QStringLiteral("素材 %1 居多 · ").arg(best->first);
}

RowStatus counted_status(int total)
{
    return {QStringLiteral("%1 个 · 检查中…").arg(total), QString()};
}

// The order of the tests matters. The stop marker travels in `err` and must be caught before the
// general error, or a deliberate stop would read as a failed scan; an error in turn hides the
// counts.
RowStatus scan_done_status(int total, int bad, const QString& err, bool has_reference, const QString& prefix)
{
    if (err == QStringLiteral("__stopped__"))
        return {QStringLiteral("检查已停止（开始处理时自动停的）"), QString()};
    if (!err.isEmpty())
        return {QStringLiteral("读取失败：%1").arg(textform::cp_left(err, 40)), COLOR_FAIL};
    if (total == 0)
        return {QStringLiteral("没有视频文件"), QString()};
    // "All up to standard" needs something to compare with. Without a reference, zero bad clips
    // only means they still wait for encoding, and the colour is that of work to do.
    if (bad == 0 && has_reference)
        return {QStringLiteral("%1 个 · %2✅ 全部达标").arg(total).arg(prefix), COLOR_OK};
    if (bad == 0)
        return {QStringLiteral("%1 个 · %2待统一编码").arg(total).arg(prefix), COLOR_WORK};
    return {QStringLiteral("%1 个 · %2⚠️ %3 个不达标").arg(total).arg(prefix).arg(bad), COLOR_WORK};
}

QString status_style(const QString& color)
{
    return QStringLiteral("font-size: 11px; color: %1; border: none;").arg(color);
}

// `more` is the number of clips beyond those in `off`. It only adds a closing line, so an empty
// list gives no tip whatever `more` says.
QString off_tip(const OffClips& off, int more)
{
    if (off.isEmpty())
        return {};
    QStringList lines{QStringLiteral("不达标的素材和原因：")};
    for (const auto& [name, why] : off)
        lines << QStringLiteral("· %1：%2").arg(name, why.join(QStringLiteral("；")));
    if (more > 0)
        lines << QStringLiteral("……另有 %1 个").arg(more);
    return lines.join(QLatin1Char('\n'));
}

// ---- drops ----

QString drop_message(int folders, int rotation_folders, int videos, int others)
{
    // Only kinds with a count are named; with all four at zero the message says there was nothing
    // to add.
    QStringList parts;
    if (folders)
        parts << QStringLiteral("%1 个文件夹(统一规格)").arg(folders);
    if (rotation_folders)
        parts << QStringLiteral("%1 个文件夹(旋转区)").arg(rotation_folders);
    if (videos)
        parts << QStringLiteral("%1 个视频(旋转区)").arg(videos);
    if (others)
        parts << QStringLiteral("%1 个非视频已忽略").arg(others);
    if (parts.isEmpty())
        return QStringLiteral("没有可添加的内容");
    return QStringLiteral("已添加 ") + parts.join(QStringLiteral("、"));
}

bool is_video_path(const QString& path)
{
    // Lowered first, so "A.MP4" is looked up as "a.mp4".
    return normalize::has_video_ext(path.toLower());
}

// ---- the batch ----

QString card_size_text(const Json& target, const normalize::Standard& st)
{
    const Json& w = member(target, "w");
    const Json& h = member(target, "h");
    // Width and height fall back separately: a target with only a width of 720 under a standard
    // height of 1920 reads "720×1920".
    const QString ws = is_empty(w) ? QString::number(st.W) : str_of(w);
    const QString hs = is_empty(h) ? QString::number(st.H) : str_of(h);
    return QStringLiteral("%1×%2").arg(ws, hs);
}

// One line for each source that has folders, because dragged-in ones follow the chosen standard
// and card ones their card's size. With neither, a single line states the standard, so the
// question is never without its settings.
QStringList confirm_lines(int manual, int card, const QStringList& card_sizes, const normalize::Standard& st)
{
    QStringList lines;
    if (manual > 0) {
        // Shown with a capital first letter, "HIGH" as "High"; the check is there because an empty
        // profile has no first character to write to.
        QString prof = st.PROFILE.toLower();
        if (!prof.isEmpty())
            prof[0] = prof[0].toUpper();
        lines << QStringLiteral("  · 自己拖进来的 %1 个 → %2×%3 / %4fps / %5 / %6k")
                     .arg(manual)
                     .arg(st.W)
                     .arg(st.H)
                     .arg(st.FPS)
                     .arg(prof)
                     .arg(st.BITRATE_KBPS);
    }
    if (card > 0)
        lines << QStringLiteral("  · 从卡片轨道来的 %1 个 → 尺寸跟卡片（%2）").arg(card).arg(card_sizes.join(QStringLiteral("、")));
    if (lines.isEmpty())
        lines << QStringLiteral("  · %1×%2 / %3fps / %4k").arg(st.W).arg(st.H).arg(st.FPS).arg(st.BITRATE_KBPS);
    return lines;
}

QString confirm_text(const QStringList& lines)
{
    return QStringLiteral("将把所选文件夹里的视频【重编码】成统一规格，校验通过后【替换原文件】：\n\n") +
           lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n失败或校验不通过时原片不动。\n\n继续？");
}

QString fail_entry(const QString& clip_path, const QString& why)
{
    // The entry names the clip already: inside the reason its folder and a
    // long name are shortened, so that the cause after them still shows.
    const QFileInfo fi(clip_path);
    QString reason = why;
    const QString folder = fi.path();
    // path() gives "." for a bare file name and "/" for the root, and neither is a folder worth
    // cutting out. Otherwise "/v/a/x.mp4: bad" becomes "x.mp4: bad".
    if (!clip_path.isEmpty() && folder != u"." && folder.size() > 1)
        reason.replace(folder + QLatin1Char('/'), QString());
    const QString name = fi.fileName();
    // A name above 16 is cut to 12 and a "…", leaving room for the cause within the final limit of
    // 50. This comes after the folder is gone, so the name stands alone in the text.
    if (textform::cp_len(name) > 16)
        reason.replace(name, textform::cp_left(name, 12) + QStringLiteral("…"));
    return QStringLiteral("%1：%2").arg(textform::cp_left(name, 24), textform::cp_left(reason, 50));
}

// The head and the four figures always appear; the notes after them only when they have something
// to tell. An aborted batch is headed as aborted even if clips failed too.
QString done_summary(int ok, int skip, int fail, bool aborted, double seconds, int badskip,
                     const QString& first_reason, int lowq)
{
    static const QString sep = QStringLiteral("\u3000\uFF5C\u3000");
    QString msg = QStringLiteral("%1：成功 %2 · 跳过 %3 · 失败 %4 · 用时 %5 秒")
                      .arg(aborted ? QStringLiteral("⏹ 已中止")
                                   : fail ? QStringLiteral("⚠️ 完成（有失败）") : QStringLiteral("✅ 完成"))
                      .arg(ok)
                      .arg(skip)
                      .arg(fail)
                      .arg(textform::fixed(seconds, 1));
    if (badskip)
        msg += sep + QStringLiteral("⛔ 预检跳过 %1 个（读参数 / 读尺寸 / 试解码 未通过，原文件已保留、未改动；详情见诊断包）")
                         .arg(badskip);
    // The reason is left out when there is none to show or when no clip counts as failed, so a
    // leftover text cannot appear beside zero failures.
    if (fail && !first_reason.isEmpty())
        msg += sep + QStringLiteral("首个原因：%1").arg(textform::cp_left(first_reason, 56));
    if (lowq)
        msg += sep + QStringLiteral("⚠ 其中 %1 个本身清晰度不够（重新处理也改善不了多少）").arg(lowq);
    return msg;
}

int progress_value(int done, int total)
{
    // The fraction is cut, not rounded: 199 of 200 gives 99, and 100 shows only once everything is
    // done.
    return int(double(done) * 100.0 / double(total));
}

QString progress_format(int done, int total)
{
    // arg() replaces numbered places only, so "%p%" survives for the progress bar to fill in:
    // "3/12  25%".
    return QStringLiteral("%1/%2  %p%").arg(done).arg(total);
}

// ---- the rotation panel ----

TileStats tile_stats(int total, int land, int ok)
{
    // The second value tells whether there is any landscape clip; the skip count is shown only in
    // that case.
    if (land != 0)
        return {QStringLiteral("%1 个 · 横屏 %2 · 跳过 %3").arg(total).arg(land).arg(ok), true};
    return {QStringLiteral("%1 个 · 没有横屏素材").arg(total), false};
}

QString rot_finish_text(int ok, int skip, int fail, bool aborted, double seconds, int bar_max, const QString& out_root)
{
    if (aborted) {
        // What was not reached is worked out from the total: 10 clips with 4 done, 1 skipped and 1
        // failed leave 4 aborted. It is held at 0 in case the bar's maximum is below the sum.
        const int ab = std::max(0, bar_max - ok - skip - fail);
        return QStringLiteral("已停止：成功 %1 · 中止 %2 · 失败 %3（共 %4 个）").arg(ok).arg(ab).arg(fail).arg(bar_max);
    }
    // The seconds and the path go in by one call: with separate calls, a "%1" inside the folder's
    // name would be taken for a place to fill.
    return QStringLiteral("旋转完成：成功 %1 · 跳过 %2 · 失败 %3（%4s）· 已导出到 %5")
        .arg(ok)
        .arg(skip)
        .arg(fail)
        .arg(textform::fixed(seconds, 1), out_root);
}

QString rot_label(long long code)
{
    return rot_cn(code);
}

// ---- the standard in the settings and on the page ----

QString quality_from_settings(const Json& settings)
{
    return setting::norm_quality.read(settings);
}

std::optional<long long> fps_from_settings(const Json& settings)
{
    // A stored rate that is no whole number leaves the page's choice as it is.
    const Json& v = member(settings, setting::norm_fps.key);
    // No stored rate is not the same as an unreadable one: it gives the default, where the other
    // gives none.
    if (is_empty(v))
        return setting::norm_fps.def;
    return int_of(v);
}

long long bitrate_from_settings(const Json& settings)
{
    return setting::norm_bitrate.read(settings);
}

// Picks by width apart from the two exact portrait sizes: 900 and above is "1080", 899 is "720",
// so 1280×720 counts as "1080". An unknown width, zero or below, goes to "1080" too.
QString quality_for_size(long long w, long long h)
{
    if (w == 1080 && h == 1920)
        return QStringLiteral("1080");
    if (w == 720 && h == 1280)
        return QStringLiteral("720");
    if (w <= 0 || w >= 900)
        return QStringLiteral("1080");
    return QStringLiteral("720");
}

// The highlighted size that both subtitles share. With KEEP_SIZE set, the standard's width and
// height are not shown at all.
QString size_mark_html(const normalize::Standard& st)
{
    const QString inner = st.KEEP_SIZE ? QStringLiteral("保持原尺寸") : QStringLiteral("%1×%2").arg(st.W).arg(st.H);
    return QStringLiteral("<span style=\"color:#c07414; font-weight:700; font-size:14px;\">%1</span>").arg(inner);
}

QString sub_html(const normalize::Standard& st)
{
    const QString tail = QStringLiteral("<span style=\"color:#8a8678;\"> · %1fps · %2k CBR · yuv420p · bt709</span>")
                             .arg(st.FPS)
                             .arg(st.BITRATE_KBPS);
    return QStringLiteral("把杂乱素材重编码成统一规格：") + size_mark_html(st) + tail +
           QStringLiteral("<br>统一之后出片会快很多，不用每一条都重新处理。");
}

QString rot_sub_html(const normalize::Standard& st)
{
    return QStringLiteral("横屏素材转成竖屏，再统一成 ") + size_mark_html(st) +
           QStringLiteral("。原素材保留，导出到下面这个目录。");
}

QString pill_norm_text(const normalize::Standard& st)
{
    return st.KEEP_SIZE ? QStringLiteral("输出 保持原尺寸") : QStringLiteral("输出 %1×%2").arg(st.W).arg(st.H);
}

QString pill_rot_text(const normalize::Standard& st)
{
    return st.KEEP_SIZE ? QStringLiteral("保持原尺寸") : QStringLiteral("%1×%2").arg(st.W).arg(st.H);
}

// ---- normalize_state.json ----

void put_page_state(Json& obj, const PageStateOut& s)
{
    // Text goes into the file as UTF-8. Only the keys below are written, so anything else already
    // in `obj` stays.
    auto list = [](const QStringList& l) {
        Json a = Json::array();
        for (const QString& p : l)
            a.push_back(u8(p));
        return a;
    };
    obj["left"] = list(s.left);
    obj["rot_dirs"] = list(s.rot_dirs);
    obj["rot_files"] = list(s.rot_files);
    obj["rotate"] = s.rotate;
    obj["out"] = u8(s.out);
    // Anything but an object is saved as an empty one; read_page_state restores no rows at all if
    // either map has the wrong type.
    obj["targets"] = s.targets.is_object() ? s.targets : Json::object();
    obj["labels"] = s.labels.is_object() ? s.labels : Json::object();
}

// None is returned only when the file as a whole is no object. The rotation settings, the rows and
// the two rotation lists are read independently of each other.
std::optional<PageStateIn> read_page_state(const Json& file)
{
    if (!file.is_object())
        return std::nullopt;
    PageStateIn in;

    // The rotation settings, as one step: a value that does not read ends it.
    [&] {
        const Json& out = member(file, "out");
        QString o;
        if (!is_empty(out)) {
            // Leaves the step before the direction is read, so a folder of the wrong type leaves
            // both settings at their initial values.
            if (!out.is_string())
                return;
            o = textform::strip(qs(out.get_ref<const std::string&>()));
        }
        if (!o.isEmpty())
            in.out = o;
        const Json& rot = member(file, "rotate");
        // A missing direction means 0, no turning.
        in.rotate = is_empty(rot) ? std::optional<long long>(0) : int_of(rot);
    }();

    const Json& targets = member(file, "targets");
    const Json& labels = member(file, "labels");
    // A missing map is fine. One of the wrong type drops all rows, since they would come back
    // without their label or target.
    const bool maps_ok = (is_empty(targets) || targets.is_object()) && (is_empty(labels) || labels.is_object());
    if (maps_ok) {
        const Json& left = member(file, "left");
        if (left.is_array())
            for (const Json& e : left) {
                const auto p = text_item(e);
                if (!p)
                    continue;
                const std::string key = u8(*p);
                RestoredRow r{*p, QString(), nullptr};
                // The key is looked for first because [] on a constant object must not be given a
                // missing one. The empty value made otherwise lives as long as the reference to
                // it.
                const Json& lab = labels.is_object() && labels.contains(key) ? labels[key] : Json();
                if (!is_empty(lab)) {
                    if (!lab.is_string())
                        continue;  // this row's entry does not read: the row is skipped
                    r.label = qs(lab.get_ref<const std::string&>());
                }
                const Json& tgt = targets.is_object() && targets.contains(key) ? targets[key] : Json();
                if (!is_empty(tgt)) {
                    // As with the label, a wrong type skips this one row and the loop goes on with
                    // the next.
                    if (!tgt.is_object())
                        continue;
                    r.target = tgt;
                }
                in.rows.push_back(std::move(r));
            }
    }
    in.rot_dirs = text_list(member(file, "rot_dirs"));
    in.rot_files = text_list(member(file, "rot_files"));
    return in;
}

}  // namespace ovx::asset_normalize
