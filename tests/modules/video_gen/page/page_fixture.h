#pragma once
// A generation page on a temporary data folder, its client and account
// pointed at a stand-in service; message boxes answered through the page's
// box hook.

#include "modules/account/api_worker.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "modules/video_gen/page/gen_feed.h"
#include "modules/video_gen/page/video_gen_page.h"
#include "modules/video_gen/threads.h"

#include "../../video_engine/gen_fixture.h"
#include "../pump.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>

#include <gmock/gmock.h>

#include <memory>

namespace ovx::test {

struct PageTest : testing::Test {
    std::unique_ptr<GenService> g = std::make_unique<GenService>();
    std::unique_ptr<VideoGenPage> page;
    // The boxes the page showed: (title, text, details).
    struct Box {
        QString title, text, details;
        QStringList buttons;
        QString default_button;
    };
    std::vector<Box> boxes;
    QString answer = QStringLiteral(u"提交");  // the button the hook clicks

    void SetUp() override
    {
        set_gen_context(g->ctx);
        configure_service(ServiceConfig{g->fake.origin(), g->fake.ca_file()});
        set_cached_balance(std::nullopt);
        VideoGenPage::box_hook = [this](QMessageBox& b) -> QAbstractButton* {
            Box rec{b.windowTitle(), b.text(), b.detailedText(), {}, {}};
            QAbstractButton* pick = nullptr;
            for (QAbstractButton* x : b.buttons()) {
                rec.buttons << x->text();
                if (x->text() == answer || (b.buttons().size() == 1))
                    pick = x;
            }
            if (b.defaultButton())
                rec.default_button = b.defaultButton()->text();
            boxes.push_back(rec);
            return pick;
        };
    }
    void TearDown() override
    {
        close_page();
        VideoGenPage::box_hook = nullptr;
        set_gen_context(GenContext::system());
    }
    // Ends the page as the test's end does: its workers and threads waited for.
    void close_page()
    {
        if (page) {
            page->stop_watch();
            for (QPointer<ApiWorker> w :
                 {page->_restore_w, page->_bal_w, page->_check_w, page->_prep_w, page->_scan_w, page->_repair_w})
                if (w)
                    w->wait();
            for (const QPointer<_SubmitTh>& t : page->_submit_pool)
                if (t)
                    t->wait();
            if (page->_watch_th)
                page->_watch_th->wait();
            page.reset();
        }
    }
    QString app_dir() const { return g->tmp.file(QStringLiteral("app")); }
    VideoGenPage& make(QMap<QString, QString> th = {})
    {
        page = std::make_unique<VideoGenPage>(std::move(th), app_dir());
        return *page;
    }
    Json config() const { return json_parse(read_all(g->ctx.paths.config)).value_or(Json::object()); }
};

}  // namespace ovx::test
