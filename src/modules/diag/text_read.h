#pragma once
// Reading the program's logs and reports for the package: UTF-8 with one
// U+FFFD per maximal ill-formed subpart (the Unicode standard's recommended
// practice), LF, CR LF and a lone CR each ending a line, and a start at a byte
// offset that drops the (partial) line found there.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ovx::diag {

// UTF-8 bytes as text; every maximal ill-formed subpart becomes one U+FFFD.
QString decode_utf8(const char* data, qsizetype n);
inline QString decode_utf8(const QByteArray& b)
{
    return decode_utf8(b.constData(), b.size());
}

// True when the bytes are well-formed UTF-8.
bool valid_utf8(const QByteArray& b);

// Reads an open file line by line from its current position, in blocks, so a
// large file is never held whole. A read error throws std::runtime_error with
// the file's error text.
class LineReader {
public:
    explicit LineReader(QFile& f) : f_(f) {}
    // The next line's bytes without its end, and whether a line end closed it
    // (false only for a last line that the file leaves open). False at the end.
    bool next(QByteArray& line, bool& ended);

private:
    bool fill();
    QFile& f_;
    QByteArray buf_;
    qsizetype pos_ = 0;
    bool eof_ = false;
};

// Opens `path` for reading at max(0, size - max_bytes) where the file holds
// more than `max_bytes`; then the rest of the line at that place is read and
// dropped (the whole line when the place is a line start). `size` is the size
// taken just before opening. Opened by the one opening of an outside file:
// what is no regular file throws, unopened. Throws std::runtime_error on an
// open or read error.
struct TailOpen {
    qint64 size = 0;
    bool cut = false;
};
TailOpen open_tail(QFile& f, qint64 max_bytes);

// A file the package wanted to read and could not: its name (the last
// component of its path) and why, in the words of the failed open or read.
struct UnreadSource {
    QString file;
    QString why;
    bool operator==(const UnreadSource&) const = default;
};

// The bytes of `path` (at most `max_bytes`), opened by the one opening of an
// outside file; none when it is missing (nothing to say) or cannot be read
// (then named in `unread`).
std::optional<QByteArray> read_source(const QString& path, std::vector<UnreadSource>& unread,
                                      std::int64_t max_bytes = std::int64_t(1) << 31);

// Display columns of a text: East Asian wide and full-width characters count 2.
int display_width(const QString& s);

}  // namespace ovx::diag
