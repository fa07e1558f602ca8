// libFuzzer target: the rounds file. A run of a new space is recorded on top
// of every space that was read; a damaged file's bytes are in its copy.
#include "common/values.h"
#include "engine/mix_engine/stores/rounds.h"
#include "fuzz_support.h"

using namespace ovx;
using namespace ovx::mix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::SettleThreads settle;
    fuzz::Scratch& s = fuzz::scratch();
    s.reset();
    const QByteArray input = fuzz::bytes_of(data, size);
    s.write(QStringLiteral("mix_rounds.json"), input);
    RoundStore store(s.file(QStringLiteral("mix_rounds.json")), [] { return 1700000000.5; });
    const Json before = store.rounds_load();
    fuzz::check(before.is_object() && before["spaces"].is_object());
    try {
        store.begin_round_run(QStringLiteral("fuzz-space"), QStringLiteral("/out"), QStringLiteral("fuzz-old"));
        store.start_new_round(QStringLiteral("fuzz-space"), QStringLiteral("/out2"));
    } catch (const ValueError&) {
        return 0;  // a stored round that is no number stops the run; nothing was written
    }
    const Json after = RoundStore(s.file(QStringLiteral("mix_rounds.json"))).rounds_load();
    const Json& spaces = after["spaces"];
    fuzz::check(spaces.contains("fuzz-space") && spaces["fuzz-space"]["round"].is_number_integer());
    for (const auto& [k, v] : before["spaces"].items())
        if (k != "fuzz-space")
            fuzz::check(spaces.contains(k) && fuzz::same(spaces[k], v));
    return 0;
}
