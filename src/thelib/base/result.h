#pragma once
// Errors are values carrying one text. A result that is dropped unread is a
// warning: an error would vanish with it.
#include <expected>
#include <string>
#include <utility>

namespace project {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
public:
    using std::expected<T, std::string>::expected;
    Result(const std::expected<T, std::string>& other) : std::expected<T, std::string>(other) {}
    Result(std::expected<T, std::string>&& other) : std::expected<T, std::string>(std::move(other)) {}
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

namespace detail {
template <class T>
T try_take(Result<T>&& r) {
    return std::move(*r);
}
inline void try_take(Result<void>&&) {}
template <class T>
T try_take(std::expected<T, std::string>&& r) {
    return std::move(*r);
}
inline void try_take(std::expected<void, std::string>&&) {}
}  // namespace detail

}  // namespace project

// `auto x = TRY(f());` answers the value of f's result, or returns its error
// from the enclosing function (which answers some Result). A GNU statement
// expression, which g++ and clang accept.
#define TRY(...)                                                                          \
    ({                                                                                    \
        auto try_result_ = (__VA_ARGS__);                                                 \
        if (!try_result_) return ::project::fail(std::move(try_result_).error());         \
        ::project::detail::try_take(std::move(try_result_));                              \
    })
