// libFuzzer target: the cards file with the parameter-cache file merged into
// it. Input: the cards file, a line "====", the cache file. Whatever loads is
// a list of card records; saved back and read again it is the same list.
#include "session/card_store.h"
#include "fuzz_support.h"

#include <chrono>

using namespace ovx;

namespace {

// A record as the files keep it: without the keys a save leaves out, and
// without an empty cache (null and missing are the same to the readers). The
// cache lives in its own file once saved, so it comes back last in the record:
// where it stood in an older cards file says nothing.
Json as_kept(Json cards)
{
    for (Json& c : cards) {
        for (const char* k : DROP_CARD_FIELDS)
            c.erase(k);
        if (!c.contains("param_cache"))
            continue;
        Json cache = c["param_cache"];
        c.erase("param_cache");
        if (!cache.is_null())
            c["param_cache"] = std::move(cache);
    }
    return cards;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::SettleThreads settle;
    fuzz::Scratch& s = fuzz::scratch();
    s.reset();
    const QList<QByteArray> parts = fuzz::parts_of(fuzz::bytes_of(data, size), 2);
    s.write(QStringLiteral("halvane_cards.json"), parts[0]);
    if (!parts[1].isEmpty())
        s.write(QStringLiteral("param_cache.json"), parts[1]);

    const CardStorePaths paths = CardStorePaths::in_folder(s.path());
    Json first;
    {
        CardStore store(paths);
        const LoadedCards r = store.read_cards();
        fuzz::check(r.cards.is_array());
        for (const Json& c : r.cards)
            fuzz::check(c.is_object());
        fuzz::check(r.status == LoadedCards::Status::ok || r.cards.empty());
        if (!r.set_aside.isEmpty())
            fuzz::check(s.read(QFileInfo(r.set_aside).fileName()) == parts[0]);
        first = r.cards;
        std::vector<const Json*> refs;
        for (const Json& c : first)
            refs.push_back(&c);
        store.save_pass({refs, {}}, true, {});
        fuzz::check(store.wait_writers(std::chrono::seconds(30)));
        fuzz::check(!store.write_failed());
    }
    CardStore again(paths);
    const LoadedCards back = again.read_cards();
    fuzz::check(back.status == LoadedCards::Status::ok);
    fuzz::check(back.cache_error.isEmpty());
    fuzz::check(fuzz::same(as_kept(back.cards), as_kept(first)));
    return 0;
}
