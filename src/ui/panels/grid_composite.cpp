// Stickers on frames, with the painter: which file stands for an overlay
// source, its picture (a moving overlay by its first frame, made by ffmpeg in
// the background, see grid_frames.cpp), its flat background keyed out by the
// corner colour, cropped to the frame and drawn with the source's lower
// opacity. An approximation of the outputs: one file per source and cell, one
// keying rule for every source.
#include "ui/panels/result_grid_panel.h"

#include "common/formatting.h"
#include "common/values.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace ovx {

namespace {

const char* const MEDIA_EXTS[] = {".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif", ".webm", ".mov", ".mp4"};
const char* const MOVING_EXTS[] = {".gif", ".webm", ".mov", ".mp4"};

bool ends_with_any(const QString& name, const char* const* exts, std::size_t n)
{
    const QString low = name.toLower();
    for (std::size_t i = 0; i < n; ++i)
        if (low.endsWith(QLatin1String(exts[i])))
            return true;
    return false;
}

bool is_moving(const QString& name)
{
    return ends_with_any(name, MOVING_EXTS, std::size(MOVING_EXTS));
}

QString text_of(const Json& v)
{
    if (v.is_string())
        return qs(v.get<std::string>());
    return v.is_null() ? QString() : str_of(v);
}

// Code-point order (a capital B before a small a).
bool code_point_less(const QString& a, const QString& b)
{
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

double opacity_of(const Json& entry)
{
    const Json& a = member(entry, "alpha_min");
    if (a.is_null())
        return 0.8;
    const std::optional<double> v = float_of(a);
    if (!v || !std::isfinite(*v))
        return 0.8;
    return std::max(0.05, std::min(1.0, *v));
}

// The centre tw x th of a picture that covers that size.
QPixmap centre_crop(const QPixmap& pm, int tw, int th)
{
    if (pm.width() <= tw && pm.height() <= th)
        return pm;
    const int x = (pm.width() - tw) / 2;
    const int y = (pm.height() - th) / 2;
    return pm.copy(x, y, tw, th);
}

}  // namespace

bool is_preview_media(const QString& name)
{
    return ends_with_any(name, MEDIA_EXTS, std::size(MEDIA_EXTS));
}

std::optional<QString> ResultGridPanel::_first_asset(const QString& d)
{
    if (d.isEmpty())
        return std::nullopt;
    const QFileInfo fi(d);
    if (fi.isFile())
        return is_preview_media(fi.fileName()) ? std::optional<QString>(d) : std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(d).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;

    auto found = std::find_if(_fa_cache.begin(), _fa_cache.end(), [&](const auto& e) { return e.first == d; });
    if (found != _fa_cache.end() && found->second.mtime == mtime)
        return found->second.path;

    const QDir dir(d);
    if (!dir.isReadable())
        return std::nullopt;
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
    std::sort(names.begin(), names.end(), code_point_less);
    std::optional<QString> pick;
    for (const QString& n : std::as_const(names))
        if (is_preview_media(n)) {
            pick = path_join(d, n);
            break;
        }

    const FaEntry entry{mtime, pick};
    if (found != _fa_cache.end())
        found->second = entry;  // keeps its place in the order
    else
        _fa_cache.emplace_back(d, entry);
    if (pick && _fa_cache.size() > 64)
        _fa_cache.erase(_fa_cache.begin());
    return pick;
}

QPixmap ResultGridPanel::_chromakey_approx(const QPixmap& pm)
{
    QImage img = pm.toImage();
    if (img.isNull() || img.hasAlphaChannel())
        return pm;
    img = img.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width();
    const int h = img.height();
    if (w < 6 || h < 6)
        return pm;
    const QRgb s[4] = {img.pixel(2, 2), img.pixel(w - 3, 2), img.pixel(2, h - 3), img.pixel(w - 3, h - 3)};
    const int kr = (qRed(s[0]) + qRed(s[1]) + qRed(s[2]) + qRed(s[3])) / 4;
    const int kg = (qGreen(s[0]) + qGreen(s[1]) + qGreen(s[2]) + qGreen(s[3])) / 4;
    const int kb = (qBlue(s[0]) + qBlue(s[1]) + qBlue(s[2]) + qBlue(s[3])) / 4;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x];
            const int dr = qRed(c) - kr;
            const int dg = qGreen(c) - kg;
            const int db = qBlue(c) - kb;
            if (dr * dr + dg * dg + db * db <= 2304)
                line[x] = c & 0x00ffffffu;  // alpha 0, colour kept
        }
    }
    return QPixmap::fromImage(img);
}

QString ResultGridPanel::_entry_file(const Json& entry)
{
    const QString picked = text_of(member(entry, "picked"));
    if (!picked.isEmpty())
        return picked;
    return _first_asset(text_of(member(entry, "dir"))).value_or(QString());
}

QPixmap& ResultGridPanel::_composite_on(QPixmap& pm, const Json& ovs, int tw, int th, bool* complete)
{
    if (!ovs.is_array() || ovs.empty())
        return pm;
    QPainter painter(&pm);
    for (const Json& e : ovs) {
        const QString file = _entry_file(e);
        if (file.isEmpty())
            continue;
        QPixmap pic;
        if (is_moving(file)) {
            // ffmpeg may take its whole 15 s on a busy machine: a first frame
            // not made yet is made by a worker, and its arrival composes again.
            const std::optional<QPixmap> frame = _thumb_cached_only(file);
            if (!frame) {
                _want_frame(file);
                if (complete)
                    *complete = false;
                continue;
            }
            pic = *frame;
        } else {
            // A pipe or device picked as a sticker is never opened.
            QFile f(file);
            if (platform::open_outside(f))
                pic.loadFromData(f.readAll());
        }
        if (pic.isNull() || pic.width() == 0 || pic.height() == 0)
            continue;

        // An entry that is never keyed (the card's ad-review picture) is drawn
        // as the encode draws it: stretched over the whole frame, as it is.
        const bool as_is = text_of(member(e, "key_mode")) == QLatin1String("none");
        struct stat st {};
        const bool known = ::stat(QFile::encodeName(file).constData(), &st) == 0;
        const long long mtime_ns = known ? (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : -1;
        const auto key = std::make_tuple(file, mtime_ns, known ? (long long)st.st_size : -1LL, tw, th, as_is);
        auto it = _ck_cache.find(key);
        if (it == _ck_cache.end()) {
            const QPixmap keyed =
                as_is ? pic.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      : _chromakey_approx(pic.scaled(tw, th, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
            if (_ck_cache.size() > 256)
                _ck_cache.clear();
            it = _ck_cache.emplace(key, keyed).first;
        }
        const QPixmap drawn = centre_crop(it->second, tw, th);
        painter.setOpacity(opacity_of(e));
        painter.drawPixmap(0, 0, drawn);
    }
    painter.end();
    return pm;
}

std::optional<QPixmap> ResultGridPanel::_quick_composite(const QString& clip, const Json& ovs, int tw, int th)
{
    // The clip's own frame is never made here: the page's thumbnail worker (or
    // the first-frame worker a shuffle or a zoom asks) brings a missing one.
    const std::optional<QPixmap> thumb = _thumb_cached_only(clip);
    if (!thumb || thumb->isNull())
        return std::nullopt;
    QPixmap pm = centre_crop(thumb->scaled(tw, th, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation), tw, th);
    bool complete = true;
    _composite_on(pm, ovs, tw, th, &complete);
    if (!complete)
        return std::nullopt;  // shown once the sticker's frame is here
    return pm;
}

}  // namespace ovx
