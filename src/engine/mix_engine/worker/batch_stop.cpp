#include "engine/mix_engine/worker/batch_stop.h"

#include "engine/mix_engine/worker/output_tally.h"

#include <QFileInfo>

#include <cerrno>

namespace ovx::mix {

BatchStop records_stop(const RecordTrouble& t)
{
    BatchStop s;
    s.kind = BatchStop::Kind::records_unwritable;
    s.disk = BatchStop::Disk::program_folder;
    s.file = t.path;
    s.folder = t.path.isEmpty() ? QString() : QFileInfo(t.path).absolutePath();
    s.err = t.err;
    s.reason = t.reason;
    s.free_bytes = t.free_bytes ? static_cast<long long>(*t.free_bytes) : -1;
    s.free_files = t.free_files ? static_cast<long long>(*t.free_files) : -1;
    s.waiting = t.waiting;
    return s;
}

RecordTrouble records_trouble(const BatchStop& s)
{
    RecordTrouble t;
    t.path = s.file;
    t.err = s.err;
    t.reason = s.reason;
    if (s.free_bytes >= 0)
        t.free_bytes = static_cast<std::uint64_t>(s.free_bytes);
    if (s.free_files >= 0)
        t.free_files = static_cast<std::uint64_t>(s.free_files);
    t.waiting = s.waiting;
    return t;
}

QString free_space_text(long long bytes)
{
    constexpr double GIB = 1073741824.0, MIB = 1048576.0;
    if (bytes < 0)
        return {};
    if (double(bytes) < GIB)
        return QStringLiteral("%1 MB").arg(qint64(double(bytes) / MIB));
    return QString::asprintf("%.2f GB", double(bytes) / GIB);
}

namespace {

QString disk_name(const BatchStop& s)
{
    return s.disk == BatchStop::Disk::output ? QStringLiteral("输出盘") : QStringLiteral("临时文件所在的盘");
}

}  // namespace

QString disk_full_head(const BatchStop& s)
{
    return disk_name(s) + (s.out_of_files() ? QStringLiteral("放不下更多文件了") : QStringLiteral("满了"));
}

QString batch_stop_text(const BatchStop& s)
{
    switch (s.kind) {
    case BatchStop::Kind::none:
        return {};
    case BatchStop::Kind::disk_full: {
        QString where = s.mount.isEmpty() ? s.folder : s.mount;
        if (s.out_of_files())
            return disk_full_head(s) + (where.isEmpty() ? QStringLiteral("（文件数已用完）")
                                                        : QStringLiteral("（") + where + QStringLiteral(" 的文件数已用完）"));
        if (s.free_bytes >= 0)
            where += (where.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("只剩 ") +
                     free_space_text(s.free_bytes);
        return disk_full_head(s) + (where.isEmpty() ? QString() : QStringLiteral("（") + where + QStringLiteral("）"));
    }
    case BatchStop::Kind::unwritable: {
        const QString what = s.disk == BatchStop::Disk::output ? QStringLiteral("产出目录") : QStringLiteral("临时文件夹");
        const QString why = s.err == EROFS ? QStringLiteral("所在的盘是只读的") : QStringLiteral("没有写入权限");
        return what + QStringLiteral("写不进去：") + why +
               (s.folder.isEmpty() ? QString() : QStringLiteral("（") + s.folder + QStringLiteral("）"));
    }
    case BatchStop::Kind::below_floor: {
        const QString rate = below_floor_text(OutputTally{s.streak, s.streak, s.low_rate_bps});
        return QStringLiteral("连续 %1 条成片都因码率不足被丢弃").arg(s.streak) +
               (rate.isEmpty() ? QString() : QStringLiteral("（") + rate + QStringLiteral("）"));
    }
    case BatchStop::Kind::used_up:
        return QStringLiteral("这个产出目录里能出的组合都出过了");
    case BatchStop::Kind::records_unwritable:
        return record_trouble_cause(records_trouble(s)) +
               (s.waiting ? QStringLiteral("，有记录还没写进去") : QString());
    }
    return {};
}

QString batch_stop_advice(const BatchStop& s)
{
    switch (s.kind) {
    case BatchStop::Kind::none:
        return {};
    case BatchStop::Kind::disk_full:
        if (s.out_of_files())
            return QStringLiteral("这个盘能放的文件个数用完了（空间还有，但建不了新文件）。删掉这个盘上不要的小文件"
                                  "（旧的缩略图、缓存、零碎文件），或者给卡片换一个别的盘上的产出目录，再跑。\n"
                                  "已经写出的成片完好，记录也都在；没写完的半成品已删掉。");
        if (s.disk == BatchStop::Disk::scratch)
            return QStringLiteral("拼接用的临时文件写不下了。清理这个盘（删掉不要的文件、清空回收站）再跑。\n"
                                  "已经写出的成片完好，记录也都在；没写完的半成品已删掉。");
        return QStringLiteral("清理这个盘（删掉不要的文件、清空回收站），或者给卡片换一个别的盘上的产出目录，再跑。\n"
                              "已经写出的成片完好，记录也都在；没写完的半成品已删掉。\n"
                              "一起跑的卡里，产出也在这个盘上的没有开跑，别的盘上的照常跑。");
    case BatchStop::Kind::unwritable:
        return QStringLiteral("换一个能写入的产出目录（只读的盘、写保护的 U 盘、没有权限的文件夹都写不进去），"
                              "或者把这个目录改成可写，再跑。");
    case BatchStop::Kind::below_floor:
        return QStringLiteral("这张卡的素材画面太简单（纯色、色条、几乎不动的画面），编码器压不到最低码率，成片只能丢弃，"
                              "再试也是一样，所以提前停了。换有细节、有动作的素材，或把卡片的输出码率调高。"
                              "每条的码率记在程序目录的 dedup_error.log。");
    case BatchStop::Kind::used_up:
        return QStringLiteral("同一个产出目录里不会重复出同一个组合。想接着出：\n"
                              "· 换一个产出目录，或者明天再跑（新的日期目录会开新一轮）\n"
                              "· 或者把这个目录里的成片移走（目录空了会开新一轮）\n"
                              "· 或者给轨道加素材、把「拿」调大，组合就多了");
    case BatchStop::Kind::records_unwritable: {
        // Each output's combination and the clips' uses are written to the
        // program folder: an output without them could be made again.
        const RecordTrouble t = records_trouble(s);
        QString text = record_trouble_is_full(t)
                           ? QStringLiteral("程序文件夹所在的盘满了：清理这个盘（删掉不要的文件、清空回收站）再跑。\n")
                       : record_trouble_is_refused(t) ? QStringLiteral("程序文件夹不让写：改好它的权限再跑。\n")
                                                      : QStringLiteral("排除问题后再跑。\n");
        text += QStringLiteral("每条成片的组合和素材用量都要记进程序文件夹，记不进去的成片以后可能重复出，所以停了。\n");
        text += s.waiting ? QStringLiteral("已经写出的成片完好；没写进去的记录都留着，下次运行会先补写。")
                          : QStringLiteral("停下之后，留着的记录已经补写进去了，没有丢。");
        if (!s.file.isEmpty())
            text += QStringLiteral("\n写不进去的文件：") + s.file;
        return text;
    }
    }
    return {};
}

}  // namespace ovx::mix
