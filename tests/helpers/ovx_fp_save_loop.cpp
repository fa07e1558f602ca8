// Saves reference fingerprints into <folder>/normalize_state.json over and
// over until killed; every save carries many keys, so a write takes a while.
#include "engine/normalize/ref_fps.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const QString home = QString::fromLocal8Bit(argv[1]);
    ovx::normalize::FingerprintStore store({QString(), QString()});
    for (int gen = 0;; ++gen) {
        ovx::Json m = ovx::Json::object();
        for (int k = 0; k < 2000; ++k)
            m[std::to_string(k) + "x1920|30|main|30|5000"] = ovx::Json::array({std::to_string(gen) + "abcdef0123456789"});
        store.save(m, home);
        if (gen == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
