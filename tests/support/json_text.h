#pragma once
// A JSON value written as text in a test: J(R"({"name": "A"})").

#include "common/json.h"

#include <string_view>

namespace ovx::test {

inline Json J(std::string_view text)
{
    return Json::parse(text);
}

}  // namespace ovx::test
