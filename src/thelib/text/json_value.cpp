#include "thelib/text/json_value.h"

#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace {

using Json = nlohmann::json;

// Members are destroyed by recursion, a few small frames a level. Parsed
// documents are at most 128 levels deep; a deeper value built in code moves
// what lies below this depth into a list, as nlohmann does for every value,
// and goes on by recursion when that list cannot be had.
constexpr int kRecursedLevels = 512;
thread_local int t_depth = 0;
thread_local bool t_no_list = false;

template <class T>
void free_one(T* p) noexcept {
    std::allocator<T> alloc;
    std::allocator_traits<std::allocator<T>>::destroy(alloc, p);
    std::allocator_traits<std::allocator<T>>::deallocate(alloc, p, 1);
}

// Moves the members of a container out into `to`; false, with nothing
// moved, when `to` cannot be made long enough.
template <class Container>
bool move_members(Container& from, std::vector<Json>& to) noexcept {
    try {
        to.reserve(to.size() + from.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if constexpr (std::is_same_v<Container, Json::array_t>)
        for (auto& item : from) to.push_back(std::move(item));
    else
        for (auto& [key, member] : from) to.push_back(std::move(member));
    from.clear();
    return true;
}

bool move_members(Json& from, std::vector<Json>& to) noexcept {
    if (from.is_array()) return move_members(from.get_ref<Json::array_t&>(), to);
    if (from.is_object()) return move_members(from.get_ref<Json::object_t&>(), to);
    return true;
}

// Destroys what the list holds without going deeper than it is.
void destroy_listed(std::vector<Json>& list) noexcept {
    while (!list.empty()) {
        Json item = std::move(list.back());
        list.pop_back();
        if (!move_members(item, list)) {
            t_no_list = true;  // this one by recursion
            item = nullptr;
            t_no_list = false;
        }
    }
}

}  // namespace

template <>
void nlohmann::json::json_value::destroy(nlohmann::json::value_t t) {
    switch (t) {
    case value_t::object:
    case value_t::array: {
        if (t_depth >= kRecursedLevels && !t_no_list) {
            std::vector<Json> list;
            if (t == value_t::object ? move_members(*object, list) : move_members(*array, list)) destroy_listed(list);
        }
        ++t_depth;
        if (t == value_t::object) free_one(object);
        else free_one(array);
        --t_depth;
        break;
    }
    case value_t::string: free_one(string); break;
    case value_t::binary: free_one(binary); break;
    default: break;
    }
}
