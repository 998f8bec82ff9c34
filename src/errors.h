#pragma once
#include <expected>
#include <string>

namespace project::errors {

// The one error of the three IPC commands: a message text.
struct CallError {
    std::string message;
};

template <class T>
using CallResult = std::expected<T, CallError>;

inline std::unexpected<CallError> pack_called_error(std::string message) {
    return std::unexpected<CallError>(CallError{std::move(message)});
}

}  // namespace project::errors
