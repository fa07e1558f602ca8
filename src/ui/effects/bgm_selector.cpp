// The mode's background music: one audio file or a folder the runs draw from.
// Music is optional, so every problem shows as a warning in the label and
// never stops anything.
#include "ui/effects/effect_param_group.h"

#include "ui/common/theme.h"
#include "ui/effects/file_dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

namespace ovx {

namespace {

const char* const AUDIO_EXTS[] = {".mp3", ".m4a", ".wav", ".flac", ".aac"};

bool has_audio_name(const QString& name)
{
    const QString low = name.toLower();
    for (const char* e : AUDIO_EXTS)
        if (low.endsWith(QLatin1String(e)))
            return true;
    return false;
}

// One listing, names only (sub-folders named like audio count); a listing
// that fails counts as no audio.
bool folder_has_audio(const QString& dir)
{
    const QDir d(dir);
    if (!d.isReadable())
        return false;
    const QStringList names = d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Unsorted);
    for (const QString& n : names)
        if (has_audio_name(n))
            return true;
    return false;
}

}  // namespace

void EffectParamGroup::_set_bgm_label()
{
    const QString normal = QStringLiteral("color: ") + th("text_mid") + QStringLiteral("; font-size: 10px;");
    const QString warning =
        QStringLiteral("color: ") + th("red") + QStringLiteral("; font-size: 10px; font-weight: 600;");
    const bool file_chosen = _bgm_file && !_bgm_file->isEmpty();
    const bool dir_chosen = !_bgm_dir.isEmpty();

    QString text;
    bool warn = true;
    if (file_chosen) {
        const QFileInfo fi(*_bgm_file);
        if (fi.isFile()) {
            text = QStringLiteral("单曲：") + fi.fileName();
            warn = false;
        } else {
            text = QStringLiteral("⚠ BGM 文件不见了（可以空着跑）");
        }
    } else if (dir_chosen && !QFileInfo(_bgm_dir).isDir()) {
        text = QStringLiteral("⚠ BGM 目录不存在（可以空着跑）");
    } else if (dir_chosen && !folder_has_audio(_bgm_dir)) {
        text = QStringLiteral("⚠ 目录里没有音频文件（可以空着跑）");
    } else if (dir_chosen) {
        text = _bgm_dir;
        warn = false;
    } else {
        text = QStringLiteral("⚠ 未添加 BGM（可以空着跑）");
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
