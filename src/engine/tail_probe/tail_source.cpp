/*
 * Turns byte positions into cached file blocks and packet times into a track's end. get(), exact()
 * and be() reach the file only through block(), which finds a block in the cache or charges it to
 * the budget and reads it. TrackEnds works apart from the file: add() collects times in any order,
 * and end() weighs them once at the end.
 */
#include "engine/tail_probe/tail_source.h"

#include <algorithm>
#include <cmath>

namespace ovx::tail {

namespace {

// Blocks kept at once: walks step back and forth over a few neighbouring
// tags or elements, and the backward scans read a window of blocks.
constexpr std::size_t kCacheBlocks = 64;

}  // namespace

TailSource::TailSource(ByteSource& src, std::uint64_t budget) : src_(src), size_(src.size()), budget_(budget) {}

// The reference returned points into the cache and holds only until the next call, which may move
// or replace the block. `index` must lie inside the file, or size_ - pos would wrap.
const std::vector<std::uint8_t>& TailSource::block(std::uint64_t index)
{
    ++tick_;
    if (last_ < cache_.size() && cache_[last_].index == index) {
        cache_[last_].used = tick_;
        return cache_[last_].bytes;
    }
    for (std::size_t i = 0; i < cache_.size(); ++i)
        if (cache_[i].index == index) {
            cache_[i].used = tick_;
            last_ = i;
            return cache_[i].bytes;
        }
    const std::uint64_t pos = index * kBlock;
    const std::uint64_t want = std::min<std::uint64_t>(kBlock, size_ - pos);
    // Checked before anything is counted, so a refused read leaves read_ and the cache as they
    // were. A block read again after eviction is charged again.
    if (read_ + want > budget_)
        throw OverBudget();
    read_ += want;
    Cached fresh;
    fresh.index = index;
    fresh.used = tick_;
    fresh.bytes.resize(want);
    const std::uint64_t got = src_.read_at(pos, reinterpret_cast<char*>(fresh.bytes.data()), want);
    // A short read keeps its true length, which get() and be() check before they index.
    fresh.bytes.resize(got);
    if (cache_.size() < kCacheBlocks) {
        cache_.push_back(std::move(fresh));
        last_ = cache_.size() - 1;
        return cache_.back().bytes;
    }
    // The cache is full: the block with the lowest tick, unused for longest, gives way.
    auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                   [](const Cached& a, const Cached& b) { return a.used < b.used; });
    *oldest = std::move(fresh);
    last_ = std::size_t(oldest - cache_.begin());
    return oldest->bytes;
}

std::vector<std::uint8_t> TailSource::get(std::uint64_t pos, std::uint64_t n)
{
    std::vector<std::uint8_t> out;
    if (pos >= size_)
        return out;
    n = std::min(n, size_ - pos);
    out.reserve(n);
    while (n > 0) {
        const std::vector<std::uint8_t>& b = block(pos / kBlock);
        const std::uint64_t in = pos % kBlock;
        if (in >= b.size())
            break;  // the file was shorter than it said
        // At pos 4090 with n = 10, this takes 6 bytes from block 0, then 4 from block 1.
        const std::uint64_t k = std::min<std::uint64_t>(n, b.size() - in);
        out.insert(out.end(), b.begin() + std::ptrdiff_t(in), b.begin() + std::ptrdiff_t(in + k));
        pos += k;
        n -= k;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> TailSource::exact(std::uint64_t pos, std::uint64_t n)
{
    std::vector<std::uint8_t> b = get(pos, n);
    if (b.size() != n)
        return std::nullopt;
    return b;
}

std::optional<std::uint64_t> TailSource::be(std::uint64_t pos, unsigned width)
{
    // Subtracting rather than adding keeps a huge `pos` from wrapping past the check.
    if (pos >= size_ || width > size_ - pos)
        return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned k = 0; k < width; ++k) {
        const std::vector<std::uint8_t>& b = block((pos + k) / kBlock);
        const std::uint64_t in = (pos + k) % kBlock;
        if (in >= b.size())
            return std::nullopt;
        v = (v << 8) | b[in];
    }
    return v;
}

std::uint64_t be_at(Bytes b, std::uint64_t o, unsigned width)
{
    // Missing bytes add no zeros: 01 02 read with width 4 gives 0x0102.
    std::uint64_t v = 0;
    for (std::uint64_t k = 0; k < width && o + k < b.size(); ++k)
        v = (v << 8) | b[o + k];
    return v;
}

void TrackEnds::add(double pts, std::optional<double> dur)
{
    if (!std::isfinite(pts))
        return;
    ++count_;
    all_.push_back(pts);
    // A negative or non-finite length counts as unstated, so end() supplies one.
    if (dur && std::isfinite(*dur) && *dur >= 0) {
        const double e = pts + *dur;
        stated_end_ = std::max(stated_end_.value_or(e), e);
    } else {
        unstated_.push_back(pts);
    }
}

std::optional<double> TrackEnds::end(double fallback) const
{
    if (count_ == 0)
        return std::nullopt;
    std::optional<double> e = stated_end_;
    if (!unstated_.empty()) {
        double step = fallback > 0 && std::isfinite(fallback) ? fallback : 0.0;
        if (step == 0.0 && all_.size() > 1) {
            std::vector<double> t = all_;
            std::sort(t.begin(), t.end());
            std::vector<double> steps;
            for (std::size_t i = 1; i < t.size(); ++i)
                if (t[i] - t[i - 1] > 1e-9)
                    steps.push_back(t[i] - t[i - 1]);
            if (!steps.empty()) {
                // The median step, so one gap does not stretch the last frame: times 0, 0.04,
                // 0.08, 0.20 give steps 0.04, 0.04, 0.12, hence 0.04 and an end at 0.24.
                std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
                step = steps[steps.size() / 2];
            }
        }
        const double last = *std::max_element(unstated_.begin(), unstated_.end()) + step;
        e = std::max(e.value_or(last), last);
    }
    return e;
}

}  // namespace ovx::tail
