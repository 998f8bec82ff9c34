#pragma once
// nlohmann::json, with a destructor that needs no memory. nlohmann's own
// destructor of an array or an object first moves every member into a list
// as long as it: when memory is short, std::bad_alloc from there leaves a
// noexcept destructor and ends the process, and a large value is destroyed
// just then, while a call unwinds from running out of memory. Everything
// reaches nlohmann through this header, so the destructor declared here is
// the one every value uses.
#include <nlohmann/json.hpp>

template <>
void nlohmann::json::json_value::destroy(nlohmann::json::value_t t);
