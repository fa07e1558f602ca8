// The card list's calls on a built card editor, over the stand-in editor
// that serves until the card editor class joins the window.
#include "ui/app/card_editors.h"

#include "common/values.h"
#include "ui/app/app.h"
#include "ui/common/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ovx::editors {

namespace {

// The card's record with the few controls the list reads: product, mode
// selector, on/off switch, status line and progress bar.
class StandInEditor : public QFrame {
public:
    explicit StandInEditor(CardPtr data) : data_(std::move(data))
    {
        setObjectName(QStringLiteral("card_editor"));
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(16, 16, 16, 16);
        lay->setSpacing(8);
        const Json& d = *data_;
        product_ = new QLabel(str_or(d, "product"), this);
        product_->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; color: %1;").arg(th("text_main")));
        lay->addWidget(product_);
        cb_mode = new QComboBox(this);
        cb_mode->addItem(QStringLiteral("直出"), QStringLiteral("direct"));
        cb_mode->addItem(QStringLiteral("去重"), QStringLiteral("final"));
        cb_mode->addItem(QStringLiteral("清水"), QStringLiteral("qing"));
        const int i = cb_mode->findData(str_or(d, "dedup_mode", QStringLiteral("direct")));
        cb_mode->setCurrentIndex(i < 0 ? 0 : i);
        lay->addWidget(cb_mode);
        chk_enable = new QCheckBox(QStringLiteral("启用"), this);
        chk_enable->setChecked(bool_or(d, "enabled", true));
        lay->addWidget(chk_enable);
        lbl_status = new QLabel(QStringLiteral("待跑"), this);
        lay->addWidget(lbl_status);
        progress = new QProgressBar(this);
        progress->hide();
        lay->addWidget(progress);
        lay->addStretch(1);
        // Values set before the signals are connected: building writes nothing.
        connect(cb_mode, &QComboBox::currentIndexChanged, this, [this] { on_mode_changed(); });
        connect(chk_enable, &QCheckBox::toggled, this, [this](bool on) { (*data_)["enabled"] = on; });
    }

    void on_mode_changed()
    {
        (*data_)["dedup_mode"] = u8(cb_mode->currentData().toString());
        for (QWidget* p = parentWidget(); p; p = p->parentWidget())
            if (auto* app = qobject_cast<HalvaneApp*>(p)) {
                app->_on_card_mode_changed(this, QString());
                break;
            }
    }

    CardPtr data_;
    QLabel* product_ = nullptr;
    QComboBox* cb_mode = nullptr;
    QCheckBox* chk_enable = nullptr;
    QLabel* lbl_status = nullptr;
    QProgressBar* progress = nullptr;
    std::optional<QString> st_color;
    QPointer<QScrollArea> scroll;
};

StandInEditor* ed(const QWidget* w)
{
    return dynamic_cast<StandInEditor*>(const_cast<QWidget*>(w));
}

}  // namespace

QWidget* make(const CardPtr& data)
{
    return new StandInEditor(data ? data : std::make_shared<Json>(Json::object()));
}

bool is_editor(const QWidget* w)
{
    return ed(w) != nullptr;
}

CardPtr record(const QWidget* w)
{
    auto* e = ed(w);
    return e ? e->data_ : nullptr;
}

CardPtr get_params(QWidget* w)
{
    auto* e = ed(w);
    if (!e)
        return nullptr;
    (*e->data_)["enabled"] = e->chk_enable->isChecked();
    return e->data_;
}

QComboBox* mode_combo(QWidget* w)
{
    auto* e = ed(w);
    return e ? e->cb_mode : nullptr;
}

bool switched_on(QWidget* w)
{
    auto* e = ed(w);
    return e && e->chk_enable->isChecked();
}

QString status_text(QWidget* w)
{
    auto* e = ed(w);
    return e ? e->lbl_status->text() : QString();
}

std::optional<QString> status_color(QWidget* w)
{
    auto* e = ed(w);
    return e ? e->st_color : std::nullopt;
}

void show_status(QWidget* w, const QString& text, const std::optional<QString>& color)
{
    if (auto* e = ed(w)) {
        e->lbl_status->setText(text);
        e->st_color = color;
    }
}

void set_locked(QWidget* w, bool locked)
{
    if (auto* e = ed(w))
        e->cb_mode->setEnabled(!locked);
}

void set_progress(QWidget* w, long long done, long long total)
{
    if (auto* e = ed(w)) {
        e->progress->setRange(0, int(std::max<long long>(total, 1)));
        e->progress->setValue(int(done));
        e->progress->show();
    }
}

QScrollArea* scroll(QWidget* w)
{
    auto* e = ed(w);
    return e ? e->scroll.data() : nullptr;
}

void set_scroll(QWidget* w, QScrollArea* sc)
{
    if (auto* e = ed(w))
        e->scroll = sc;
}

void bind_scroll_fit(QWidget* /*w*/) {}
void set_param_scope(QWidget* /*w*/, bool /*full*/) {}
void load_mode_params(QWidget* /*w*/) {}
void check_src_alive_quiet(QWidget* /*w*/) {}
void refresh_out(QWidget* /*w*/) {}
void refresh_out_count(QWidget* /*w*/) {}
void start_param_scan(QWidget* /*w*/) {}

bool worker_running(QWidget* /*w*/)
{
    return false;
}

}  // namespace ovx::editors
