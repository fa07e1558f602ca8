/*
 * Turns raw file bytes into text and lines. utf8_seq judges one sequence at a time, and both the
 * decoder and the validity test step through their input with it. LineReader keeps a buffer with a
 * read position: next() looks for a line end from there and calls fill() for another block when it
 * finds none. open_tail opens a file and may seek to near its end, while read_source takes a file
 * in one go and records a failure instead of throwing.
 */
#include "modules/diag/text_read.h"

#include "platform/outside_file.h"

#include <QFileInfo>

#include <stdexcept>

namespace ovx::diag {

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

// Length of the well-formed sequence at p (1 to 4), or 0 with `bad` set to
// the length of its maximal ill-formed subpart (at least 1).
int utf8_seq(const unsigned char* p, qsizetype left, int& bad)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return 1;
    int need = 0;
    // E0, ED, F0 and F4 narrow the second byte's range, which rules out overlong forms, surrogates
    // and values above U+10FFFF; ED A0, for one, stops at k = 1 because A0 is above 9F.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2, hi = 0x9F;
    } else if (b0 == 0xF0) {
        need = 3, lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    // k counts the bytes accepted so far, so it is also the length of the ill-formed part: E2 82
    // 41 fails at k = 2, the first two bytes are replaced together and 41 is read again as a
    // character of its own.
    int k = 1;
    for (; k <= need; ++k) {
        if (k >= left) {
            bad = k;
            return 0;
        }
        const unsigned char c = p[k];
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

QString decode_utf8(const char* data, qsizetype n)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    QString out;
    qsizetype run = 0;  // start of the current well-formed run
    qsizetype i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        int bad = 0;
        const int len = utf8_seq(p + i, n - i, bad);
        if (len > 0) {
            i += len;
            continue;
        }
        // Reserved at the first bad sequence; input without one never fills `out` and is converted
        // in one call below.
        if (out.isEmpty() && run == 0)
            out.reserve(n);
        out += QString::fromUtf8(data + run, i - run);
        out += QChar(REPLACEMENT);
        // `bad` is at least 1 here, so the loop always moves on.
        i += bad;
        run = i;
    }
    if (run == 0)
        return QString::fromUtf8(data, n);
    out += QString::fromUtf8(data + run, n - run);
    return out;
}

bool valid_utf8(const QByteArray& b)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
    const qsizetype n = b.size();
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        int bad = 0;
        const int len = utf8_seq(p + i, n - i, bad);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

bool LineReader::fill()
{
    if (eof_)
        return false;
    // Dropping the consumed bytes shifts the rest to the front: pointers and indexes taken before
    // the call no longer hold.
    if (pos_ > 0) {
        buf_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype old = buf_.size();
    constexpr qsizetype BLOCK = 1 << 20;
    buf_.resize(old + BLOCK);
    const qint64 got = f_.read(buf_.data() + old, BLOCK);
    // The buffer is cut back to its old length first, so the unread bytes remain and no unfilled
    // ones are left behind.
    if (got < 0) {
        buf_.resize(old);
        throw std::runtime_error(f_.errorString().toStdString());
    }
    buf_.resize(old + got);
    if (got == 0)
        eof_ = true;
    return got > 0;
}

bool LineReader::next(QByteArray& line, bool& ended)
{
    for (;;) {
        const char* b = buf_.constData();
        const qsizetype n = buf_.size();
        for (qsizetype i = pos_; i < n; ++i) {
            const char c = b[i];
            if (c != '\n' && c != '\r')
                continue;
            if (c == '\r' && i + 1 >= n && !eof_) {
                // A CR at the end of the block: the next block tells whether an LF follows.
                break;
            }
            line = QByteArray(b + pos_, i - pos_);
            ended = true;
            // A CR LF pair is stepped over as one end: "a\r\nb" gives "a" and leaves pos_ at 3.
            pos_ = (c == '\r' && i + 1 < n && b[i + 1] == '\n') ? i + 2 : i + 1;
            return true;
        }
        if (!fill()) {
            // Nothing left means the last line was already returned, so a file that finishes with
            // a line end yields no extra empty line.
            if (pos_ >= buf_.size())
                return false;
            // Rescan what is left now that the end is known (a trailing CR).
            const char* e = buf_.constData();
            const qsizetype m = buf_.size();
            for (qsizetype i = pos_; i < m; ++i) {
                if (e[i] == '\n' || e[i] == '\r') {
                    line = QByteArray(e + pos_, i - pos_);
                    ended = true;
                    pos_ = (e[i] == '\r' && i + 1 < m && e[i + 1] == '\n') ? i + 2 : i + 1;
                    return true;
                }
            }
            line = QByteArray(e + pos_, m - pos_);
            ended = false;
            pos_ = m;
            return true;
        }
    }
}

TailOpen open_tail(QFile& f, qint64 max_bytes)
{
    TailOpen t;
    t.size = QFileInfo(f.fileName()).size();
    // A pipe or device named like a log is never opened, never waited on.
    QString why;
    if (!platform::open_outside(f, &why))
        throw std::runtime_error(why.toStdString());
    if (t.size > max_bytes) {
        // With a size of 1000 and max_bytes of 300, reading starts at offset 700, which may lie
        // inside a line; `cut` tells the caller so.
        t.cut = true;
        if (!f.seek(t.size - max_bytes))
            throw std::runtime_error(f.errorString().toStdString());
    }
    return t;
}

std::optional<QByteArray> read_source(const QString& path, std::vector<UnreadSource>& unread, std::int64_t max_bytes)
{
    platform::OutsideRead got = platform::read_outside(path, max_bytes);
    if (got.ok())
        return std::move(got.bytes);
    if (!got.file.missing())
        unread.push_back({QFileInfo(path).fileName(), got.why()});
    return std::nullopt;
}

int display_width(const QString& s)
{
    int w = 0;
    // Counted by code point, since the characters from U+20000 up take two UTF-16 units each.
    for (const char32_t c : s.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                          (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                          (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
        w += wide ? 2 : 1;
    }
    return w;
}

}  // namespace ovx::diag
