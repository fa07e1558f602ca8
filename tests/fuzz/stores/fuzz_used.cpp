// libFuzzer target: the use-count file and its two backups. Input: the three
// files, separated by lines "====". Whatever loads is kept by the next save:
// one more use of a clip reads back on top of every count that was read.
#include "engine/mix_engine/stores/used_store.h"
#include "fuzz_support.h"

#include <QDate>

using namespace ovx;
using namespace ovx::mix;

namespace {

const QDate kDay(2024, 3, 9);

UsedClock clock_of()
{
    return {[] { return kDay; }, [] { return 1710000000.25; }};
}

// The count of one record, -1 when there is none.
long long n_at(const Json& state, const std::string& uid, const std::string& tid, const std::string& path)
{
    const Json* j = &state["scopes"];
    for (const std::string* k : {&uid, &tid, &path}) {
        if (!j->is_object() || !j->contains(*k))
            return -1;
        j = &(*j)[*k];
    }
    return j->contains("n") ? (*j)["n"].get<long long>() : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::SettleThreads settle;
    fuzz::Scratch& s = fuzz::scratch();
    s.reset();
    const QList<QByteArray> parts = fuzz::parts_of(fuzz::bytes_of(data, size), 3);
    s.write(QStringLiteral("mix_used.json"), parts[0]);
    s.write(QStringLiteral("mix_used_card_bak.json"), parts[1]);
    s.write(QStringLiteral("mix_used_undo.json"), parts[2]);

    const UsedStorePaths paths = UsedStorePaths::in_folder(s.path());
    Json before;
    {
        UsedStore store(paths, clock_of());
        before = store._read_used_raw();
        (void)store._used_card_bak_from_file();
        (void)store._used_undo_from_file();
        (void)store.used_all_paths();
        store.record_used_batch({QStringLiteral("/fuzz/added.mp4")}, true, 50, QStringLiteral("fz"), QStringLiteral("t"));
        fuzz::check(store.wait_used_flushed(30));
    }
    UsedStore again(paths, clock_of());
    const Json after = again._read_used_raw();
    // Every count read is still there; the new use is one on top.
    for (const auto& [uid, tracks] : before["scopes"].items())
        for (const auto& [tid, clips] : tracks.items())
            for (const auto& [path, rec] : clips.items()) {
                const long long n = rec["n"].get<long long>() + (uid == "fz" && tid == "t" && path == "/fuzz/added.mp4");
                fuzz::check(n_at(after, uid, tid, path) == n);
            }
    for (const auto& [path, rec] : before["legacy"].items())
        fuzz::check(after["legacy"].contains(path) && after["legacy"][path]["n"] == rec["n"]);
    if (n_at(before, "fz", "t", "/fuzz/added.mp4") < 0)
        fuzz::check(n_at(after, "fz", "t", "/fuzz/added.mp4") == 1);

    // A reset of that card keeps the backup file readable with the card in it.
    again.reset_used(QStringLiteral("fz"));
    fuzz::check(again.wait_used_flushed(30));
    fuzz::check(again._used_card_bak_from_file().contains("fz"));
    return 0;
}
