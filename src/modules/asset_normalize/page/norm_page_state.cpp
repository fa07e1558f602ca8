// normalize_state.json: the page's seven keys (rows with their labels and
// targets, the rotation tiles, direction and export folder) beside the
// reference fingerprints, written under the state file's lock, and restored
// once, 6000 ms after construction.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/ref_fps.h"
#include "engine/normalize/tools.h"
#include "modules/asset_normalize/live_runs.h"
#include "modules/asset_normalize/publish.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

namespace ovx::asset_normalize {

long long AssetNormalizePage::_rot_cur() const
{
    if (!cb_rot || cb_rot->currentIndex() < 0)
        return 0;
    bool ok = false;
    const long long v = cb_rot->currentData().toLongLong(&ok);
    return ok ? v : 0;
}

void AssetNormalizePage::_save_state()
{
    // Before the saved list is back (and while it comes back) a save would
    // overwrite it: the save is only marked, and the restore writes once.
    if (!_loaded || _restoring) {
        _save_due = true;
        return;
    }
    quietly([&] {
        PageStateOut s;
        for (const FolderRow& r : _rows)
            s.left << r.path;
        s.rot_dirs = _rot_paths(true);
        s.rot_files = _rot_paths(false);
        s.rotate = _rot_cur();
        s.out = ed_rot_out ? textform::strip(ed_rot_out->text()) : QString();
        for (auto it = _row_target.begin(); it != _row_target.end(); ++it)
            if (!is_empty(it.value()))
                s.targets[it.key()] = it.value();
        for (auto it = _row_label.begin(); it != _row_label.end(); ++it)
            if (!is_empty(it.value()))
                s.labels[it.key()] = it.value();
        std::lock_guard lock(normalize::fp_lock());
        // The home folder is made when missing, else the page would never save.
        normalize::rewrite_state_file(_state_file(), [&](Json& obj) { put_page_state(obj, s); }, true);
    });
    _save_due = false;
}

void AssetNormalizePage::_load_state()
{
    if (_loaded)
        return;
    _loaded = true;
    _restoring = true;
    bool read = false;
    run_guarded(QStringLiteral("AssetNormalizePage._load_state"), [&] {
        const QString path = _state_file();
        if (!QFileInfo(path).isFile())
            return;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = f.readAll();
        if (bytes.startsWith("\xEF\xBB\xBF"))
            return;  // not read as UTF-8 JSON
        const std::optional<Json> parsed = json_parse(bytes);
        if (!parsed)
            return;
        const std::optional<PageStateIn> in = read_page_state(*parsed);
        if (!in)
            return;
        read = true;

        // The direction and export folder, unless the operator already set them.
        if (!_rot_set_early) {
            quietly([&] {
                if (in->out && ed_rot_out)
                    ed_rot_out->setText(*in->out);
                if (in->rotate && cb_rot)
                    for (int i = 0; i < cb_rot->count(); ++i) {
                        bool ok = false;
                        const long long v = cb_rot->itemData(i).toLongLong(&ok);
                        if ((ok ? v : 0) == *in->rotate) {
                            cb_rot->setCurrentIndex(i);
                            break;
                        }
                    }
            });
        }

        // Saved rows after those added meanwhile; a folder listed meanwhile
        // keeps the label and target it came with. One grid rebuild at the end.
        _bulk = true;
        for (const RestoredRow& r : in->rows)
            quietly([&] {
                if (!QFileInfo::exists(r.path))
                    return;
                const QString key = page_path_key(r.path);
                for (const FolderRow& have : _rows)
                    if (have.path == key)  // kept in key form
                        return;
                add_path(r.path, r.label, r.target, false);
            });
        _bulk = false;
        _reflow();

        for (const QString& p : in->rot_dirs)
            quietly([&] {
                if (QFileInfo(p).isDir())
                    _rot_add_path(p, true);
            });
        for (const QString& p : in->rot_files)
            quietly([&] {
                if (QFileInfo(p).isFile())
                    _rot_add_path(p, false);
            });

        // A batch of a program killed last time wrote in these folders.
        QStringList swept;
        for (const FolderRow& r : _rows)
            swept << r.path;
        if (ed_rot_out && !textform::strip(ed_rot_out->text()).isEmpty())
            swept << textform::strip(ed_rot_out->text());
        _sweep_leftovers(swept);
    });
    _bulk = false;
    _restoring = false;
    if (read || _save_due)
        _save_state();
}

void AssetNormalizePage::_sweep_leftovers(const QStringList& folders)
{
    if (folders.isEmpty())
        return;
    // Folder walks stay off the UI thread; the page's end stops the sweep.
    const std::shared_ptr<std::atomic<bool>> stop = _sweep_stop;
    const qint64 before = _built_ns;
    start_thread(QStringLiteral("NormSweep"), true, [folders, stop, before] {
        const LiveRun live([stop] { stop->store(true); });
        const int n = sweep_leftover_tmp(folders, before, [stop] { return stop->load(); });
        if (n > 0)
            normalize::_nlog(QStringLiteral("清掉上次中断留下的临时文件 %1 个").arg(n));
    });
}

}  // namespace ovx::asset_normalize
