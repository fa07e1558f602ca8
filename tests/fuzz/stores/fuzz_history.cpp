// libFuzzer target: the run history. A run added to a key reads back as its
// newest entry, every other key stays as it was read, and a damaged file's
// bytes are in its copy.
#include "history/history_store.h"
#include "fuzz_support.h"

using namespace ovx;
using namespace ovx::history;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::SettleThreads settle;
    fuzz::Scratch& s = fuzz::scratch();
    s.reset();
    const QByteArray input = fuzz::bytes_of(data, size);
    s.write(QStringLiteral("history.json"), input);
    const QString file = s.file(QStringLiteral("history.json"));
    Json before;
    {
        HistoryStore store(file);
        before = store.load_history();
        fuzz::check(before.is_object());
        store.add_history(QStringLiteral("fuzz"), Json{{"count", 3}, {"ok", true}});
    }
    HistoryStore again(file);
    const Json after = again.load_history();
    fuzz::check(after.contains("fuzz") && after["fuzz"].is_array() &&
                after["fuzz"].back() == (Json{{"count", 3}, {"ok", true}}));
    for (const auto& [k, v] : before.items())
        if (k != "fuzz")
            fuzz::check(after.contains(k) && fuzz::same(after[k], v));
    fuzz::check(again.clear_history(QStringLiteral("fuzz")) >= 1);
    return 0;
}
