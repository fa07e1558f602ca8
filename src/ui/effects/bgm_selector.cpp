// The mode's background music: one audio file or a folder the runs draw from.
// Music is optional, so every problem shows as a warning in the label and
// never stops anything.
#include "ui/effects/effect_param_group.h"

#include "engine/mix_engine/generator/bgm_picker.h"
#include "ui/common/theme.h"
#include "ui/effects/file_dialogs.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>

namespace ovx {

void EffectParamGroup::_set_bgm_label()
{
    const QString normal = QStringLiteral("color: ") + th("text_mid") + QStringLiteral("; font-size: 10px;");
    const QString warning =
        QStringLiteral("color: ") + th("red") + QStringLiteral("; font-size: 10px; font-weight: 600;");
    const bool file_chosen = _bgm_file && !_bgm_file->isEmpty();

    // What stands there, judged as the run's start judges it (a folder holds
    // music when it holds a file the run would pick); the window asks again
    // at each folder poll, so music that goes away meanwhile is said.
    const QString path = file_chosen ? *_bgm_file : _bgm_dir;
    const mix::MusicLook look = path.isEmpty() ? mix::MusicLook{} : mix::look_at_music(path);
    QString text;
    bool warn = true;
    if (path.isEmpty()) {
        text = QStringLiteral("⚠ 未添加 BGM（可以空着跑）");
    } else if (look.kind == platform::FileKind::regular) {
        text = QStringLiteral("单曲：") + QFileInfo(path).fileName();
        warn = false;
    } else if (look.kind == platform::FileKind::missing || (file_chosen && look.kind == platform::FileKind::folder)) {
        text = file_chosen ? QStringLiteral("⚠ BGM 文件不见了（可以空着跑）") : QStringLiteral("⚠ BGM 目录不存在（可以空着跑）");
    } else if (look.kind == platform::FileKind::folder) {
        text = look.usable ? _bgm_dir : QStringLiteral("⚠ 目录里没有音频文件（可以空着跑）");
        warn = !look.usable;
    } else {
        // A pipe, a socket or a device where the music was.
        text = QStringLiteral("⚠ BGM ") + look.why + QStringLiteral("（可以空着跑）");
    }
    ui_.lbl_bgm_dir->setText(text);
    ui_.lbl_bgm_dir->setToolTip(text);
    ui_.lbl_bgm_dir->setStyleSheet(warn ? warning : normal);
}

void EffectParamGroup::_pick_bgm_file()
{
    const QString path = ask_open_file(this, QStringLiteral("选择 BGM（单曲）"), QString(),
                                       QStringLiteral("音频 (*.mp3 *.m4a *.wav *.flac *.aac)"));
    if (path.isEmpty())
        return;
    _bgm_file = path;
    _bgm_dir.clear();
    ui_.ck_bgm->setChecked(true);
    _set_bgm_label();
    Q_EMIT bgm_changed();
}

void EffectParamGroup::_pick_bgm_dir()
{
    const QString dir = ask_existing_dir(this, QStringLiteral("选择 BGM 目录"), QString());
    if (dir.isEmpty())
        return;
    _bgm_dir = dir;
    _bgm_file.reset();
    ui_.ck_bgm->setChecked(true);
    _set_bgm_label();
    Q_EMIT bgm_changed();
}

}  // namespace ovx
