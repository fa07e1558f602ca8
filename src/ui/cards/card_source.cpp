// The card's source folder: rescans, exclusions and their box, clone tracks,
// the change to another folder (scanned off the UI thread) and opening the
// folder or telling that it is gone.
#include "ui/cards/card_widget.h"

#include "engine/model/track.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "config/tools.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/tracks/merge.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace ovx {

namespace {

constexpr int SRC_POLL_MS = 120;
constexpr double SRC_TIMEOUT_S = 120.0;

bool is_dir(const QString& p)
{
    return !p.isEmpty() && QFileInfo(p).isDir();
}

QString src_dir_of(const Json& data)
{
    return value_text(model::CardView(data).src_dir_value());
}

}  // namespace

// ---- rescans -----------------------------------------------------------------------

bool CardWidget::rescan_auto(std::optional<Json> pre_tracks)
{
    const QString root = src_dir_of(data());
    if (!is_dir(root))
        return false;
    const Json scanned = pre_tracks ? std::move(*pre_tracks) : scan_folder(root, _excluded_user_set());
    if (!scanned.is_array() || scanned.empty())
        return false;
    _apply_scanned_tracks(mix::merge_scanned_tracks(view().tracks_value(), scanned));
    return true;
}

namespace {

// The keys a track row edits through its own controls, and its identity,
// which no row shows.
bool row_owned_key(const std::string& k)
{
    return k == "take" || k == "use" || k == "enabled" || k == "lead" || k == "group" || k == "tid";
}

// Two track records alike but for the keys their rows own.
bool alike_but_row_owned(const Json& a, const Json& b)
{
    if (!a.is_object() || !b.is_object())
        return a == b;
    std::size_t na = 0, nb = 0;
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (row_owned_key(it.key()))
            continue;
        ++na;
        const auto f = b.find(it.key());
        if (f == b.end() || *f != *it)
            return false;
    }
    for (auto it = b.begin(); it != b.end(); ++it)
        nb += row_owned_key(it.key()) ? 0 : 1;
    return na == nb;
}

}  // namespace

bool CardWidget::_rows_show(const Json& tracks) const
{
    const std::optional<Json>& from = tracks_.rows_from;
    if (!from || !from->is_array() || !tracks.is_array() || from->size() != tracks.size() ||
        tracks_.rows.size() != tracks.size())
        return false;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (!alike_but_row_owned(tracks[i], (*from)[i]))
            return false;
    for (const TrackRow& r : tracks_.rows) {
        if (r.index < 0 || std::size_t(r.index) >= tracks.size() || !r.sp_take || !r.sp_use || !r.chk_en ||
            !r.chk_lead || !r.sp_group)
            return false;
        const model::TrackView t(tracks[std::size_t(r.index)]);
        if (r.sp_take->value() != t.take() || r.sp_use->value() != t.use() || r.chk_en->isChecked() != t.enabled() ||
            r.chk_lead->isChecked() != t.lead() || r.sp_group->value() != t.group())
            return false;
    }
    return true;
}

void CardWidget::_apply_scanned_tracks(Json tracks)
{
    // A rescan that finds the folder as the rows show it (every run of a card
    // starts with one) leaves them standing: rows built anew would be the
    // same, and building them is most of a run's start on the UI thread.
    const bool rows_hold = _rows_show(tracks);
    edit().set_tracks(std::move(tracks));
    if (!rows_hold)
        _rebuild_track_rows();
    quietly([this] { _on_params_changed(); });
    if (CardHost* host = host_)
        host->save_cards();
}

void CardWidget::rescan()
{
    const QString root = src_dir_of(data());
    if (root.isEmpty()) {
        inform(QStringLiteral("提示"), QStringLiteral("先选素材目录（重扫用）"));
        return;
    }
    CardHost* host = host_;
    if (!is_dir(root) && host && !host->check_src_dir(this, true))
        return;
    if (rescan_auto()) {
        const Json& tracks = view().tracks_value();
        const qsizetype n = tracks.is_array() ? qsizetype(tracks.size()) : 0;
        refresh_status(QStringLiteral("已重扫：%1 段轨道").arg(n) + _review_note(tracks), _review_color(tracks));
        quietly([this] {
            edit().set_param_cache(Json::object());
            usage_.same_result = Json::object();
        });
        quietly([this] { _start_param_scan(); });
    } else {
        refresh_status(QStringLiteral("重扫：未扫到轨道（保持原样）"), QStringLiteral("#e0a060"));
    }
}

// ---- exclusions ----------------------------------------------------------------------

QSet<QString> CardWidget::_excluded_user_set()
{
    QSet<QString> out;
    quietly([&] { out = mix::card_excluded_paths(data()); });  // an `excluded` that is no list excludes nothing
    return out;
}

QSet<QString> CardWidget::_excluded_set()
{
    return QSet<QString>(_excluded_user_set());
}

void CardWidget::_add_excluded(const QString& path, const QString& reason, bool notify)
{
    quietly([&] {
        if (mix::record_card_exclusion(data(), path, reason, today()) && notify)
            _sync_excl_btn();
    });
}

void CardWidget::_on_bad_file(const QString& path, const QString& reason)
{
    _add_excluded(path, reason, false);
    quietly([this] { Q_EMIT excl_changed(); });
}

std::function<void(const QString&, const QString&)> CardWidget::bad_file_callback()
{
    // The guard is made here and only read on the UI thread, where the
    // editor's record lives: workers never touch the record themselves.
    auto guard = std::make_shared<QPointer<CardWidget>>(this);
    return [guard](const QString& path, const QString& reason) {
        QMetaObject::invokeMethod(
            qApp,
            [guard, path, reason] {
                if (CardWidget* w = guard->data())
                    run_guarded(QStringLiteral("_on_bad_file"), [&] { w->_on_bad_file(path, reason); });
            },
            Qt::QueuedConnection);
    };
}

void CardWidget::_sync_excl_btn()
{
    quietly([this] {
        const qsizetype n = _excluded_user_set().size();
        btn_excl->setText(QStringLiteral("排除 %1 ⚠️").arg(n));
        btn_excl->setVisible(n > 0);
    });
}

void CardWidget::_show_excluded()
{
    std::vector<ExclRow> rows;
    quietly([&] { rows = exclusion_rows(view().excluded_value()); });
    if (rows.empty()) {
        inform(QStringLiteral("不参与名单"), QStringLiteral("当前没有被排除的素材。"));
        return;
    }
    const qsizetype count = qsizetype(rows.size());
    const QStringList lines = exclusion_lines(std::move(rows));
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("不参与出片的素材（%1 个）").arg(count));
    box.setText(QStringLiteral("以下素材不会参与组片（读不出 / 手动排除）："));
    box.setInformativeText(exclusion_informative(lines));
    QPushButton* add = box.addButton(QStringLiteral("＋ 手工排除…"), QMessageBox::ActionRole);
    QPushButton* restore = box.addButton(QStringLiteral("全部恢复"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
    run_box(box);
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == add) {
        const QString caption = QStringLiteral("选择要排除的素材（可多选）");
        // The card's own footage list: any clip the card may take can be left out.
        QStringList globs;
        for (const QString& e : ALLOWED_EXTENSIONS())
            globs << QStringLiteral("*") + e;
        const QString filter = QStringLiteral("视频 (%1)").arg(globs.join(QLatin1Char(' ')));
        const QStringList files = seams.choose_files ? seams.choose_files(this, caption, filter)
                                                     : QFileDialog::getOpenFileNames(this, caption, QString(), filter);
        if (files.isEmpty())
            return;
        for (const QString& f : files)
            _add_excluded(f, mix::HAND_EXCLUSION_REASON, true);
        _sync_excl_btn();
        quietly([this] { rescan_auto(); });
    } else if (clicked == restore) {
        edit().set_excluded(Json::array());
        _sync_excl_btn();
        quietly([this] { rescan_auto(); });
    }
}

// ---- clone tracks --------------------------------------------------------------------

std::pair<QString, QString> CardWidget::_track_physical_source(const Json& track)
{
    return track_physical_source(track, view().tracks_value());
}

Json CardWidget::_merge_clone_tracks(const Json& old_list, const Json& new_tracks)
{
    return merge_clone_tracks(old_list, new_tracks);
}

void CardWidget::_clone_track(const QString& name)
{
    Json list = view().tracks_value().is_array() ? view().tracks_value() : Json::array();
    int src = -1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (mix::text_of(member(list[i], "name")) == name) {
            src = int(i);
            break;
        }
    if (src < 0)
        return;
    const Json& source = list[std::size_t(src)];
    const auto [phys_name, phys_dir] = _track_physical_source(source);
    const QString base = phys_name.isEmpty() ? name : phys_name;
    const QString folder = phys_dir.isEmpty() ? mix::track_source_dir(source) : phys_dir;
    QStringList names;
    for (const Json& t : list)
        names << mix::text_of(member(t, "name"));
    const QString cname = clone_name(base, names);
    Json clone = make_clone(source, base, folder, cname, mix::new_uid());

    const QString src_key = folder.isEmpty() ? QString() : platform::path_key(folder);
    std::vector<QString> keys(list.size());
    if (!src_key.isEmpty())
        for (std::size_t i = 0; i < list.size(); ++i)
            if (int(i) != src) {
                const QString dir = _track_physical_source(list[i]).second;
                keys[i] = dir.isEmpty() ? QString() : platform::path_key(dir);
            }
    const int anchor = clone_anchor(src, src_key, keys);
    list.insert(list.begin() + anchor + 1, std::move(clone));
    edit().set_tracks(std::move(list));
    _rebuild_track_rows();
    quietly([this] { _on_params_changed(); });
    quietly([&] { refresh_status(QStringLiteral("已复制轨道「%1」→「%2」").arg(name, cname), th("green")); });
}

void CardWidget::_delete_track(const QString& name)
{
    if (!view().tracks_value().is_array())
        return;
    const Json& tracks = view().tracks_value();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (mix::text_of(member(tracks[i], "name")) != name)
            continue;
        if (mix::text_of(member(tracks[i], "clone_of")).isEmpty())
            return;  // only clones are deleted here
        Json list = tracks;
        list.erase(list.begin() + long(i));
        edit().set_tracks(std::move(list));
        _rebuild_track_rows();
        quietly([this] { _on_params_changed(); });
        quietly([&] { refresh_status(QStringLiteral("已删除复制轨「%1」").arg(name), th("text_dim")); });
        return;
    }
}

// ---- source folder change ------------------------------------------------------------

void CardWidget::change_src()
{
    const QString caption = QStringLiteral("选择素材产品目录（如 7月产品A段(50)）");
    const QString start = src_dir_of(data());
    const QString path = seams.choose_dir ? seams.choose_dir(this, caption, start)
                                          : QFileDialog::getExistingDirectory(this, caption, start);
    if (path.isEmpty())
        return;
    refresh_status(QStringLiteral("扫描素材目录中..."), QStringLiteral("#e0a060"));
    auto rec = std::make_shared<SourceChangeRecord>();
    tracks_.pending_src_change = rec;
    const QSet<QString> excluded = _excluded_user_set();
    auto scan = seams.scan;
    auto work = [rec, path, excluded, scan] {
        quietly([&] {
            if (QFileInfo(path).isDir()) {
                Json t = scan ? scan(path, excluded) : mix::scan_product_tracks(path, excluded);
                rec->tracks = std::move(t);
            }
        });
        rec->done.store(true, std::memory_order_release);
    };
    if (!start_thread(QStringLiteral("ovx-src-scan"), true, work))
        work();
    const double t0 = now();
    QTimer::singleShot(0, this, [this, rec, path, t0] {
        run_guarded(QStringLiteral("change_src poll"), [&] { poll_src_change(rec, path, t0); });
    });
}

void CardWidget::poll_src_change(std::shared_ptr<SourceChangeRecord> rec, QString path, double t0)
{
    if (tracks_.pending_src_change != rec)
        return;  // a newer change took its place
    if (!rec->done.load(std::memory_order_acquire)) {
        if (now() - t0 > SRC_TIMEOUT_S) {
            tracks_.pending_src_change.reset();
            refresh_status(QStringLiteral("扫描超时，保留原轨道"), QStringLiteral("#e0a060"));
            return;
        }
        QTimer::singleShot(SRC_POLL_MS, this, [this, rec, path, t0] {
            run_guarded(QStringLiteral("change_src poll"), [&] { poll_src_change(rec, path, t0); });
        });
        return;
    }
    tracks_.pending_src_change.reset();
    if (!rec->tracks) {
        refresh_status(QStringLiteral("扫描新素材目录失败，保留原素材与原勾选"), QStringLiteral("#e0a060"));
        return;
    }
    if (!rec->tracks->is_array() || rec->tracks->empty()) {
        refresh_status(QStringLiteral("新素材目录没扫到轨道，保留原素材与原勾选"), QStringLiteral("#e0a060"));
        return;
    }
    apply_src_change(path, *rec->tracks);
}

void CardWidget::apply_src_change(const QString& path, Json scanned)
{
    CardHost* host = host_;
    const Json& cur = view().tracks_value();
    const Json list = source_change_tracks(json_truthy(cur) ? cur : Json::array(), scanned,
                                           [this](const Json& o, const Json& n) { return _merge_clone_tracks(o, n); });

    edit().set_src_dir(path);
    edit().set_tracks(list);
    lbl_src->set_line(path);
    lbl_src->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(th("text_dim")));

    const QString product = textform::strip(value_text(view().product_value()));
    QString root;
    if (host)
        quietly([&] { root = textform::strip(host->shown_output_root()); });
    if (host && !root.isEmpty() && !json_truthy(view().out_dir_manual_value()))
        edit().set_out_dir(path_join(root, product));

    _refresh_name_preview();
    _refresh_out();
    _rebuild_track_rows();
    _refresh_out_count();
    if (host)
        host->save_cards();
    _refresh_est();
    quietly([this] { usage_.same_result = Json::object(); });
    quietly([this] { _start_param_scan(); });
    refresh_status(QStringLiteral("已切换素材目录：") + mix::file_name_of(path) +
                       QStringLiteral("（%1 段轨道）").arg(qsizetype(list.size())) + _review_note(list),
                   _review_color(list));
}

// ---- opening the folder, liveness --------------------------------------------------------

void CardWidget::open_src_dir()
{
    QString d = textform::strip(src_dir_of(data()));
    if (d.isEmpty()) {
        inform(QStringLiteral("提示"), QStringLiteral("这张卡还没选素材文件夹"));
        return;
    }
    if (!is_dir(d)) {
        if (CardHost* host = host_) {
            if (!host->check_src_dir(this, true))
                return;
            d = textform::strip(src_dir_of(data()));
            if (!is_dir(d))
                return;
        } else {
            inform(QStringLiteral("素材文件夹不存在"),
                   QStringLiteral("素材文件夹打不开了：\n%1\n\n可能被改名或挪走了。\n点卡片上的「改素材」重新选一个。").arg(d), true);
            return;
        }
    }
    QString err;
    const bool ok = seams.open_folder ? seams.open_folder(d, &err) : platform::open_with_default(d, &err);
    if (!ok)
        inform(QStringLiteral("打不开"), QStringLiteral("打开素材文件夹失败：\n%1").arg(err), true);
}

bool CardWidget::check_src_alive_quiet()
{
    bool alive = true;
    quietly([&] {
        if (btn_run && !btn_run->isEnabled())
            return;
        const QString root = textform::strip(src_dir_of(data()));
        if (root.isEmpty())
            return;
        if (is_dir(root)) {
            lbl_src->set_line(root);
            lbl_src->setStyleSheet(QStringLiteral("color: ") + th("text_dim") + QStringLiteral("; font-size: 11px;"));
            return;
        }
        lbl_src->set_line(QStringLiteral("⚠ 目录不存在：%1").arg(root),
                          QStringLiteral("这个路径现在打不开，可能被改名 / 移动 / 盘没接。\n点「重扫轨道」或「运行此卡」会弹窗让你重选。"));
        lbl_src->setStyleSheet(QStringLiteral("color: ") + th("red") + QStringLiteral("; font-size: 11px; font-weight: 600;"));
        refresh_status(QStringLiteral("⚠ 素材目录不存在（可能改名/移动）"), QStringLiteral("#d64545"));
        alive = false;
    });
    return alive;
}

}  // namespace ovx
