#pragma once
// Stand-ins for the two module pages the window hosts: widgets that offer the
// pages' faces and do nothing; a test overrides what it watches and hands one
// to HalvaneApp::seams.

#include "modules/asset_normalize/page/norm_page_face.h"
#include "modules/video_gen/page/video_page_face.h"

#include <QWidget>

namespace ovx::test {

class QuietVideoPage : public QWidget, public VideoPageFace {
public:
    using QWidget::QWidget;
    QWidget* widget() override { return this; }
    QString initial_block() const override { return {}; }
    void save_block(const QString&) override {}
    bool attach_model_panel(QWidget*) override { return false; }
    bool attach_account_panel(QWidget*) override { return false; }
    void _refresh_auth_ui(bool) override {}
    int pending_submissions() const override { return 0; }
    bool ready_to_quit(QWidget*) override { return true; }
    void stop_for_quit() override {}
    void farewell_for_termination(int) override {}
};

class QuietNormPage : public QWidget, public asset_normalize::NormPageFace {
public:
    using QWidget::QWidget;
    QWidget* widget() override { return this; }
    bool available() const override { return true; }
    bool _add_path(const QString&, const QString&, const QString&) override { return false; }
    void set_quality_size(int, int) override {}
    int drop_paths(const QStringList&) override { return 0; }
    void _rescan_all() override {}
    std::vector<asset_normalize::NormRowFacts> diag_rows() const override { return {}; }
};

}  // namespace ovx::test
