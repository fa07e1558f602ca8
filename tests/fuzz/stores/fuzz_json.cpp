// libFuzzer target: the JSON reader and the one writer. Whatever the reader
// accepts, the writer turns into text that reads back to a value written the
// same way again, in every style our files use.
#include "fuzz_support.h"

using namespace ovx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::SettleThreads settle;
    const std::optional<Json> v = json_parse(fuzz::bytes_of(data, size));
    if (!v)
        return 0;
    for (const JsonStyle& style : {JsonStyle::compact(), JsonStyle::spaced(), JsonStyle::pretty(1), JsonStyle{}}) {
        const std::string text = json_dump(*v, style);
        const std::optional<Json> back = json_parse(QByteArray::fromStdString(text));
        fuzz::check(back.has_value());
        fuzz::check(json_dump(*back, style) == text);
    }
    (void)json_truthy(*v);
    return 0;
}
