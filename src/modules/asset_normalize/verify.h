#pragma once
// The self-check of a re-encoded product before it may replace its source or
// be published: it exists, reads, has a duration and more than one frame (one
// frame is a picture: "不是视频（…）"), lies in the bit
// rate window, has the expected frame size, keeps the source's duration (and
// frame count when the rate was kept) and meets the standard. The first check
// that fails decides; its Chinese text goes to the operator.

#include "engine/normalize/standard.h"

#include <QHash>
#include <QString>

#include <functional>

#include <mutex>
#include <optional>
#include <utility>

namespace ovx::asset_normalize {

using normalize::ClipInfo;

// Product path -> avcC fingerprint of products that passed the probe step of
// the self-check. The re-encoder moves an entry to the published path; the
// batch run empties it when it starts and takes entries out. Each operation is
// atomic.
class ProductFingerprints {
public:
    void put(const QString& path, const QString& fp);
    // The entry, removed; "" when there is none.
    QString take(const QString& path);
    QString get(const QString& path) const;
    void clear();
    qsizetype size() const;

private:
    mutable std::mutex mu_;
    QHash<QString, QString> map_;
};
inline ProductFingerprints _PROD_AVCC;

// How the product is probed: probe() without the card cache; tests hand in
// records of their own.
using ProductProbe = std::function<std::optional<ClipInfo>(const QString& path)>;

// (true, "ok") or (false, the text of the first failed check). `min_br` and
// `max_br` (bit/s) empty or 0 mean no bound; `ref_avcc` is accepted and not
// read. Throws (ValueError) when the target has a w without an h.
std::pair<bool, QString> _verify(const ClipInfo& src_info, const QString& out_path, const Json& target = nullptr,
                                 const Json& min_br = nullptr, const Json& ref_avcc = nullptr,
                                 const Json& max_br = nullptr, const ProductProbe& probe_fn = {});

// Whether the source's bit rate is dense enough (0.01 bit per pixel and
// frame or more, or not known) for its stated duration and frame count to
// be held against the product.
bool source_trusted(const ClipInfo& src_info);
// Whether the self-check compares the product's duration with the source's:
// a trusted source with a stated duration. Any other product replaces its
// source only once its length matches what the source decodes to.
bool source_length_checked(const ClipInfo& src_info);
// The text when a product of `product_s` seconds does not match a source that
// decodes to `source_s` (the self-check's tolerance at `fps`; a source length
// of 0 or less never matches); none when it matches.
std::optional<QString> length_mismatch(double source_s, double product_s, double fps);

// The class name of the exception being handled, without its namespaces
// ("ValueError"); call only inside a catch block.
QString current_exception_type_name();

}  // namespace ovx::asset_normalize
