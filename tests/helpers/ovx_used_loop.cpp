// Records uses of a few clips into the use-count store of a folder, one at a
// time, each saved and waited for; prints "<acknowledged> <not acknowledged>".
#include "common/app_files.h"
#include "engine/mix_engine/stores/used_store.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const long long count = std::atoll(argv[2]);
    ovx::set_base_dir(folder);  // its UI log goes there too
    ovx::mix::UsedStore store(ovx::mix::UsedStorePaths::in_folder(folder));
    long long acked = 0, missed = 0;
    for (long long i = 0; i < count; ++i) {
        const QString clip = QStringLiteral("/footage/c%1.mp4").arg(i % 7);
        store.record_used_batch({clip}, true, 50, QStringLiteral("card"), QStringLiteral("t1"));
        if (store.wait_used_flushed(30))
            ++acked;
        else
            ++missed;
    }
    std::printf("%lld %lld\n", acked, missed);
    return 0;
}
