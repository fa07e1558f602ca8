#pragma once
// Output paths a run reports, for tests of what a run's end makes of them.

#include <QString>
#include <QStringList>

namespace ovx::test {

// "/out/0.mp4" … "/out/<n-1>.mp4".
inline QStringList outputs(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("/out/%1.mp4").arg(i);
    return out;
}

}  // namespace ovx::test
