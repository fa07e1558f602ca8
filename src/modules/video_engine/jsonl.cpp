/*
 * Checks, reads, appends to and rewrites JSON Lines files and small JSON object files. Reading
 * takes two steps: record_line judges each line's raw bytes through Scanner without building a
 * value, then read_jsonl parses the accepted lines, or scan_jsonl hands their members to a
 * callback as spans into the file's bytes. Rewriting and saving go through the StoredFile of the
 * path, which must have been loaded first, so both load it when needed. Appending writes to the
 * file itself and turns to the reader only when the last line was cut.
 */
#include "modules/video_engine/jsonl.h"

#include "common/atomic_file.h"
#include "common/json_scan.h"
#include "common/stores.h"
#include "common/threads.h"
#include "modules/video_engine/gen_error.h"
#include "platform/errors.h"
#include "platform/outside_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::gen_detail {

namespace {

using platform::errno_text;

// Used only to trim the ends of a line, where '\r' lets a file with CRLF line ends read normally.
// Blanks inside the JSON are judged by the cursor's ws().
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

// Both written records and JsonLine::canon take their form from here, so a change of style also
// changes how a record is matched with an earlier reading of it.
std::string line_text(const Json& rec)
{
    return json_dump(rec, JsonStyle::spaced());
}

// An empty text is valid. For eight ASCII letters followed by "中", the inner loop skips the
// letters in one step, then utf8_seq_len gives 3 and i ends at 11.
bool valid_utf8(const char* s, qsizetype n)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    qsizetype i = 0;
    while (i < n) {
        // Whole files pass here: plain ASCII eight bytes at a time.
        while (n - i >= 8) {
            // Copied rather than read through a cast pointer, since p + i may not be aligned for a
            // 64-bit load.
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // The mask holds the top bit of each of the eight bytes, which is set in every
            // non-ASCII byte. One hit sends the block to the byte-wise code below, and the outer
            // loop tries whole blocks again after the next character.
            if (w & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        // The block loop may have stopped exactly at the end, where p[i] would lie outside the
        // text.
        if (i >= n)
            break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int len = utf8_seq_len(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// ---- the scanner ----

namespace {

// A recursive descent over one line that stores no values. Each method returns false at the first
// fault and leaves p and depth where they were, so a Scanner that failed cannot be used further.
struct Scanner : JsonCursor {
    int depth = 0;

    // At the opening quote; leaves p after the closing one. The whole line
    // is known to be UTF-8 already.
    bool string(bool* escaped = nullptr)
    {
        JsonStringCheck sink;
        const bool ok = JsonCursor::string<false>(sink);
        // The flag is only raised here, never cleared, so the caller must start it at false, as
        // MemberSpan does.
        if (escaped && sink.escaped)
            *escaped = true;
        return ok;
    }
    bool number()
    {
        const char* start = p;
        // Without an exponent, a number of at most 300 characters stays below 1e300, under a
        // double's limit of about 1.8e308. Only the other numbers pay for the conversion below.
        bool exp = false;
        if (!JsonCursor::number(&exp))
            return false;
        // A number beyond a double's range would come back as another value.
        if (exp || p - start > 300) {
            // strtod needs a terminating NUL, which the span inside the line does not have.
            const std::string text(start, size_t(p - start));
            errno = 0;
            const double v = std::strtod(text.c_str(), nullptr);
            // ERANGE alone is not enough: 1e400 becomes infinity and is refused, while 1e-400 also
            // sets ERANGE but ends near zero and is accepted.
            if (errno == ERANGE && std::isinf(v))
                return false;
        }
        return true;
    }
    // Expects p on the value's first byte, so callers skip blanks first. That byte alone picks the
    // branch.
    bool value()
    {
        if (p >= end)
            return false;
        switch (*p) {
        case '{':
            // Nested objects get no list, so their members never mix with those of the record
            // itself.
            return object(nullptr);
        case '[': {
            // Arrays and objects share this count: level 512 passes and 513 fails. The limit also
            // bounds the recursion, and with it the stack a hostile or broken line can use.
            if (++depth > 512)
                return false;
            ++p;
            ws();
            // The empty array is settled here so that the loop can demand a value each time round:
            // in "[1,]" value() meets the bracket and fails.
            if (p < end && *p == ']') {
                ++p;
                --depth;
                return true;
            }
            for (;;) {
                ws();
                if (!value())
                    return false;
                ws();
                if (p >= end)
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
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return (*p == '-' || (*p >= '0' && *p <= '9')) && number();
        }
    }
    // Expects p on the opening brace. Duplicate keys are not refused: each one is listed, and the
    // user of the list decides which counts.
    bool object(std::vector<MemberSpan>* members)
    {
        if (++depth > 512)
            return false;
        ++p;
        ws();
        if (p < end && *p == '}') {
            ++p;
            --depth;
            return true;
        }
        for (;;) {
            ws();
            // This also runs after a comma, so {"a":1,} is refused for its missing key.
            if (p >= end || *p != '"')
                return false;
            MemberSpan m;
            const char* k = p;
            if (!string(&m.key_escaped))
                return false;
            // For the key "ts", k is on the opening quote and p just after the closing one: p - k
            // is 4, and the span is the 2 bytes between.
            m.key = std::string_view(k + 1, size_t(p - k - 2));
            ws();
            if (p >= end || *p != ':')
                return false;
            ++p;
            ws();
            const char* v = p;
            if (!value())
                return false;
            // The span keeps a string's quotes, so its first byte still tells the kind of value.
            m.value = std::string_view(v, size_t(p - v));
            if (members && depth == 1)
                members->push_back(m);
            ws();
            if (p >= end)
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

// After a refusal `members` may hold those found before the fault, so it is only to be used when
// the result is true.
bool record_line(const char* b, const char* e, std::vector<MemberSpan>* members)
{
    if (members)
        members->clear();
    // This must come before the scan, because Scanner::string does not check the encoding again.
    if (!valid_utf8(b, qsizetype(e - b)))
        return false;
    Scanner s{{b, e}};
    s.ws();
    if (s.p >= s.end || *s.p != '{')
        return false;
    if (!s.object(members))
        return false;
    s.ws();
    // Nothing but blanks may follow the object. Two records run together on one line, as in {} {},
    // are therefore refused as a whole.
    return s.p == s.end;
}

// The caller must already know that the value is a string: the short way strips the first and last
// byte without looking at them, so 123 would come back as "2".
std::string string_value(std::string_view value)
{
    if (value.size() >= 2 && value.find('\\') == std::string_view::npos)
        return std::string(value.substr(1, value.size() - 2));
    // Escapes need the real parser. The last argument turns off exceptions, so a value that does
    // not parse ends as an empty text.
    const Json v = Json::parse(value.begin(), value.end(), nullptr, false);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// ---- the reader ----

namespace {

// One StoredFile per file, its "[WARN]" lines under "video_<name>".
StoredFile& data_file(const QString& path)
{
    // completeBaseName drops only the last suffix: queue.jsonl is reported as video_queue.
    return stored_file(path, QStringLiteral("video_") + QFileInfo(path).completeBaseName());
}

// The order matters: something that is not a regular file is named as such before a reason for the
// failed read is sought. Having no such reason is taken to mean that the damaged content could not
// be copied aside.
[[noreturn]] void throw_unreadable(const QString& path, const StoredLoad& got)
{
    if (got.not_a_file())
        throw GenError::io(QStringLiteral("%1 %2，没有读它").arg(path, platform::not_a_file_words(got.found)));
    QString why = unreadable_why(path);
    if (why.isEmpty())
        why = QStringLiteral("its damaged content could not be kept aside");
    throw GenError::io(QStringLiteral("%1 读不了（%2）").arg(path, why));
}

// The file's bytes and its record lines, each as its span and, when asked
// for, its members (all lines' members one after another).
struct LinesRead {
    // Owns the memory that `lines` and `members` point into. Changing these bytes, or dropping
    // them before the spans, would leave the spans dangling.
    QByteArray bytes;
    std::vector<std::pair<const char*, const char*>> lines;
    std::vector<MemberSpan> members;
    std::vector<size_t> member_ends;  // where each line's members end in `members`
};

LinesRead read_lines(const QString& path, bool with_members)
{
    LinesRead out;
    const StoredLoad got = data_file(path).load_lines([&](const QByteArray& all, QByteArrayList* bad) {
        // Starting afresh keeps lines from being listed twice should the callback run again.
        out = LinesRead{};
        out.bytes = all;  // shared, not copied: the spans stay valid
        const char* s = out.bytes.constData();
        const qsizetype n = out.bytes.size();
        qsizetype pos = 0;
        // A byte-order mark at the start is not part of the first record.
        if (n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0)
            pos = 3;
        std::vector<MemberSpan> one;
        while (pos < n) {
            const char* nl = static_cast<const char*>(std::memchr(s + pos, '\n', size_t(n - pos)));
            const qsizetype end = nl ? qsizetype(nl - s) : n;
            qsizetype a = pos, b = end;
            // Moved on before the trimming, so that each `continue` below goes to the next line.
            // Without a final line break `end` is n, and pos becomes n + 1, which ends the loop.
            pos = end + 1;
            while (a < b && is_blank(s[a]))
                ++a;
            while (b > a && is_blank(s[b - 1]))
                --b;
            if (a == b)
                continue;
            if (!record_line(s + a, s + b, with_members ? &one : nullptr)) {
                // The line as it stands in the file, cut or not.
                bad->append(QByteArray(s + a, b - a));
                continue;
            }
            out.lines.emplace_back(s + a, s + b);
            if (with_members) {
                out.members.insert(out.members.end(), one.begin(), one.end());
                out.member_ends.push_back(out.members.size());
            }
        }
        // A file with no bad line counts as wholly taken, even when it is empty or holds only
        // blank lines. With bad lines, it depends on whether at least one record was left.
        if (bad->isEmpty())
            return Taken::all;
        return out.lines.empty() ? Taken::none : Taken::part;
    });
    if (got.unreadable())
        throw_unreadable(path, got);
    // A damaged file still yields its good lines. The remaining outcomes give an empty result.
    if (got.kind != StoredLoad::Kind::ok && got.kind != StoredLoad::Kind::damaged)
        return LinesRead{};  // no file
    return out;
}

}  // namespace

std::vector<JsonLine> read_jsonl(const QString& path, bool with_canon)
{
    std::vector<JsonLine> out;
    const LinesRead r = read_lines(path, false);
    out.reserve(r.lines.size());
    for (const auto& [a, b] : r.lines) {
        JsonLine line;
        line.value = Json::parse(a, b, nullptr, false);
        if (line.value.is_discarded() || !line.value.is_object())
            continue;  // not reached: record_line is the stricter judge
        // Made from the parsed value, not from the bytes, so {"a":1} and {"a": 1} get the same
        // canon.
        if (with_canon)
            line.canon = line_text(line.value);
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

// The whole file is read and checked before the first call of `fn`. The spans end with this
// function, so `fn` must copy what it wants to keep.
void scan_jsonl(const QString& path, const std::function<void(const std::vector<MemberSpan>&)>& fn)
{
    const LinesRead r = read_lines(path, true);
    std::vector<MemberSpan> one;
    size_t from = 0;
    for (const size_t to : r.member_ends) {
        // With member_ends of 3 and 5, the first line gets members 0 to 2 and the second gets 3
        // and 4.
        one.assign(r.members.begin() + std::ptrdiff_t(from), r.members.begin() + std::ptrdiff_t(to));
        from = to;
        fn(one);
    }
}

void append_jsonl(const QString& path, const std::string& line)
{
    if (const int e = injected_write_fault(path))
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(e), path));
    // Read access too, to see how the file ends; a file we may only write to
    // gets a line break first whenever it is not empty (a blank line reads as
    // nothing). A pipe, device or folder in its place is never opened,
    // written or replaced.
    bool can_read = true;
    platform::FileKind there = platform::FileKind::missing;
    // O_APPEND puts the write at the end of the file whatever the offset, and pread below does not
    // move the offset either.
    int fd = platform::open_outside_for_writing(path, O_RDWR | O_APPEND | O_CREAT, 0644, &there);
    if (fd < 0 && errno == EACCES) {
        can_read = false;
        fd = platform::open_outside_for_writing(path, O_WRONLY | O_APPEND | O_CREAT, 0644, &there);
    }
    if (fd < 0) {
        // Saved at once, since building the message may change errno.
        const int e = errno;
        if (there != platform::FileKind::regular && there != platform::FileKind::missing)
            throw GenError::io(QStringLiteral("%1 %2，没有写它").arg(path, platform::not_a_file_words(there)));
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(e), path));
    }
    // Takes the error as an argument so that close() cannot overwrite it. It always throws, so
    // nothing after a call to it runs.
    auto fail = [&](int e) {
        ::close(fd);
        throw GenError::io(QStringLiteral("%1: %2").arg(errno_text(e), path));
    };
    // The size before the write serves twice: to find the last byte, and to cut the file back if
    // the write falls short.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(errno);
    std::string data;
    data.reserve(line.size() + 2);
    if (st.st_size > 0) {
        char last = 0;
        // A failed pread is treated like a file that may not be read: an extra line break does no
        // harm, a missing one would join two records.
        if (!can_read || ::pread(fd, &last, 1, st.st_size - 1) != 1) {
            data += '\n';
        } else if (last != '\n') {
            // Cut by a crash (a kill in the middle of a long write cuts it):
            // kept aside and reported before it is buried.
            quietly([&] { read_lines(path, false); });
            data += '\n';
        }
    }
    data += line;
    data += '\n';
    // One write of the whole line: nothing comes between its parts, and a kill
    // in the middle of a long one cuts only its end, which the next append
    // leaves on a line of its own.
    ssize_t w = -1;
    // Repeated only when a signal came before anything was written. Retrying after a partial write
    // would put the start of the line in twice.
    do {
        w = ::write(fd, data.data(), data.size());
    } while (w < 0 && errno == EINTR);
    if (w != ssize_t(data.size())) {
        // A short write sets no errno, so it is reported as a full disk.
        const int e = w < 0 ? errno : ENOSPC;
        // If 30 of 50 bytes reached a file of 100, it is cut back to 100. This relies on the
        // caller's lock: a line added meanwhile by someone else would be cut off too.
        if (w > 0 && ::ftruncate(fd, st.st_size) != 0) {
            // what was written stays; the next append starts a line of its own
        }
        fail(e);
    }
    // Success is reported only once the system has been asked to put the line on the disk.
    if (::fsync(fd) != 0)
        fail(errno);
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
    StoredFile& f = data_file(path);
    if (!f.loaded())
        quietly([&] { read_lines(path, false); });
    QString err;
    // Outcomes other than refused and failed count as saved. An empty `lines` leaves an empty
    // file, not a missing one.
    const StoredFile::Saved saved = f.save(QByteArray::fromStdString(all), &err);
    if (saved == StoredFile::Saved::refused || saved == StoredFile::Saved::failed)
        throw GenError::io(QStringLiteral("%1: %2").arg(err, path));
}

// ---- the small object files ----

StoredLoad read_object_file(const QString& path, Json* out, bool* other_json)
{
    *out = Json::object();
    if (other_json)
        *other_json = false;
    const StoredLoad got = data_file(path).load([&](const QByteArray& bytes) {
        if (!valid_utf8(bytes.constData(), bytes.size()))
            return Taken::none;
        std::optional<Json> v = json_parse(bytes);
        // Text such as [1, 2] parses and sets the flag; broken text does not. Both are then taken
        // as damaged.
        if (v && !v->is_object() && other_json)
            *other_json = true;
        if (!v || !v->is_object())
            return Taken::none;
        *out = std::move(*v);
        return Taken::all;
    });
    // The callback may have filled *out before the load ended otherwise, so the result is emptied
    // again: a caller sees content only together with Kind::ok.
    if (got.kind != StoredLoad::Kind::ok)
        *out = Json::object();
    return got;
}

QByteArray pretty_text(const Json& v)
{
    return json_dump_bytes(v, JsonStyle::pretty(1));
}

void save_pretty(const QString& path, const Json& v)
{
    StoredFile& f = data_file(path);
    if (!f.loaded()) {
        Json ignored;
        // Read for its effect on the StoredFile alone; the value is dropped because `v` replaces
        // it.
        read_object_file(path, &ignored);
    }
    QString err;
    const StoredFile::Saved saved = f.save(pretty_text(v), &err);
    if (saved == StoredFile::Saved::refused || saved == StoredFile::Saved::failed)
        throw GenError::io(QStringLiteral("%1: %2").arg(err, path));
}

// Works in two passes: the first only looks for a lone surrogate, so ordinary text is converted
// without an extra copy. "a", a lone high surrogate and "b" give "a?b".
std::string utf8_text(const QString& s)
{
    QString t;
    const qsizetype n = s.size();
    bool clean = true;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        // A high half followed by a low one is a single valid character, so both are stepped over
        // together. Otherwise the low half would be taken for a lone one next.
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
