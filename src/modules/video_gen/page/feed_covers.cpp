// Covers still missing from the shown cards, made in the background; a
// finished thread asks for a debounced refresh so the cards show them.
#include "modules/video_gen/page/gen_feed.h"

#include "common/threads.h"
#include "modules/video_engine/config.h"

namespace ovx {

void GenFeed::_covers_backfill(const std::vector<Json>& recs)
{
    std::shared_ptr<const GenContext> ctx = gen_context();
    std::vector<feed::CoverJob> work = feed::cover_work(*ctx, recs, out_dir(*ctx));
    feed::CoverTh* th = _cover_pool.take(std::move(ctx), std::move(work));
    if (!th)
        return;
    connect(th, &feed::CoverTh::done, this, guarded_slot("GenFeed.cover_done", [this] { refresh_table(); }));
    th->start();
}

}  // namespace ovx
