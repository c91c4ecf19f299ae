/*
 * Carries either a value or an error text back to the caller, who has to test it before reading.
 * Both constructors convert implicitly, so a function can return a plain value or make_error(...)
 * directly.
 */
#pragma once
// Error values for fallible calls. Nothing is thrown across module boundaries:
// a call that can fail answers Result<T>, whose error carries the display text.

#include <string>
#include <utility>
#include <variant>

namespace quorvin {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_value.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a failed result std::get throws std::bad_variant_access, so ok() has to be checked first.
  T& value() & { return std::get<0>(m_value); }
  const T& value() const& { return std::get<0>(m_value); }
  T&& value() && { return std::get<0>(std::move(m_value)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Reading the error of a successful result throws likewise, whereas Result<void> answers an
  // empty one.
  const Error& error() const { return std::get<1>(m_value); }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> m_value;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // A separate flag marks the failure, so an error with an empty message still counts as one.
  Result(Error error) : m_error(std::move(error)), m_failed(true) {}

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return m_error; }
  const std::string& message() const { return m_error.message; }

 private:
  Error m_error;
  bool m_failed = false;
};

inline Result<void> success() { return {}; }

}  // namespace quorvin
