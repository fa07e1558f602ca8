#include "modules/video_engine/jsonl.h"

#include "common/atomic_file.h"
#include "modules/video_engine/gen_error.h"

#include <QFile>

#include <cerrno>
#include <optional>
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

namespace {

// The whole file, checked to be UTF-8; none when there is no file.
std::optional<QByteArray> read_checked(const QString& path)
{
    if (!QFile::exists(path))
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw GenError::io(QStringLiteral("%1: %2").arg(f.errorString(), path));
    QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw GenError::io(QStringLiteral("%1: %2").arg(f.errorString(), path));
    if (!valid_utf8(all.constData(), all.size()))
        throw GenError::io(QStringLiteral("not UTF-8 text: %1").arg(path));
    return all;
}

template <class F>
void split_lines(const QByteArray& all, F&& fn)
{
    const char* s = all.constData();
    const qsizetype n = all.size();
    qsizetype pos = 0;
    // A byte-order mark at the start is not part of the first record.
    if (n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0)
        pos = 3;
    while (pos < n) {
        const char* nl = static_cast<const char*>(std::memchr(s + pos, '\n', size_t(n - pos)));
        const qsizetype end = nl ? qsizetype(nl - s) : n;
        qsizetype a = pos, b = end;
        pos = end + 1;
        while (a < b && is_blank(s[a]))
            ++a;
        while (b > a && is_blank(s[b - 1]))
            --b;
        if (a < b)
            fn(s + a, s + b);
    }
}

}  // namespace

std::vector<JsonLine> read_jsonl(const QString& path, bool with_canon)
{
    std::vector<JsonLine> out;
    const std::optional<QByteArray> all = read_checked(path);
    if (!all)
        return out;
    split_lines(*all, [&](const char* a, const char* b) {
        Json v = Json::parse(a, b, nullptr, false);
        if (v.is_discarded() || !v.is_object())
            return;
        JsonLine line;
        if (with_canon)
            line.canon = line_text(v);
        line.value = std::move(v);
        out.push_back(std::move(line));
    });
    return out;
}

void for_each_line(const QString& path, const std::function<void(const char* b, const char* e)>& fn)
{
    const std::optional<QByteArray> all = read_checked(path);
    if (all)
        split_lines(*all, fn);
}

// ---- the scanner ----

namespace {

struct Scanner {
    const char* p;
    const char* e;
    int depth = 0;

    void ws()
    {
        while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    bool lit(const char* word, size_t n)
    {
        if (size_t(e - p) < n || std::memcmp(p, word, n) != 0)
            return false;
        p += n;
        return true;
    }
    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    bool u4(unsigned& v)
    {
        if (e - p < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p[i]);
            if (h < 0)
                return false;
            v = v * 16 + unsigned(h);
        }
        p += 4;
        return true;
    }
    // At the opening quote; leaves p after the closing one.
    bool string(bool* escaped = nullptr)
    {
        ++p;
        while (p < e) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++p;
                continue;
            }
            if (escaped)
                *escaped = true;
            if (++p >= e)
                return false;
            const char k = *p++;
            if (k == 'u') {
                unsigned v = 0;
                if (!u4(v))
                    return false;
                if (v >= 0xDC00 && v <= 0xDFFF)
                    return false;
                if (v >= 0xD800 && v <= 0xDBFF) {
                    unsigned lo = 0;
                    if (!lit("\\u", 2) || !u4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                        return false;
                }
            } else if (!std::strchr("\"\\/bfnrt", k) || k == 0) {
                return false;
            }
        }
        return false;
    }
    bool digits()
    {
        const char* s = p;
        while (p < e && *p >= '0' && *p <= '9')
            ++p;
        return p > s;
    }
    bool number()
    {
        if (*p == '-')
            ++p;
        if (p >= e)
            return false;
        if (*p == '0')
            ++p;
        else if (!digits())
            return false;
        if (p < e && *p == '.') {
            ++p;
            if (!digits())
                return false;
        }
        if (p < e && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < e && (*p == '+' || *p == '-'))
                ++p;
            if (!digits())
                return false;
        }
        return true;
    }
    bool value()
    {
        if (p >= e)
            return false;
        switch (*p) {
        case '{':
            return object(nullptr);
        case '[': {
            if (++depth > 512)
                return false;
            ++p;
            ws();
            if (p < e && *p == ']') {
                ++p;
                --depth;
                return true;
            }
            for (;;) {
                ws();
                if (!value())
                    return false;
                ws();
                if (p >= e)
                    return false;
                if (*p == ',') {
                    ++p;
                    continue;
                }
                if (*p != ']')
                    return false;
                ++p;
                --depth;
                return true;
            }
        }
        case '"':
            return string();
        case 't':
            return lit("true", 4);
        case 'f':
            return lit("false", 5);
        case 'n':
            return lit("null", 4);
        default:
            return (*p == '-' || (*p >= '0' && *p <= '9')) && number();
        }
    }
    bool object(const std::function<void(const MemberSpan&)>* fn)
    {
        if (++depth > 512)
            return false;
        ++p;
        ws();
        if (p < e && *p == '}') {
            ++p;
            --depth;
            return true;
        }
        for (;;) {
            ws();
            if (p >= e || *p != '"')
                return false;
            MemberSpan m;
            const char* k = p;
            if (!string(&m.key_escaped))
                return false;
            m.key = std::string_view(k + 1, size_t(p - k - 2));
            ws();
            if (p >= e || *p != ':')
                return false;
            ++p;
            ws();
            const char* v = p;
            if (!value())
                return false;
            m.value = std::string_view(v, size_t(p - v));
            if (fn)
                (*fn)(m);
            ws();
            if (p >= e)
                return false;
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p != '}')
                return false;
            ++p;
            --depth;
            return true;
        }
    }
};

}  // namespace

bool scan_object(const char* b, const char* e, const std::function<void(const MemberSpan&)>& fn)
{
    Scanner s{b, e};
    s.ws();
    if (s.p >= s.e || *s.p != '{')
        return false;
    if (!s.object(&fn))
        return false;
    s.ws();
    return s.p == s.e;
}

std::string string_value(std::string_view value)
{
    if (value.size() >= 2 && value.find('\\') == std::string_view::npos)
        return std::string(value.substr(1, value.size() - 2));
    const Json v = Json::parse(value.begin(), value.end(), nullptr, false);
    return v.is_string() ? v.get<std::string>() : std::string();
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
