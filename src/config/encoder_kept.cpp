/*
 * Stores one encoder choice as JSON beside a SHA-1 digest of the machine's ffmpeg, GPU nodes,
 * drivers and runtime libraries, and hands it back only while a newly made digest is equal.
 * keep_encoder_choice writes the record, kept_encoder_choice validates and compares it, and
 * forget_kept_encoder_choice removes it. All three go through the same stored file and run inside
 * quietly where they touch it. The fingerprint source and the clock can be replaced; both
 * replacements live in one mutex-guarded state.
 */
#include "config/encoder_kept.h"

#include "common/app_files.h"
#include "common/json.h"
#include "common/store_names.h"
#include "common/stores.h"
#include "common/threads.h"
#include "config/encoder_choice.h"
#include "config/encoder_detect.h"
#include "config/tools.h"
#include "platform/outside_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>

namespace ovx {

namespace {

constexpr double kSoftwareOnCardsS = 86400.0;  // libx264 beside GPU device nodes: a day
constexpr qint64 kSmallFileMax = 4096;

struct KeptState {
    std::mutex mu;
    std::function<EncoderFingerprint()> fingerprint;
    std::function<double()> now;
};

KeptState& ks()
{
    static KeptState* s = new KeptState;  // a background detection may outlive static destruction
    return *s;
}

double kept_now()
{
    // The function is copied under the lock and called after it is released, so a replacement
    // clock that itself takes this non-recursive mutex cannot deadlock; fingerprint_now does the
    // same.
    std::function<double()> now;
    {
        std::lock_guard lk(ks().mu);
        now = ks().now;
    }
    return now ? now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

StoredFile& kept_file()
{
    return stored_file(KEPT_ENCODER_FILE(), QStringLiteral("编码器"));
}

// The first bytes of a small system file, trimmed ("" when it cannot be read).
QString small_text(const QString& path)
{
    const platform::OutsideRead r = platform::read_outside_head(path, kSmallFileMax);
    return r.ok() ? QString::fromUtf8(r.bytes).trimmed() : QString();
}

// Device, inode, size and modification time in one text, so a file replaced under the same path
// changes the digest. A file without a stamp gives the fixed word "none", which keeps the digest
// repeatable.
QString stamp_text(const QString& path)
{
    const std::optional<DiskStamp> st = disk_stamp(path);
    if (!st)
        return QStringLiteral("none");
    return QStringLiteral("%1 %2 %3 %4").arg(st->dev).arg(st->ino).arg(st->size).arg(st->mtime_ns);
}

QString ffmpeg_path()
{
    const QString ff = FFMPEG();
    // A name with a slash is a path and is made absolute; a bare name is looked up on the search
    // path. When nothing is found the bare name itself enters the fingerprint.
    if (ff.contains(QLatin1Char('/')))
        return QFileInfo(ff).absoluteFilePath();
    const QString found = QStandardPaths::findExecutable(ff);
    return found.isEmpty() ? ff : found;
}

EncoderFingerprint machine_fingerprint()
{
    EncoderFingerprint fp;
    QStringList& lines = fp.lines;
    const QString ff = ffmpeg_path();
    const QString real = QFileInfo(ff).canonicalFilePath();
    // Both the path as used and its canonical target are recorded, so pointing a symbolic link at
    // another ffmpeg changes the digest even though the path stays the same.
    lines << QStringLiteral("ffmpeg %1 %2 %3").arg(ff, real, stamp_text(ff));

    const QDir dri(QStringLiteral("/dev/dri"));
    // QDir::System is needed for device nodes to be listed at all, and sorting by name gives the
    // same nodes the same digest on every run.
    for (const QString& n : dri.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        lines << QStringLiteral("dev dri/") + n;
        fp.devices = true;
    }
    const QDir dev(QStringLiteral("/dev"));
    for (const QString& n :
         dev.entryList({QStringLiteral("nvidia*")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        lines << QStringLiteral("dev ") + n;
        // Index 6 is the character after "nvidia": "nvidia0" counts as a card, while "nvidiactl"
        // and "nvidia-uvm" enter the digest without setting devices.
        if (n.size() > 6 && n.at(6).isDigit())
            fp.devices = true;
    }
    const QDir drm(QStringLiteral("/sys/class/drm"));
    for (const QString& n : drm.entryList({QStringLiteral("card*")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name)) {
        // Counting names such as "card0-HDMI-A-1" would make the digest depend on a card's
        // outputs.
        if (n.contains(QLatin1Char('-')))
            continue;  // a connector of a card, not a card
        const QString d = drm.filePath(n + QStringLiteral("/device"));
        // Vendor and device ids come from small files; the driver is the last path part of the
        // link's target. A part that cannot be read stays empty and the card's line is still
        // written.
        lines << QStringLiteral("drm %1 %2 %3 %4")
                     .arg(n, small_text(d + QStringLiteral("/vendor")), small_text(d + QStringLiteral("/device")),
                          QFileInfo(QFileInfo(d + QStringLiteral("/driver")).symLinkTarget()).fileName());
    }
    const QString nv = small_text(QStringLiteral("/proc/driver/nvidia/version"));
    if (!nv.isEmpty())
        lines << QStringLiteral("nvidia ") + nv.section(QLatin1Char('\n'), 0, 0);

    // The encoders' runtime libraries where the system keeps libraries.
    QStringList dirs{QStringLiteral("/usr/lib64"), QStringLiteral("/usr/lib"), QStringLiteral("/usr/local/lib")};
    for (const QString& multi : QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-gnu")}, QDir::Dirs))
        dirs.prepend(QStringLiteral("/usr/lib/") + multi);
    QStringList with_dri = dirs;
    for (const QString& d : dirs)
        with_dri << d + QStringLiteral("/dri");
    static const char* const kLibs[] = {"libcuda.so.1",     "libnvidia-encode.so.1", "libmfx.so.1",
                                        "libvpl.so.2",      "libmfx-gen.so.1.2",     "libmfxhw64.so.1",
                                        "iHD_drv_video.so", "libamfrt64.so.1",       "libva.so.2"};
    // Only libraries that exist add a line, so installing, removing or updating one changes the
    // digest. Every folder is tried, and a library present in two folders gives two lines.
    for (const QString& d : with_dri)
        for (const char* lib : kLibs) {
            const QString p = d + QLatin1Char('/') + QLatin1String(lib);
            if (QFileInfo::exists(p))
                lines << QStringLiteral("lib %1 %2").arg(p, stamp_text(p));
        }
    // The order of the lines is part of the digest; reordering the steps above or changing a
    // line's wording makes every kept record stop matching.
    fp.digest = QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1).toHex();
    return fp;
}

EncoderFingerprint fingerprint_now()
{
    std::function<EncoderFingerprint()> fn;
    {
        std::lock_guard lk(ks().mu);
        fn = ks().fingerprint;
    }
    return fn ? fn() : machine_fingerprint();
}

bool hardware_name(const QString& n)
{
    for (const auto& c : detail::VARIANTS())
        if (c.first == n)
            return true;
    return false;
}

bool nvenc_variant(const QStringList& opts)
{
    // The options must equal one whole NVIDIA entry of the table, order included; a subset or a
    // rearranged list is refused.
    for (const auto& c : detail::VARIANTS())
        if (c.first == QLatin1String("h264_nvenc"))
            return std::find(c.second.begin(), c.second.end(), opts) != c.second.end();
    return false;
}

std::optional<QStringList> text_list(const Json& v)
{
    if (!v.is_array())
        return std::nullopt;
    QStringList out;
    for (const Json& e : v) {
        // One element that is not text rejects the whole list, so a damaged record is never used
        // in part.
        if (!e.is_string())
            return std::nullopt;
        out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

struct KeptRecord {
    QByteArray fingerprint;
    double at = 0.0;
    KeptChoice choice;
};

// The record of the file's bytes when it is one in every part.
std::optional<KeptRecord> read_record(const QByteArray& bytes)
{
    const std::optional<Json> v = json_parse(bytes);
    if (!v || !v->is_object())
        return std::nullopt;
    const Json& o = *v;
    const auto fp = o.find("fingerprint");
    const auto enc = o.find("enc");
    const auto at = o.find("detected_at");
    // Types are checked before the get calls below, which throw on a mismatch.
    if (fp == o.end() || !fp->is_string() || enc == o.end() || !enc->is_string() || at == o.end() ||
        !at->is_number())
        return std::nullopt;
    KeptRecord r;
    r.fingerprint = QByteArray::fromStdString(fp->get<std::string>());
    r.at = at->get<double>();
    r.choice.enc = QString::fromStdString(enc->get<std::string>());
    // A missing key becomes null here, which text_list refuses, so both lists are required, though
    // "unavailable" may be empty. The NVIDIA options must be valid even when the kept encoder is
    // another one.
    const std::optional<QStringList> opts = text_list(o.value("nvenc_opts", Json()));
    const std::optional<QStringList> gone = text_list(o.value("unavailable", Json()));
    if (!is_encoder_name(r.choice.enc) || !opts || !nvenc_variant(*opts) || !gone)
        return std::nullopt;
    for (const QString& n : *gone)
        if (!hardware_name(n))
            return std::nullopt;
    r.choice.nvenc_opts = *opts;
    r.choice.unavailable = *gone;
    return r;
}

Json list_json(const QStringList& l)
{
    Json a = Json::array();
    for (const QString& s : l)
        a.push_back(s.toStdString());
    return a;
}

}  // namespace

EncoderFingerprint encoder_fingerprint()
{
    return fingerprint_now();
}

QString KEPT_ENCODER_FILE()
{
    return base_dir() + QLatin1Char('/') + QLatin1String(store_name::ENCODER_CHOICE);
}

std::optional<KeptChoice> kept_encoder_choice()
{
    std::optional<KeptRecord> rec;
    quietly([&] {
        // The callback fills rec and reports whether the bytes were a valid record. With a missing
        // or invalid file rec stays empty and the answer is nothing.
        kept_file().load([&](const QByteArray& bytes) {
            rec = read_record(bytes);
            return rec ? Taken::all : Taken::none;
        });
    });
    if (!rec)
        return std::nullopt;
    // The fingerprint is made only after a valid record was read, since it lists folders and reads
    // system files.
    const EncoderFingerprint fp = fingerprint_now();
    if (rec->fingerprint != fp.digest)
        return std::nullopt;
    // Only a software result on a machine with GPU nodes ages; a hardware result holds as long as
    // the digest matches.
    if (rec->choice.enc == ENC_SOFTWARE && fp.devices) {
        const double age = kept_now() - rec->at;
        // With the limit at 86400 s, an age of 86399 still holds and 86400 does not. A record up
        // to 60 s in the future is accepted, which tolerates a small clock step back; one further
        // ahead is refused.
        if (age < -60.0 || age >= kSoftwareOnCardsS)
            return std::nullopt;
    }
    return rec->choice;
}

void keep_encoder_choice(const KeptChoice& choice)
{
    quietly([&] {
        Json o = Json::object();
        // The digest is taken at the time of keeping. The choice itself is not checked here: one
        // that read_record would refuse is written but not taken by a later read.
        o["fingerprint"] = fingerprint_now().digest.toStdString();
        o["enc"] = choice.enc.toStdString();
        o["nvenc_opts"] = list_json(choice.nvenc_opts);
        o["unavailable"] = list_json(choice.unavailable);
        o["detected_at"] = kept_now();
        StoredFile& f = kept_file();
        // Before its first write in a process the store is loaded, and the bytes found are judged
        // by the same read_record test as in kept_encoder_choice; their content is not used
        // further.
        if (!f.loaded())
            f.load([](const QByteArray& bytes) { return read_record(bytes) ? Taken::all : Taken::none; });
        f.save(json_dump_bytes(o, JsonStyle::pretty(1)));
    });
}

void forget_kept_encoder_choice()
{
    quietly([] {
        StoredFile& f = kept_file();
        if (!f.loaded())
            f.load([](const QByteArray& bytes) { return read_record(bytes) ? Taken::all : Taken::none; });
        f.remove();
    });
}

void _set_encoder_fingerprint_for_tests(std::function<EncoderFingerprint()> fn)
{
    std::lock_guard lk(ks().mu);
    ks().fingerprint = std::move(fn);
}

// The clock must return seconds since the epoch, the scale of detected_at; an empty function
// brings the system clock back.
void _set_kept_clock_for_tests(std::function<double()> now_s)
{
    std::lock_guard lk(ks().mu);
    ks().now = std::move(now_s);
}

}  // namespace ovx
