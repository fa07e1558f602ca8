#include "modules/video_engine/jsonl.h"

#include "common/atomic_file.h"
#include "modules/video_engine/gen_error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::gen_detail {

namespace {

QString errno_text(int e)
{
    return QStringLiteral("[Errno %1] %2").arg(e).arg(QString::fromLocal8Bit(std::strerror(e)));
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string line_text(const Json& rec)
{
    return json_dump(rec, JsonStyle::spaced());
}

bool valid_utf8(const char* s, qsizetype n)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;  // no overlong forms
            else if (c == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += len;
    }
    return true;
}

std::vector<JsonLine> read_jsonl(const QString& path, bool with_canon)
{
    std::vector<JsonLine> out;
    if (!QFile::exists(path))
        return out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw GenError::io(QStringLiteral("%1: %2").arg(f.errorString(), path));
    const QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw GenError::io(QStringLiteral("%1: %2").arg(f.errorString(), path));
    if (!valid_utf8(all.constData(), all.size()))
        throw GenError::io(QStringLiteral("not UTF-8 text: %1").arg(path));
    const char* s = all.constData();
    const qsizetype n = all.size();
    qsizetype pos = 0;
    // A byte-order mark at the start is not part of the first record.
    if (n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0)
        pos = 3;
    while (pos < n) {
        const char* nl = static_cast<const char*>(std::memchr(s + pos, '\n', size_t(n - pos)));
        qsizetype end = nl ? qsizetype(nl - s) : n;
        qsizetype a = pos, b = end;
        pos = end + 1;
        while (a < b && is_blank(s[a]))
            ++a;
        while (b > a && is_blank(s[b - 1]))
            --b;
        if (a == b)
            continue;
        Json v = Json::parse(s + a, s + b, nullptr, false);
        if (v.is_discarded() || !v.is_object())
            continue;
        JsonLine line;
        if (with_canon)
            line.canon = line_text(v);
        line.value = std::move(v);
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<Json> read_jsonl_values(const QString& path)
{
    std::vector<JsonLine> lines = read_jsonl(path, false);
    std::vector<Json> out;
    out.reserve(lines.size());
    for (auto& l : lines)
        out.push_back(std::move(l.value));
    return out;
}

void append_jsonl(const QString& path, const std::string& line)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(errno), path));
    std::string data;
    data.reserve(line.size() + 2);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            data += '\n';
    }
    data += line;
    data += '\n';
    const char* b = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, b, left);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(e), path));
        }
        b += w;
        left -= size_t(w);
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(e), path));
    }
    ::close(fd);
}

void rewrite_jsonl(const QString& path, const std::vector<std::string>& lines)
{
    std::string all;
    size_t total = 0;
    for (const auto& l : lines)
        total += l.size() + 1;
    all.reserve(total);
    for (const auto& l : lines) {
        all += l;
        all += '\n';
    }
    QString err;
    if (!atomic_write(path, QByteArray::fromStdString(all), &err))
        throw GenError::io(QStringLiteral("%1: %2").arg(err, path));
}

QByteArray pretty_text(const Json& v)
{
    return json_dump_bytes(v, JsonStyle::pretty(1));
}

void save_pretty(const QString& path, const Json& v)
{
    QString err;
    if (!atomic_write(path, pretty_text(v), &err))
        throw GenError::io(QStringLiteral("%1: %2").arg(err, path));
}

std::string utf8_text(const QString& s)
{
    QString t;
    const qsizetype n = s.size();
    bool clean = true;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) {
            clean = false;
            break;
        }
    }
    if (clean)
        return s.toStdString();
    t.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
            t += c;
            t += s[++i];
        } else if (c.isSurrogate()) {
            t += QLatin1Char('?');
        } else {
            t += c;
        }
    }
    return t.toStdString();
}

}  // namespace ovx::gen_detail
