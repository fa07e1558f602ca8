// The day files parsed once: a fast reader for the writer's own line form,
// the general JSON reader for anything else, and the refresh that reads only
// what was appended since.
#include "engine/mix_engine/stores/combo_index.h"

#include "common/json_scan.h"
#include "common/values.h"
#include "engine/mix_engine/mix_values.h"
#include "platform/outside_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::mix {

namespace {

// Upper limit on the bytes kept in `tail`. refresh compares them with what now stands just before
// `consumed`, so a rewritten file is not read on as an append.
constexpr qsizetype kTailBytes = 64;
constexpr std::size_t kReadChunk = 1 << 20;

// ---- the writer's line form, read without building JSON values ----
// Anything this reader does not know for certain sends the line to the
// general reader, so both give the same record.

// A NUL escape is left to the general reader.
struct NoNulDecode : JsonStringDecode {
    bool code_point(unsigned cp) { return cp != 0 && JsonStringDecode::code_point(cp); }
};

struct Scan : JsonCursor {
    bool string(std::string& out)
    {
        out.clear();
        ws();
        if (p >= end || *p != '"')
            return false;
        NoNulDecode sink{{out}};
        return JsonCursor::string<true>(sink);
    }
    // A whole number of at most 18 digits, nothing after it that would make it
    // another kind of number.
    bool integer(long long* v)
    {
        ws();
        const char* s = p;
        if (!number())
            return false;
        const bool neg = *s == '-';
        const char* d = neg ? s + 1 : s;
        // Eighteen digits fit a long long, whose largest value has nineteen, so the sum below
        // cannot overflow. Longer numbers go to the general reader. For "-12", d points past the
        // sign and p - d is 2.
        if (p - d > 18)
            return false;
        long long x = 0;
        for (const char* q = d; q < p; ++q) {
            if (*q < '0' || *q > '9')
                return false;  // a fraction or an exponent
            x = x * 10 + (*q - '0');
        }
        *v = neg ? -x : x;
        return true;
    }
};

struct FastEntry {
    std::string path;
    int members = 0;
    long long size = 0, mtime = 0;
};

// A clip list of the writer's form: a non-empty list of entries, each a list
// of a path and whole numbers.
bool fast_entries(Scan& s, std::vector<FastEntry>& out)
{
    out.clear();
    if (!s.eat('['))
        return false;
    if (s.eat(']'))
        return false;  // an empty list: the general reader says what it is
    for (;;) {
        if (!s.eat('['))
            return false;
        FastEntry e;
        if (!s.string(e.path))
            return false;
        // The path is the first member, so ["a.mp4",10,20] ends with members 3, size 10 and mtime
        // 20. Further whole numbers only raise the count; their values are not kept.
        e.members = 1;
        while (s.eat(',')) {
            long long v = 0;
            if (!s.integer(&v))
                return false;
            if (e.members == 1)
                e.size = v;
            else if (e.members == 2)
                e.mtime = v;
            ++e.members;
        }
        if (!s.eat(']'))
            return false;
        out.push_back(std::move(e));
        if (s.eat(','))
            continue;
        return s.eat(']');
    }
}

// A text member or null.
bool fast_text(Scan& s, std::string& out)
{
    s.ws();
    if (s.p < s.end && *s.p == 'n') {
        out.clear();
        return s.literal("null");
    }
    return s.string(out);
}

ComboDayFile fresh_file(const QString& path, const QDate& day)
{
    ComboDayFile f;
    f.path = path;
    f.day = day;
    return f;
}

}  // namespace

std::size_t ComboIndex::StampHash::operator()(const Stamp& s) const noexcept
{
    std::size_t h = std::hash<long long>()(s.size) * 31 + std::hash<long long>()(s.mtime);
    return h * 131 + std::size_t(s.path) * 7 + s.members * 3 + s.bad;
}

// Gives each distinct path one number, its position in paths_. Numbers are not taken back, not
// even by retain, so an id held in a stamp stays valid as long as the index, and equal ids mean
// equal paths.
std::int32_t ComboIndex::path_id(const QString& p)
{
    auto it = path_ids_.constFind(p);
    if (it != path_ids_.constEnd())
        return *it;
    const auto id = std::int32_t(paths_.size());
    paths_.push_back(p);
    path_ids_.insert(p, id);
    return id;
}

std::int32_t ComboIndex::text_id(const QString& t)
{
    if (t.isEmpty())
        return -1;
    auto it = text_ids_.constFind(t);
    if (it != text_ids_.constEnd())
        return *it;
    const auto id = std::int32_t(texts_.size());
    texts_.push_back(t);
    text_ids_.insert(t, id);
    return id;
}

std::uint32_t ComboIndex::stamp_id(const Stamp& s)
{
    // Entries share a stamp only when path, size, time, member count and bad bits all agree. One
    // clip stored with two sizes has two stamp ids but one path id, so clips are compared through
    // the stamp's path.
    auto it = stamp_ids_.find(s);
    if (it != stamp_ids_.end())
        return it->second;
    const auto id = std::uint32_t(stamps_.size());
    stamps_.push_back(s);
    stamp_ids_.emplace(s, id);
    return id;
}

// Works in two stages: the whole line is scanned into buffers first, and only after the last check
// are texts interned and `f` appended to. A false return therefore leaves `f` and the tables as
// they were, and take_line can hand the same bytes to take_json.
bool ComboIndex::take_fast(File& f, const char* p, const char* end)
{
    // Per thread: the index is used under its owner's lock, one reader at a time.
    thread_local std::vector<FastEntry> entries;
    thread_local std::string d, fn, k;
    Scan s{{p, end}};
    Rec r;
    s.ws();
    if (s.p < s.end && *s.p == '[') {
        if (!fast_entries(s, entries))
            return false;
        r.list_form = 1;
        // The buffers outlive the call. A list has none of these members, so without clearing it
        // would take over the texts of the line read before.
        d.clear();
        fn.clear();
        k.clear();
    } else {
        if (!s.eat('{'))
            return false;
        // One bit for each member name already read. After c and d it is 3, and a second d meets
        // bit 2 and is refused. The members may come in any order.
        unsigned seen = 0;
        d.clear();
        fn.clear();
        k.clear();
        thread_local std::string key;
        for (;;) {
            if (!s.string(key) || !s.eat(':'))
                return false;
            unsigned bit;
            if (key == "c") {
                bit = 1;
                if (!fast_entries(s, entries))
                    return false;
            } else if (key == "d") {
                bit = 2;
                if (!fast_text(s, d))
                    return false;
            } else if (key == "f") {
                bit = 4;
                if (!fast_text(s, fn))
                    return false;
            } else if (key == "k") {
                bit = 8;
                if (!fast_text(s, k))
                    return false;
            } else if (key == "r") {
                bit = 16;
                s.ws();
                if (s.p < s.end && *s.p == 'n') {
                    if (!s.literal("null"))
                        return false;
                } else {
                    if (!s.integer(&r.r))
                        return false;
                    r.has_r = true;
                }
            } else {
                return false;
            }
            if (seen & bit)
                return false;  // a member given twice: the general reader knows which one counts
            seen |= bit;
            if (s.eat(','))
                continue;
            if (!s.eat('}'))
                return false;
            break;
        }
        if (!(seen & 1))
            return false;
    }
    s.ws();
    if (s.p != s.end)
        return false;

    // Records point into the file's shared arrays by position, so the start is noted before this
    // line's ids are pushed. With 5 ids there and 2 entries here, first is 5 and n is 2.
    r.first = std::uint32_t(f.ids.size());
    r.n = std::uint16_t(std::min<std::size_t>(entries.size(), 0xFFFF));
    // n has 16 bits. This refusal must stay ahead of the loop below, which starts changing `f`.
    if (entries.size() > 0xFFFF)
        return false;
    for (const FastEntry& e : entries) {
        Stamp st;
        st.path = path_id(QString::fromUtf8(e.path.data(), qsizetype(e.path.size())));
        st.members = std::uint8_t(std::min(e.members, 3));
        // An absent size or time is stored as 0 and a longer entry as 3 members, just as take_json
        // does, so a line gets the same stamp from either reader.
        st.size = e.members > 1 ? e.size : 0;
        st.mtime = e.members > 2 ? e.mtime : 0;
        f.ids.push_back(stamp_id(st));
    }
    r.d = d.empty() ? -1 : text_id(QString::fromUtf8(d.data(), qsizetype(d.size())));
    r.k = k.empty() ? -1 : text_id(QString::fromUtf8(k.data(), qsizetype(k.size())));
    r.f_at = std::uint32_t(f.names.size());
    r.f_len = std::uint32_t(fn.size());
    f.names.append(fn.data(), qsizetype(fn.size()));
    f.recs.push_back(r);
    return true;
}

// The result says whether the line has a record's form, not whether a record was added. [["a"],[]]
// adds a record of one entry flagged kBadEntry and still returns false, so parse_from also counts
// the line as bad.
bool ComboIndex::take_json(File& f, const Json& v)
{
    Rec r;
    const Json* entries = nullptr;
    if (v.is_object()) {
        entries = &member(v, "c");
    } else if (v.is_array()) {
        entries = &v;
        r.list_form = 1;
    } else {
        return false;
    }
    if (!entries->is_array() || entries->empty()) {
        // No record; one whose clip list is a number still fails today's count.
        if (!r.list_form && json_truthy(*entries) && (entries->is_number() || entries->is_boolean())) {
            // With n at 0 the history's walk drops this record in record_holds. It is there for
            // today_combo_count, which gives 0 as soon as it meets kNumberList.
            r.flags = kNoList | kNumberList;
            r.first = std::uint32_t(f.ids.size());
            f.recs.push_back(r);
        }
        return _combo_record_form(v);
    }
    r.first = std::uint32_t(f.ids.size());
    std::size_t n = 0;
    for (const Json& e : *entries) {
        if (!e.is_array() || e.empty()) {
            r.flags |= kBadEntry;
            break;
        }
        Stamp st;
        st.path = path_id(str_of(e[0]));
        st.members = std::uint8_t(std::min<std::size_t>(e.size(), 3));
        if (e.size() > 1) {
            // A value that is no whole number leaves 0 in place and sets a bit, which keeps the
            // stamp apart from one that really stored 0.
            if (const std::optional<long long> x = int_of(e[1]))
                st.size = *x;
            else
                st.bad |= 1;
        }
        if (e.size() > 2) {
            if (const std::optional<long long> x = int_of(e[2]))
                st.mtime = *x;
            else
                st.bad |= 2;
        }
        f.ids.push_back(stamp_id(st));
        if (++n > 0xFFFF)
            break;
    }
    r.n = std::uint16_t(std::min<std::size_t>(n, 0xFFFF));
    if (!r.list_form) {
        r.d = text_id(text_or_empty(member(v, "d")));
        r.k = text_id(text_or_empty(member(v, "k")));
        const QByteArray fn = text_or_empty(member(v, "f")).toUtf8();
        r.f_at = std::uint32_t(f.names.size());
        r.f_len = std::uint32_t(fn.size());
        f.names += fn;
        if (const Json& rv = member(v, "r"); !rv.is_null())
            if (const std::optional<long long> x = int_of(rv)) {
                r.has_r = true;
                r.r = *x;
            }
    }
    f.recs.push_back(r);
    return _combo_record_form(v);
}

bool ComboIndex::take_line(File& f, const char* p, qsizetype n)
{
    // A line that starts with a byte-order mark goes to the general reader, which skips it.
    const bool bom = n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0;
    if (!bom && take_fast(f, p, p + n))
        return true;
    ++slow_lines_;
    const std::optional<Json> v = json_parse(QByteArray::fromRawData(p, n));
    if (!v)
        return false;
    return take_json(f, *v);
}

void ComboIndex::parse_from(File& f, int fd, qint64 from)
{
    std::string buf;
    qint64 at = from;  // file offset of buf[0]
    bool eof = false;
    while (!eof) {
        const std::size_t have = buf.size();
        buf.resize(have + kReadChunk);
        ssize_t got;
        do {
            // buf may still begin with the unfinished piece of the round before. With `at` 100 and
            // 30 bytes carried over, the read starts at 130 and lands behind them.
            got = ::pread(fd, buf.data() + have, kReadChunk, off_t(at + qint64(have)));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            buf.resize(have);
            eof = true;
        } else {
            buf.resize(have + std::size_t(got));
        }
        // Every whole line in the buffer.
        std::size_t start = 0;
        for (;;) {
            const void* nl = std::memchr(buf.data() + start, '\n', buf.size() - start);
            if (!nl)
                break;
            const std::size_t stop = std::size_t(static_cast<const char*>(nl) - buf.data());
            const QByteArray line = QByteArray::fromRawData(buf.data() + start, qsizetype(stop - start)).trimmed();
            if (!line.isEmpty() && !take_line(f, line.constData(), line.size()))
                ++f.bad;
            start = stop + 1;
        }
        // Moves `at` by the bytes erased next, so it stays the offset of buf[0]. Inside a line
        // longer than a chunk start is 0, and the buffer grows until the newline arrives.
        at += qint64(start);
        buf.erase(0, start);
    }
    // These marks must be set before the unfinished line is taken in below. For "A\nB\nC" consumed
    // is 4 and anything C adds lies beyond the marks, so an append read can cut it off and read C
    // again in full.
    f.consumed = at;
    f.whole_recs = f.recs.size();
    f.whole_ids = f.ids.size();
    f.whole_names = f.names.size();
    // An unfinished last line counts while it reads; it is taken again next time.
    const QByteArray rest = QByteArray::fromRawData(buf.data(), qsizetype(buf.size())).trimmed();
    // The result is ignored. A half-written line is not bad yet, and refresh does not lower `bad`
    // when it reads an append.
    if (!rest.isEmpty())
        take_line(f, rest.constData(), rest.size());
    f.tail.clear();
    const qsizetype t = qsizetype(std::min<qint64>(kTailBytes, f.consumed));
    if (t > 0) {
        f.tail.resize(t);
        if (::pread(fd, f.tail.data(), std::size_t(t), off_t(f.consumed - t)) != t)
            f.tail.clear();
    }
}

// The File stays at one address across refreshes, because it is assigned in place. The pointer
// ends when the file is found gone or retain drops it, and what it shows changes at the next
// refresh, so it must not be used outside the owner's lock.
const ComboIndex::File* ComboIndex::refresh(const QString& path, const QDate& day)
{
    const std::optional<DiskStamp> st = disk_stamp(path);
    if (!st) {
        files_.erase(path);
        return nullptr;
    }
    std::unique_ptr<File>& slot = files_[path];
    if (!slot) {
        slot = std::make_unique<File>();
        slot->path = path;
        slot->day = day;
    }
    File& f = *slot;
    if (f.stamp && *f.stamp == *st && !f.unreadable)
        return &f;
    // The one opening of an outside file: a pipe or device under a day
    // file's name is unreadable at once, never waited on.
    platform::OutsideFile opened = platform::open_outside(path);
    const int fd = opened.ok() ? opened.release() : -1;
    if (fd < 0) {
        f = fresh_file(path, day);
        f.unreadable = true;
        f.stamp = st;
        return &f;
    }
    struct stat now {};
    // Reading on from `consumed` needs the present state to be exactly the one the last noted
    // append left, in the same inode and no shorter than what was taken in. Growth alone is not
    // enough: a file lengthened by something else is read whole.
    bool append = f.stamp && f.appended && *f.appended == *st && !f.unreadable && f.stamp->dev == st->dev &&
                  f.stamp->ino == st->ino && st->size >= f.consumed && ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode);
    if (append && !f.tail.isEmpty()) {
        QByteArray was(f.tail.size(), '\0');
        append = ::pread(fd, was.data(), std::size_t(was.size()), off_t(f.consumed - f.tail.size())) == was.size() &&
                 was == f.tail;
    }
    if (append) {
        // Cuts off what an unfinished last line added, since parse_from reads that line again from
        // `consumed`. `bad` needs no such step, as that line was not counted in it.
        f.recs.resize(f.whole_recs);
        f.ids.resize(f.whole_ids);
        f.names.truncate(f.whole_names);
    } else {
        f = fresh_file(path, day);
    }
    struct stat kind {};
    if (::fstat(fd, &kind) == 0 && S_ISREG(kind.st_mode)) {
        parse_from(f, fd, f.consumed);
    } else {
        f.unreadable = true;
    }
    ::close(fd);
    // This is the stamp from before the reading. Lines added while the file was read make the next
    // stamp differ, so they are picked up then and not missed.
    f.stamp = st;
    f.appended.reset();
    return &f;
}

void ComboIndex::note_append(const QString& path, const std::optional<DiskStamp>& before,
                             const std::optional<DiskStamp>& after)
{
    const auto it = files_.find(path);
    if (it == files_.end() || !before || !after)
        return;
    File& f = *it->second;
    // The two cases chain appends: from state A, appends to B and then C leave `appended` at C. A
    // foreign change in between makes `before` match neither, so `appended` stays behind and
    // refresh reads the file whole.
    if ((f.stamp && *f.stamp == *before) || (f.appended && *f.appended == *before))
        f.appended = after;
}

void ComboIndex::retain(const QList<QString>& keep)
{
    for (auto it = files_.begin(); it != files_.end();) {
        // Only the parsed files go. Interned paths, texts and stamps stay, since the remaining
        // files refer to them by position.
        if (keep.contains(it->first))
            ++it;
        else
            it = files_.erase(it);
    }
}

std::size_t ComboIndex::bytes_held() const
{
    std::size_t n = stamps_.capacity() * sizeof(Stamp) + stamp_ids_.size() * (sizeof(Stamp) + 24);
    for (const QString& p : paths_)
        n += sizeof(QString) + std::size_t(p.capacity()) * 2 + 32;
    for (const QString& t : texts_)
        n += sizeof(QString) + std::size_t(t.capacity()) * 2 + 32;
    for (const auto& [path, f] : files_)
        n += sizeof(File) + f->recs.capacity() * sizeof(Rec) + f->ids.capacity() * 4 + std::size_t(f->names.capacity());
    return n;
}

}  // namespace ovx::mix
