#include "version/version.h"

namespace ovx {

const QList<ChangeLogEntry>& CHANGELOG_USER()
{
    static const QList<ChangeLogEntry> log{
        {QStringLiteral("0.1.4.0"),
         QStringLiteral("2026-10-28"),
         {QStringLiteral("素材规整转出来的东西一定合格，不会再出现「明明转过了还说不合格」"),
          QStringLiteral("合格的素材一个都不动，只转不合格的，速度快很多"),
          QStringLiteral("老摄像机拍的隔行素材也能一次转好；没声音的素材会自动补一条静音"),
          QStringLiteral("转出来的码率一定达标，上传平台不会再被压"),
          QStringLiteral("重启软件后还能看出每个文件夹来自哪张卡的哪一轨")}},
        {QStringLiteral("0.1.3.5"),
         QStringLiteral("2026-10-22"),
         {QStringLiteral("素材规整新增「旋转」——横着拍的素材一键转正，原素材保留不动"),
          QStringLiteral("卡片可以分组了——把常用的一批放一组，点组只跑这一组"),
          QStringLiteral("定时可以挂多条——几点跑哪一组，自己排"),
          QStringLiteral("成片名可以加前缀，每张卡单独设")}},
        {QStringLiteral("0.1.3.4"), QString(), {QStringLiteral("出片质量和稳定性改进")}},
    };
    return log;
}

}  // namespace ovx
