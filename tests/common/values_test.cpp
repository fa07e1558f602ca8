#include "common/values.h"

#include <gtest/gtest.h>

#include <limits>

using ovx::Json;
namespace py = ovx::py;

TEST(PyValue, IntAndFloatOfLooseValues)
{
    EXPECT_EQ(py::int_of(Json(true)), 1);
    EXPECT_EQ(py::int_of(Json(-2.9)), -2);
    EXPECT_EQ(py::int_of(Json(" 12 ")), 12);
    EXPECT_EQ(py::int_of(Json("2.5")), std::nullopt);
    EXPECT_EQ(py::int_of(Json("N/A")), std::nullopt);
    EXPECT_EQ(py::int_of(Json(nullptr)), std::nullopt);
    EXPECT_EQ(py::int_of(Json(std::numeric_limits<std::uint64_t>::max())), std::nullopt);
    EXPECT_EQ(py::int_of(Json(std::numeric_limits<double>::infinity())), std::nullopt);

    EXPECT_EQ(py::float_of(Json("10.0")), 10.0);
    EXPECT_EQ(py::float_of(Json(" 1e3 ")), 1000.0);
    EXPECT_EQ(py::float_of(Json(7)), 7.0);
    EXPECT_EQ(py::float_of(Json(false)), 0.0);
    EXPECT_EQ(py::float_of(Json("30000/1001")), std::nullopt);
    EXPECT_EQ(py::float_of(Json::array()), std::nullopt);
}

TEST(PyValue, StrAndReprAsPrinted)
{
    EXPECT_EQ(py::str_of(Json(nullptr)), "None");
    EXPECT_EQ(py::str_of(Json(true)), "True");
    EXPECT_EQ(py::str_of(Json(25.0)), "25.0");
    EXPECT_EQ(py::str_of(Json("文本")), "文本");
    EXPECT_EQ(py::str_of(Json::array({1, "a"})), "(1, 'a')");
    EXPECT_EQ(py::str_of(Json::array({"x"})), "('x',)");
    EXPECT_EQ(py::str_of(Json{{"k", 1.5}}), "{'k': 1.5}");
    EXPECT_EQ(py::repr_of(Json("it's")), "\"it's\"");
}
