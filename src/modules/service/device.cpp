#include "modules/service/device.h"

#include "common/json.h"
#include "common/store_names.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/paths.h"
#include "version/version.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>

#include <cstdio>
#include <sys/random.h>

namespace ovx {

namespace {

QString first_code_points(const QString& s, int n)
{
    const QList<uint> cps = s.toUcs4();
    if (cps.size() <= n)
        return s;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), n);
}

// The id a damaged file still shows: the text of its first "id" member, when
// it is plain printable ASCII (every id this program makes is).
QString salvaged_id(const QByteArray& bytes)
{
    static const QRegularExpression re(QStringLiteral(R"re("id"\s*:\s*"([!#-\[\]-~]{1,64})")re"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(bytes));
    return m.hasMatch() ? m.captured(1) : QString();
}

// What device.json gave, by the store rule: the id of a readable file; for a
// damaged one (kept aside and reported) the id it still shows, if any.
struct StoredId {
    QString id;
    StoredLoad load;
};

StoredId stored_id(StoredFile& f)
{
    StoredId out;
    out.load = f.load([&](const QByteArray& bytes) {
        const std::optional<Json> v = json_parse(bytes);
        const Json& id = v && v->is_object() ? member(*v, "id") : Json();
        // Only a non-empty text serves as an id; without one the file is
        // made anew, what it held kept aside.
        if (id.is_string() && !id.get_ref<const std::string&>().empty()) {
            out.id = qs(id.get<std::string>());
            return Taken::all;
        }
        out.id = salvaged_id(bytes);
        return Taken::none;
    });
    if (!out.load.damaged() && out.load.kind != StoredLoad::Kind::ok)
        out.id.clear();
    return out;
}

}  // namespace

QString new_device_id()
{
    unsigned char b[4] = {0, 0, 0, 0};
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no random bytes");
        }
        got += size_t(n);
    }
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return QString::fromLatin1(buf);
}

QString _ascii_hdr(const QString& s)
{
    if (s.isEmpty())
        return {};
    bool ascii = true;
    for (QChar c : s)
        ascii = ascii && c.unicode() < 128;
    if (ascii)
        return s;
    // A lone surrogate has no UTF-8 form: it goes as "?".
    QString clean;
    clean.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            clean += c;
            clean += s[++i];
        } else if (c.isSurrogate()) {
            clean += QLatin1Char('?');
        } else {
            clean += c;
        }
    }
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char ch : clean.toUtf8()) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '.' ||
            b == '-' || b == '~') {
            out += QLatin1Char(char(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
    }
    return out;
}

DeviceStore::DeviceStore(std::function<QString()> data_dir, std::function<QString()> host_name)
    : data_dir_(std::move(data_dir)), host_name_(std::move(host_name))
{
}

DeviceIdentity DeviceStore::device()
{
    if (filled_.load(std::memory_order_acquire))
        return cache_;
    std::lock_guard lk(mu_);
    if (!filled_.load(std::memory_order_relaxed)) {
        cache_ = fill();
        filled_.store(true, std::memory_order_release);
    }
    return cache_;
}

DeviceIdentity DeviceStore::fill()
{
    QString id;
    QString name;
    quietly([&] { name = host_name_ ? host_name_().trimmed() : QString(); });
    // A failure of the file handling ends it; the id found so far (maybe none) serves.
    quietly([&] {
        const QString dir = data_dir_ ? data_dir_() : QString();
        if (dir.isEmpty())
            return;
        const QString path = QDir(dir).filePath(QLatin1String(store_name::GEN_DEVICE));
        StoredFile& f = stored_file(path, QStringLiteral("account_device"));
        const StoredId got = stored_id(f);
        id = got.id;
        if (got.load.kind == StoredLoad::Kind::ok)
            return;
        // A file that cannot be read is never replaced: a new id serves this
        // run only. The service knows the device by its id, so a damaged
        // file's id is kept where it can still be read.
        if (got.load.unreadable())
            id.clear();
        if (id.isEmpty())
            id = new_device_id();
        if (got.load.unreadable())
            return;
        const Json rec{{"id", u8(id)}, {"name", u8(name)}};
        // A failed or refused write leaves the id to this run only.
        (void)f.save(json_dump_bytes(rec, JsonStyle{-1, ", ", ": ", true}));
    });
    return DeviceIdentity{first_code_points(id, 32), first_code_points(_ascii_hdr(name), 40)};
}

DeviceIdentity device()
{
    static DeviceStore store(video_data_dir, [] { return QHostInfo::localHostName(); });
    return store.device();
}

QString _client_version()
{
    static const QString v = [] {
        try {
            return APP_VERSION.trimmed();
        } catch (...) {
            return QString();
        }
    }();
    return v;
}

}  // namespace ovx
