// libFuzzer target: the settings, effect-parameter and preset files. Each is
// loaded from arbitrary bytes and saved with a change; the change reads back,
// nothing read is lost, and a damaged file's bytes are in its copy.
#include "common/stores.h"
#include "fuzz_support.h"

using namespace ovx;

namespace {

void check_kept(const StoredLoad& how, const QByteArray& input)
{
    if (how.kind == StoredLoad::Kind::damaged && !input.isEmpty()) {
        QFile f(how.set_aside);
        fuzz::check(f.open(QIODevice::ReadOnly) && f.readAll() == input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::SettleThreads settle;
    fuzz::Scratch& s = fuzz::scratch();
    s.reset();
    const QByteArray input = fuzz::bytes_of(data, size);

    s.write(QStringLiteral("halvane_settings.json"), input);
    Json a = load_settings();
    const StoredLoad how = last_settings_load();
    fuzz::check(a.is_object());
    check_kept(how, input);
    if (how.kind == StoredLoad::Kind::ok)
        fuzz::check(fuzz::same(a, *json_parse(input)));
    a["fuzz_added"] = 1;
    fuzz::check(save_settings(a));
    fuzz::check(fuzz::same(load_settings(), a));

    const Json defaults = {{"rate_min", 0.95}, {"mask_dir", nullptr}};
    s.write(QStringLiteral("dedup_params.json"), input);
    Json p = load_params(defaults);
    fuzz::check(p.size() == 2 && p["final"].is_object() && p["qing"].is_object());
    for (const char* mode : {"final", "qing"})
        for (const auto& [k, v] : defaults.items())
            fuzz::check(p[mode].contains(k));
    p["qing"]["fuzz_added"] = 2;
    fuzz::check(save_params(p));
    fuzz::check(fuzz::same(load_params(defaults), p));

    s.write(QStringLiteral("dedup_presets.json"), input);
    Json q = load_presets();
    fuzz::check(q.is_object());
    q["fuzz_added"] = Json::object();
    fuzz::check(save_presets(q));
    fuzz::check(fuzz::same(load_presets(), q));
    return 0;
}
