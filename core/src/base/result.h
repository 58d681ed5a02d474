/*
 * Holds the outcome of a call as either a success or a CoreError, so callers must test ok() before
 * reading either side. Result<T> keeps both in one variant, while Result<void> needs only an
 * optional error that is empty on success. Both convert implicitly from CoreError, so a function
 * can return an error directly.
 */
#pragma once
// Result<T>: a value or a CoreError. Errors are values throughout the core.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace wendrel {

template <class T>
class [[nodiscard]] Result {
 public:
  // The alternative is chosen by position, not by type, so ok() stays correct even when T could
  // itself be built from a CoreError.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(CoreError err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Reading the error of a successful Result<T> throws std::bad_variant_access; the void form
  // dereferences an empty optional, which is undefined.
  const CoreError& error() const& { return std::get<1>(v_); }
  CoreError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CoreError err) : err_(std::move(err)) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const CoreError& error() const& { return *err_; }
  CoreError&& error() && { return std::move(*err_); }

 private:
  std::optional<CoreError> err_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace wendrel

// Return the error of an expression's Result from the enclosing function.
#define WENDREL_TRY(expr)                                               \
  do {                                                                  \
    auto wendrel_try_r_ = (expr);                                       \
    if (!wendrel_try_r_.ok()) return std::move(wendrel_try_r_).error(); \
  } while (0)
