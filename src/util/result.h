/*
 * Holds an outcome as a variant whose index tells success (0) from failure (1). fail() builds a
 * Failure that converts to a Result of any value type, so an error can be returned without naming
 * that type.
 */
#pragma once
// A value or an error, as returned by every engine layer.
#include <string>
#include <utility>
#include <variant>

namespace tolv {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// Copies the message, so the error owns its text instead of pointing at it.
inline Failure<std::string> fail(const char* message) { return {std::string(message)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // Chosen by index, since T and E may be the same type, as in Result<std::string>.
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Failure<F> failure) : data_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Throws std::bad_variant_access on a success.
  const E& error() const { return std::get<1>(data_); }
  E& error() { return std::get<1>(data_); }

 private:
  std::variant<T, E> data_;
};

struct Unit {};

template <class E = std::string>
using Status = Result<Unit, E>;

inline constexpr Unit ok_unit{};

}  // namespace tolv
