#pragma once
// A combination history on a temporary folder, on a clock the test sets, with
// clips whose size and modification time the test chooses.

#include "engine/mix_engine/stores/combo_history.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

namespace ovx::test {

inline double local_noon(int y, int m, int d)
{
    return double(QDateTime(QDate(y, m, d), QTime(12, 0)).toSecsSinceEpoch());
}

class ComboHistoryTest : public ::testing::Test {
protected:
    TempDir dir;    // the program folder
    TempDir clips;  // the footage
    double now = local_noon(2025, 3, 7);
    int used_flushes = 0;
    mix::ComboHistory h{dir.path(), [this] { return now; }, [this] { ++used_flushes; }};

    // A clip of `size` bytes modified at `mtime` seconds.
    QString clip(const QString& name, int size = 3, double mtime = 1700000000.0)
    {
        const QString p = clips.write(name, QByteArray(size, 'x'));
        EXPECT_TRUE(set_mtime(p, mtime));
        return p;
    }
    QString day_file(int y, int m, int d) const
    {
        return dir.file(QStringLiteral("mix_combos_%1.jsonl").arg(QDate(y, m, d).toString(Qt::ISODate)));
    }
    QString today_file() const { return h.day_path(); }
    QByteArray today_bytes() const { return read_all(today_file()); }
    QList<QByteArray> today_lines() const
    {
        QList<QByteArray> lines = today_bytes().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Appends raw text to a day file.
    void append_raw(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(text);
    }
    void flush_and_wait()
    {
        h.flush_pending();
        ASSERT_TRUE(h.wait_writers(test_limit_s(10.0)));
    }
};

}  // namespace ovx::test
