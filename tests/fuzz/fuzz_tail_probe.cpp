// libFuzzer target: arbitrary bytes as a whole FLV, Matroska or MPEG-TS file image
// for the tail reader. It must never crash, hang, read out of bounds or past
// its budget, and whatever ends it tells must be times a clip can have.
#include "engine/mp4_probe/box_reader.h"
#include "engine/tail_probe/tail_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ovx;
    mp4::MemorySource src(mp4::Bytes(data, size));
    tail::TailOptions opt;
    opt.budget = 1 << 20;
    // With a picture's length given and without: the steps between frames.
    opt.frame_s = size % 2 ? 0.04 : 0.0;
    const auto e = tail::read_tail_ends(src, opt);
    if (!e)
        return 0;
    check(e->container != tail::Container::none &&
          e->container == tail::sniff(QByteArray(reinterpret_cast<const char*>(data), qsizetype(std::min<std::size_t>(size, 576)))));
    check(e->bytes_read <= opt.budget);
    // A FLV tag's clock runs to 2^32 ms, a Matroska block's to its scale
    // times 2^64: finite either way.
    for (const auto& end : {e->video, e->audio, e->others})
        check(!end || std::isfinite(*end));
    check(!e->stated || (std::isfinite(*e->stated) && *e->stated > 0));
    return 0;
}
