#pragma once
// Value-or-error-text results. Operations in this program report failures as
// plain English text; Result<T> carries either the value or that text.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace util {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT implicit
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT implicit

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).message; }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)) {}  // NOLINT implicit
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return *error_; }

private:
    std::optional<std::string> error_;
};

using Status = Result<void>;

// Moves a result's value into `out` unless an earlier read already failed;
// the first failure is kept in `first_error`. Lets a record reader read its
// fields in turn and report the first that fails.
template <class T>
void take(Result<T>&& result, T& out, std::optional<Error>& first_error) {
    if (first_error) return;
    if (!result) {
        first_error = Error{result.error()};
        return;
    }
    out = std::move(result).value();
}

// Runs `f`, turning any exception it throws into an error result with the
// exception's text. Lets code that uses throwing layers (the SQLite wrapper)
// answer with a Result at its boundary.
template <class F>
auto capture_errors(F&& f) -> Result<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)();
            return {};
        } else {
            return Result<R>(std::forward<F>(f)());
        }
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

// The reverse of capture_errors: a failed result is thrown as a
// std::runtime_error with its text, a good one gives its value. Lets code
// inside a capture_errors block (or a savepoint) use Result-returning calls.
inline void or_throw(const Status& status) {
    if (!status) throw std::runtime_error(status.error());
}
template <class T>
    requires(!std::is_void_v<T>)
T or_throw(Result<T>&& result) {
    if (!result) throw std::runtime_error(result.error());
    return std::move(result).value();
}

}  // namespace util
