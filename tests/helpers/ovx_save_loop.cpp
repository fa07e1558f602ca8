// Saves ever new versions of one file until killed; each version is checkable
// on its own (header, body and trailer agree).
#include "common/atomic_file.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const QString target = QString::fromLocal8Bit(argv[1]);
    for (int gen = 0;; ++gen) {
        QByteArray body(1 << 21, char('a' + gen % 26));
        QByteArray data = "gen=" + QByteArray::number(gen) + "\n" + body + "\nend=" + QByteArray::number(gen) + "\n";
        if (!ovx::atomic_write(target, data))
            return 1;
        if (gen == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
