#include "modules/asset_normalize/batch_rules.h"

#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/clip_info.h"
#include "modules/asset_normalize/norm_tables.h"
#include "platform/disks.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ovx::asset_normalize {

int par_for(int logical_processors)
{
    const int cpus = logical_processors > 0 ? logical_processors : 4;
    return std::min(3, std::max(1, cpus / 2));
}

QString batch_path_key(const QString& p)
{
    return platform::path_key(p);
}

namespace {

// The key with its trailing separators removed and one "/" appended.
QString folder_prefix(const QString& key)
{
    QString k = key;
    while (k.endsWith(QLatin1Char('/')))
        k.chop(1);
    return k + QLatin1Char('/');
}

QString parent_key(const QString& key)
{
    if (key == u"/")
        return key;
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return key.left(slash);
}

QString last_name(const QString& p)
{
    QString a = QFileInfo(p).absoluteFilePath();
    while (a.size() > 1 && a.endsWith(QLatin1Char('/')))
        a.chop(1);
    if (a == u"/")
        return {};
    return a.mid(a.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

QString owner_of(const QString& f, const QStringList& targets)
{
    const QString key = batch_path_key(f);
    for (const QString& t : targets) {
        if (t.isEmpty() || !QFileInfo(t).isDir())
            continue;
        if (key.startsWith(folder_prefix(batch_path_key(t))))
            return t;
    }
    return f;
}

QHash<QString, Json> key_target_map(const Json& target_map)
{
    QHash<QString, Json> out;
    if (!target_map.is_object())
        return out;
    for (auto it = target_map.begin(); it != target_map.end(); ++it)
        quietly([&] {
            const QString key = batch_path_key(qs(it.key()));
            if (!key.isEmpty())
                out.insert(key, it.value());
        });
    return out;
}

std::optional<NormTarget> target_of(const QString& f, const QHash<QString, Json>& target_map)
{
    try {
        QString d = parent_key(batch_path_key(f));
        for (;;) {
            const auto it = target_map.constFind(d);
            if (it != target_map.constEnd())
                return normalize::eff_target(*it);
            const QString up = parent_key(d);
            if (up == d)
                return std::nullopt;
            d = up;
        }
    } catch (...) {
        return std::nullopt;
    }
}

OutDirs::OutDirs(QString out_root, long long rotate, QStringList targets, std::function<QDate()> today)
    : out_root_(std::move(out_root)), rotate_(rotate), targets_(std::move(targets)), today_(std::move(today))
{
    if (!today_)
        today_ = [] { return QDate::currentDate(); };
}

QString OutDirs::label() const
{
    const QString l = rot_cn(rotate_);
    return l.isEmpty() ? QStringLiteral("旋转") : l;
}

std::optional<QString> OutDirs::for_clip(const QString& f)
{
    if (out_root_.isEmpty())
        return std::nullopt;
    const QString owner = owner_of(f, targets_);
    if (QFileInfo(owner).isDir())
        return QDir(out_root_).filePath(last_name(owner) + QLatin1Char('_') + label());
    const QString day = today_().toString(QStringLiteral("yyyy-MM-dd"));
    const QString base = QDir(out_root_).filePath(QStringLiteral("单文件_") + label());
    std::lock_guard lock(mu_);
    for (int k = 1;; ++k) {
        const QString cand = QDir(base).filePath(QStringLiteral("%1_%2").arg(day).arg(k, 2, 10, QLatin1Char('0')));
        if (!QFileInfo(cand).isDir() || cand == cached_) {
            cached_ = cand;
            return cand;
        }
    }
}

QString precheck_reason(const std::optional<ClipInfo>& info)
{
    if (!info)
        return QStringLiteral("读不出参数（文件损坏或格式不支持）");
    try {
        if (!info->is_object())
            throw ValueError("no map");
        if (is_empty(member(*info, "w")) || is_empty(member(*info, "h")))
            return QStringLiteral("读不出画面尺寸");
        // A picture under a video's name is never converted over.
        if (const QString nv = normalize::not_video_reason(*info); !nv.isEmpty())
            return nv;
        if (is_empty(member(*info, "dur")) && is_empty(member(*info, "_recovery_source_stat")))
            return QStringLiteral("时长未知，试解码未读出视频帧");
        return {};
    } catch (...) {
        return QStringLiteral("参数异常");
    }
}

void Unusable::add(const QString& path, const QString& reason)
{
    const auto it = index_.constFind(path);
    if (it != index_.constEnd()) {
        list_[*it].second = reason;
        return;
    }
    index_.insert(path, list_.size());
    list_.append({path, reason});
}

QString Unusable::reason(const QString& path) const
{
    const auto it = index_.constFind(path);
    return it == index_.constEnd() ? QString() : list_[*it].second;
}

QStringList Unusable::entry_texts() const
{
    QStringList out;
    for (qsizetype i = 0; i < list_.size() && i < 5; ++i)
        out << QStringLiteral("%1=%2").arg(QFileInfo(list_[i].first).fileName(), list_[i].second);
    return out;
}

int low_density_count(const std::vector<std::optional<ClipInfo>>& infos)
{
    int n = 0;
    for (const auto& i : infos) {
        if (!i || is_empty(*i))
            continue;
        const double bpp = require_num_or0(member(*i, "bpp"), "bpp");
        if (bpp > 0 && bpp < 0.06)
            ++n;
    }
    return n;
}

std::array<long long, 3> rank_of(const std::optional<ClipInfo>& info, const QString& path)
{
    const long long br = info ? require_int_or0(member(*info, "bit_rate"), "bit_rate") : 0;
    const QFileInfo fi(path);
    return {br >= 1200000 ? 0 : 1, br > 0 ? 0 : 1, fi.exists() ? fi.size() : 0};
}

ResultReport count_result(BatchCounters& c, const QString& status, const QString& reason)
{
    ResultReport r;
    // A stopped clip was not done: the bar and the counts say what was.
    if (status == u"stopped") {
        c.aborted = true;
        return r;
    }
    ++c.done;
    r.progressed = true;
    if (status.startsWith(u"converted")) {
        ++c.ok;
        c.streak = 0;
        r = {true, status, QString(), false, true, true};
    } else if (status == u"skipped") {
        ++c.skip;
        c.streak = 0;
        r = {true, QStringLiteral("skipped"), reason.isEmpty() ? QStringLiteral("已达标") : reason, false, false, true};
    } else if (status == u"unusable") {
        ++c.badskip;
        r = {true, QStringLiteral("failed"), reason, false, false, true};
    } else {
        ++c.fail;
        ++c.streak;
        r = {true, QStringLiteral("failed"), reason, true, false, true};
    }
    return r;
}

QString abort_rule_text(const BatchCounters& c, bool stop_asked)
{
    if (stop_asked)
        return {};
    if (c.streak >= MAX_FAIL_STREAK)
        return QStringLiteral("连续 %1 条都失败（多半是磁盘满 / 编码器起不来 / 目录没权限）").arg(c.streak);
    if (c.done >= 10 && double(c.fail) > double(c.done) / 2.0)
        return QStringLiteral("已跑 %1 条，失败 %2 条（过半），这批素材整体不行").arg(c.done).arg(c.fail);
    return {};
}

QStringList free_space_paths(const QString& out_root, const QStringList& targets)
{
    if (!out_root.isEmpty())
        return {out_root};
    QStringList out;
    QStringList volumes;
    for (const QString& t : targets) {
        if (t.isEmpty())
            continue;
        QString vol;
        quietly([&] { vol = platform::mount_point_of(QFileInfo(t).absoluteFilePath()); });
        if (vol.isEmpty())
            vol = t;
        if (volumes.contains(vol))
            continue;
        volumes << vol;
        out << t;
    }
    return out;
}

QList<QPair<QString, QList<int>>> warmup_groups(const QStringList& files, const std::vector<std::optional<ClipInfo>>& infos,
                                                const Unusable& unusable,
                                                const std::function<QString(const QString&)>& key_of)
{
    QList<QPair<QString, QList<int>>> groups;
    QHash<QString, qsizetype> at;
    for (int i = 0; i < files.size(); ++i) {
        if (std::size_t(i) >= infos.size() || !infos[std::size_t(i)] || is_empty(*infos[std::size_t(i)]))
            continue;
        if (unusable.contains(files[i]))
            continue;
        const QString key = key_of(files[i]);
        const auto it = at.constFind(key);
        if (it == at.constEnd()) {
            at.insert(key, groups.size());
            groups.append({key, {i}});
        } else {
            groups[*it].second.append(i);
        }
    }
    return groups;
}

int pick_smallest(const QList<int>& cands, const std::function<std::array<long long, 3>(int)>& key)
{
    try {
        int best = cands.front();
        std::array<long long, 3> best_key = key(best);
        for (qsizetype i = 1; i < cands.size(); ++i) {
            const auto k = key(cands[i]);
            if (k < best_key) {
                best = cands[i];
                best_key = k;
            }
        }
        return best;
    } catch (...) {
        return cands.front();
    }
}

}  // namespace ovx::asset_normalize
