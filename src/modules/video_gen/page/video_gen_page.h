#pragma once
// The generation page: the model column (adopted by the window's side bar),
// the compose form with reference slots, templates and the prompt checker,
// the estimate and balance, submission with confirmation, the watch of the
// tasks, the results list and the account card (also adopted by the side
// bar). One class; one source file per group:
//   page_frame.cpp    construction, frame, theme lookup, side-bar adoption, save_block
//   page_options.cpp  model cards, kinds, per-model workspaces, form readers
//   page_compose.cpp  reference slots and drops, prompt statistics, templates, large editor
//   page_estimate.cpp estimate, balance, conversion line, owner key, manual credit
//   page_account.cpp  account card, today's spending, timers
//   page_submit.cpp   validation, submission and its outcome, picture preparation
//   page_watch.cpp    watching, resumption, the manual scan (on a worker)
//   page_results.cpp  the results area: the results feed (GenFeed, gen_feed.h) and what it asks of the page
//   page_quit.cpp     what the window's quit asks (video_page_face.h), the page's guard of its entry points

#include "common/json.h"
#include "modules/video_gen/page/gen_feed_host.h"
#include "modules/video_gen/page/video_page_face.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QFrame;
class QLabel;
class QMessageBox;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTimer;
class QVBoxLayout;
class QGridLayout;

namespace ovx {

class _SubmitTh;
class _WatchTh;
class _BalanceTh;
class ApiWorker;
class GenFeed;

// The account flows the page calls. The window fills them with the account
// dialogs; empty ones fall back to what the page can do alone (a login check
// without a dialog).
struct GenAccountFaces {
    std::function<bool(QWidget* parent)> ensure_logged_in;
    std::function<void(QWidget* parent)> logout_flow;
    std::function<bool(QWidget* parent)> show_change_password;
    std::function<void(QWidget* parent)> delete_account_flow;
    std::function<void()> refresh_acct_chip;  // the window's account chip
};

// One model's form, kept in memory while the program runs.
struct ModelWorkspace {
    QString prompt;
    long long dur = 8;
    QString ratio = QStringLiteral("9:16");
    QString res = QStringLiteral("768P");
    QString size = QStringLiteral("auto");
    QString quality = QStringLiteral("auto");
    QString aspect_ratio = QStringLiteral("auto");
    QString resolution = QStringLiteral("auto");
    QStringList imgs;
};

// One confirmed submission, from the confirmation to its submit threads.
struct SubmitPlan {
    QString prompt, kind, model, res, ratio;
    long long count = 1;
    long long dur = 8;
    QStringList upload;
    std::optional<Json> img_params;
};

// Hides every widget given that is not null.
void _hide_all(std::initializer_list<QWidget*> widgets);

// Decodes, reduces (longest side 1600 for "image", else 2048) and writes each
// picture again under `dir` ("subi_<stamp>_<i>.png|jpg" / "sub_<stamp>_<i>.jpg");
// a picture that cannot be read or written keeps its own path. Throws when
// `dir` cannot be made.
QStringList shrink_images(const QStringList& paths, const QString& kind, const QString& dir);

// A digest of the stored account token ("" when none is stored): tells a new
// login from the one seen before without keeping the token itself.
QByteArray login_mark();

class VideoGenPage : public QWidget, public GenFeedHost, public VideoPageFace {
    Q_OBJECT
public:
    VideoGenPage(QMap<QString, QString> TH, const QString& app_dir, GenAccountFaces faces = {},
                 QWidget* parent = nullptr);
    ~VideoGenPage() override;

    // Test seam: decides a message box instead of showing it (the button it
    // returns counts as clicked; null: the box was closed).
    static std::function<QAbstractButton*(QMessageBox&)> box_hook;

    // ---- what the window asks (video_page_face.h) ----
    QWidget* widget() override { return this; }
    QString initial_block() const override { return initial_block_; }
    void save_block(const QString& key) override;
    bool attach_model_panel(QWidget* host) override;
    bool attach_account_panel(QWidget* host) override;
    // Ends the watch (the window's close): the pause at once, a download cut short.
    void stop_watch();
    // ---- the window's quit ----
    int pending_submissions() const override;
    bool ready_to_quit(QWidget* parent) override;
    void stop_for_quit() override;
    void farewell_for_termination(int wait_ms) override;
    // How often the quit box looks at the submissions.
    static constexpr int kQuitPollMs = 200;
    void set_account_faces(GenAccountFaces faces) { faces_ = std::move(faces); }

    QString _c(const QString& k, const QString& fb) const override;

    // Every entry point of the page runs through here: what it throws goes to
    // the exception hook as before, and the page is usable again (no flag
    // left "busy", no button left off) with the cause on its status line.
    void _guard(const char* where, const std::function<void()>& fn);
    template <class F>
    auto _slot(const char* where, F fn)
    {
        return [this, where, fn](auto&&...) mutable { _guard(where, fn); };
    }
    void _recover(const QString& why);

    // ---- model selection and form readers ----
    void _on_kind_changed();
    void _select_model(const QString& mid);  // a card click
    ModelWorkspace& _ws_state(const QString& mid);
    void _save_workspace();
    void _load_workspace(const QString& mid);
    void _paint_model_cards();
    void _apply_model_selection() override;
    QString _current_kind() const;
    int _current_count() const;
    std::pair<long long, QString> _est_params() const;
    Json _collect_img_params() const;

    // ---- reference slots ----
    void _add_images_dialog();
    void _add_images(const QStringList& files);
    void _remove_image(int idx);
    void _set_images(const QStringList& paths);
    void _render_slots() override;
    void _slot_menu(int idx, const QPoint& global);
    // The local picture files of a drop, in their order (by extension, any case).
    static QStringList drop_paths(const QMimeData* md);

    // ---- prompt editor ----
    void _on_text_stat();
    void _on_tpl(int idx);
    void _expand_prompt();

    // ---- estimate and balance ----
    void _update_estimate();
    void _on_res_changed();
    void _show_credit_balance(bool network = true);
    void _paint_balance(double v);
    // A balance the service just gave: cached, painted, and on the window's
    // account chip at once, so the chip and the page show one balance.
    void _take_balance(double v);
    void _refresh_chip();
    void _on_server_balance(bool ok, const QVariant& v);
    void _update_conv_badge(std::optional<double> bal = std::nullopt);
    void refresh_balance();
    void refresh_balance_silent();
    void _start_balance(bool also_pricing);
    void _on_balance(const QVariant& v, const QString& err);
    void _ask_key();
    void _manual_credit();

    // ---- account card ----
    // Also called by the account flows (log-out, deletion) through the window.
    void _refresh_auth_ui(bool network = true) override;
    void _refresh_acct_card() override;
    void _on_acct_auth();
    void _change_password();

    // ---- submission ----
    // Every service call of a submission runs on a worker: the login check and
    // the balance (_check_submit), the pictures' preparation, the submissions.
    // `balance`: what the check found (none: unknown, the request may go).
    QString _validate(std::optional<double> balance = std::nullopt);
    void _on_submit() override;
    void _check_submit(bool login);
    void _on_submit_checked(const QVariantMap& m);
    void _submit_checked(std::optional<double> balance);
    void _start_submits(const SubmitPlan& plan);
    // The kind and model a submission sends now; the user-mode charge of it.
    std::pair<QString, QString> _submit_target() const;
    std::optional<double> _user_charge() const;
    // `end` a SubmitEnd (threads.h).
    void _on_submitted(int end, const QString& info);
    QStringList _shrunk_imgs(const QStringList& paths, const QString& kind = QStringLiteral("video"));

    // ---- watching ----
    void _resume_watch_if_needed();
    QString _queue_kind() const override;
    void _start_watch();
    void _watch_now() override;
    void _scan_once();
    void _on_scan_done(const QVariantMap& m);
    void _on_watch_update(const QStringList& changed, const QStringList& downloaded);
    void _on_watch_done();
    // The watch's passes went wrong (empty: no longer): a pass that failed, a
    // ledger that cannot be read or written.
    void _on_watch_trouble(const QString& text);
    // A login (or another account): the repair runs again, so that a refund
    // that fell due while logged out is sent now.
    void _repair_after_login();

    // ---- results ----
    // The feed's refresh: false, one reload 150 ms after the last call of a
    // burst; true, now.
    void refresh_table(bool _force = false);
    GenFeed* feed() const { return feed_; }
    // What the feed asks of the page besides the operations above.
    void set_status(const QString& text) override;
    // At a logout, or while the operator's quit goes on: outcomes go to the
    // status line and the log, never to a box that would hold the end.
    bool nobody_answers_boxes() const override;
    void set_prompt(const QString& text) override;
    void set_sel_model(const QString& model) override;
    void set_count(int n) override;
    void set_dur_index(int i) override;
    void set_ratio_index(int i) override;
    void set_imgs(const QStringList& paths) override;

    // Widgets and state other groups (and tests) read.
    QMap<QString, QString> _TH;
    QString initial_block_;
    QStringList _imgs;
    QPointer<_WatchTh> _watch_th;
    QPointer<_BalanceTh> _bal_th;
    QPointer<ApiWorker> _bal_w;
    QPointer<ApiWorker> _restore_w;  // the start: the repair, then the silent login
    QPointer<ApiWorker> _check_w;    // a submission's login check and balance
    QPointer<ApiWorker> _prep_w;     // a submission's pictures
    QPointer<ApiWorker> _scan_w;     // the manual scan
    QPointer<ApiWorker> _repair_w;   // the repair after a login
    bool _pricing_hint = false;
    QString _sel_model = QStringLiteral("h3");
    std::map<QString, ModelWorkspace> _workspaces;
    std::optional<QString> _iqual_for;
    QString _img_version = QStringLiteral("flare");
    int _multi_pending = 1;
    int _multi_ok = 0;
    QStringList _multi_err;
    QStringList _multi_unknown;    // "提交结果不明…" of this request's submissions
    QStringList _multi_unwritten;  // accepted, records waiting
    std::vector<QPointer<_SubmitTh>> _submit_pool;
    bool _submitting = false;  // a submission's tasks have not all reported
    bool _checking = false;    // a submission waits for its login check
    QString _status_before;    // the status line the check's waiting text replaced
    // The balance the balance label shows (none while it shows none): the
    // pre-submit check falls back to it when the service's answer has none.
    std::optional<double> _shown_balance;
    QByteArray _login_mark;    // a digest of the account token last seen ("" none)
    QString _watch_trouble;    // what the watch's passes last reported as wrong
    // Files of the data folder that cannot be read, said once at the start
    // and kept in view beside the status line (lbl_trouble).
    QString _data_trouble;
    bool _quit_decided = false;  // ready_to_quit said true
    bool _terminating = false;   // the system asked the program to end: nobody answers a box
    bool _quitting = false;      // the operator's quit is under way (its box is up, or it goes on): nor then

    QWidget* _mpanel = nullptr;
    QFrame* acct_panel = nullptr;
    QSplitter* vsplit = nullptr;
    QWidget* qpanel = nullptr;
    QWidget* cpanel = nullptr;
    std::map<QString, QFrame*> _model_cards;
    QComboBox* cb_kind = nullptr;
    QLabel* lbl_model = nullptr;
    QComboBox* cb_model = nullptr;
    QLabel* lbl_dur = nullptr;
    QComboBox* cb_dur = nullptr;
    QLabel* lbl_ratio = nullptr;
    QComboBox* cb_ratio = nullptr;
    QLabel* lbl_res = nullptr;
    QComboBox* cb_res = nullptr;
    QLabel* lbl_cnt_n = nullptr;
    QSpinBox* sp_count = nullptr;
    QLabel* lbl_iratio = nullptr;
    QComboBox* cb_iratio = nullptr;
    QLabel* lbl_ires = nullptr;
    QComboBox* cb_ires = nullptr;
    QLabel* lbl_iqual = nullptr;
    QComboBox* cb_iqual = nullptr;
    QLabel* lbl_ibg = nullptr;
    QComboBox* cb_ibg = nullptr;
    QLabel* lbl_isize = nullptr;
    QComboBox* cb_isize = nullptr;
    std::vector<QWidget*> _img_ctl;
    std::vector<QLabel*> _slot_lbls;
    QLabel* lbl_slot_num = nullptr;
    QComboBox* cb_tpl = nullptr;
    QPlainTextEdit* ed_prompt = nullptr;
    QLabel* lbl_count = nullptr;
    QPushButton* btn_expand = nullptr;
    QLabel* lbl_disc = nullptr;
    QLabel* lbl_est = nullptr;
    QLabel* lbl_bal = nullptr;
    QPushButton* btn_bal = nullptr;
    QLabel* lbl_conv = nullptr;
    QPushButton* btn_credit = nullptr;
    QPushButton* btn_submit = nullptr;
    QPushButton* btn_scan = nullptr;
    QLabel* lbl_status = nullptr;
    QLabel* lbl_trouble = nullptr;  // _data_trouble while the status line shows something else
    QPushButton* btn_logout = nullptr;
    QPushButton* btn_pwd = nullptr;
    QPushButton* btn_del = nullptr;
    QLabel* lbl_today = nullptr;
    QTimer* _debounce = nullptr;
    QTimer* _minute = nullptr;
    QTimer* _auth_t = nullptr;
    QTimer* _bal_t = nullptr;
    QComboBox* cb_kind_filter = nullptr;  // the results list's kind (follows the model)
    GenFeed* feed_ = nullptr;

    // The compose area's minimum height for a layout asking `hint` pixels.
    static int compose_min_height(std::optional<int> hint);

protected:
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void _build_ui();
    void _build_model_column(QVBoxLayout* ml);
    QFrame* _model_card(const QString& mid, const QString& icon, const QString& name, const QString& desc,
                        const QString& price);
    void _build_compose(QVBoxLayout* ll);
    void _build_options(QVBoxLayout* ll);
    void _build_estimate_bar(QVBoxLayout* ll);
    void _build_results(QVBoxLayout* rl);
    void _build_account_card();
    void _start_timers();
    QAbstractButton* _exec_box(QMessageBox& box);
    void _box(const QString& title, const QString& text, bool warning);
    QString _slot_empty_style() const;
    QString _balance_style(const QString& colour) const;
    void _sync_trouble();

    GenAccountFaces faces_;
};

}  // namespace ovx
