#pragma once
// The pages of the window's right-hand stack, each found by what it is
// (ShellPage), never by where it stands in the stack: the card work page, and
// the generation and normalisation pages through their faces. A module page
// that failed to load, or is not built yet, is its face's stand-in, which
// shows the failure label and does nothing that is asked of it; so the window
// asks either page without a guard.

#include "modules/asset_normalize/page/norm_page_face.h"
#include "modules/video_gen/page/video_page_face.h"
#include "ui/app/layout_decisions.h"

#include <memory>

class QWidget;

namespace ovx {

class HostedPages {
public:
    HostedPages() = default;
    HostedPages(const HostedPages&) = delete;
    HostedPages& operator=(const HostedPages&) = delete;

    // The pages as built: a module page's face, or none and the label shown
    // in its place.
    void set_cards(QWidget* page) { cards_ = page; }
    void set_video(VideoPageFace* page, QWidget* failure)
    {
        video_standin_ = std::make_unique<NullVideoPage>(failure);
        video_ = page ? page : video_standin_.get();
    }
    void set_norm(asset_normalize::NormPageFace* page, QWidget* failure)
    {
        norm_standin_ = std::make_unique<asset_normalize::NullNormPage>(failure);
        norm_ = page ? page : norm_standin_.get();
    }

    VideoPageFace& video() const { return *video_; }
    asset_normalize::NormPageFace& norm() const { return *norm_; }

    // The widget that shows a page (none before it is built).
    QWidget* widget(ShellPage page) const
    {
        switch (page) {
        case ShellPage::cards:
            return cards_;
        case ShellPage::video:
            return video_->widget();
        case ShellPage::norm:
            return norm_->widget();
        }
        return nullptr;
    }

private:
    QWidget* cards_ = nullptr;
    std::unique_ptr<VideoPageFace> video_standin_ = std::make_unique<NullVideoPage>();
    std::unique_ptr<asset_normalize::NormPageFace> norm_standin_ = std::make_unique<asset_normalize::NullNormPage>();
    VideoPageFace* video_ = video_standin_.get();
    asset_normalize::NormPageFace* norm_ = norm_standin_.get();
};

}  // namespace ovx
