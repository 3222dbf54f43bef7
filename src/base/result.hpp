// Results: every fallible operation returns its value or an error as a value.
// No exception crosses a module boundary.
#pragma once

#include <tl/expected.hpp>

#include <type_traits>
#include <utility>

namespace installer {

// A value or an error. Marked [[nodiscard]] so that no failure is dropped by accident.
template <class T, class E>
class [[nodiscard]] Expected : public tl::expected<T, E> {
  using Base = tl::expected<T, E>;

 public:
  using Base::Base;
  Expected(const Base& b) : Base(b) {}         // NOLINT(google-explicit-constructor)
  Expected(Base&& b) : Base(std::move(b)) {}   // NOLINT(google-explicit-constructor)
};

template <class E>
[[nodiscard]] auto fail(E&& e) {
  return tl::make_unexpected(std::forward<E>(e));
}

namespace detail {
// The value that TRY yields: the result's value, or nothing for a result
// without one (this version of tl::expected has no value() for void).
template <class R>
auto try_take_value(R&& result) {
  using T = typename std::remove_cvref_t<R>::value_type;
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return T(std::move(result).value());
  }
}
}  // namespace detail


}  // namespace installer

// TRY(expr): evaluates a result; on error returns it from the enclosing function,
// otherwise yields the value (void for results without a value).
// TRY(expr, adapter): the same for a result of another error type; the error is
// returned as adapter(error), so the mapping stands beside the call:
//   auto key = TRY(registry::open_key(...), registry_error);
// The adapter is anything callable with the error: a function (also an
// overloaded one), a lambda, or an aggregate type such as Error::Io.
#define INSTALLER_TRY_CAT2(a, b) a##b
#define INSTALLER_TRY_CAT(a, b) INSTALLER_TRY_CAT2(a, b)
#define INSTALLER_TRY_PICK(expr, adapter, name, ...) name
#define TRY(...) INSTALLER_TRY_PICK(__VA_ARGS__, INSTALLER_TRY_MAPPED, INSTALLER_TRY_SAME, )(__VA_ARGS__)
#define INSTALLER_TRY_SAME(expr) INSTALLER_TRY_IMPL(expr, )
#define INSTALLER_TRY_MAPPED(expr, adapter) INSTALLER_TRY_IMPL(expr, adapter)
#define INSTALLER_TRY_IMPL(expr, adapter) \
  INSTALLER_TRY_NAMED(INSTALLER_TRY_CAT(try_result_, __COUNTER__), expr, adapter)
#define INSTALLER_TRY_NAMED(result, expr, adapter)                                     \
  __extension__({                                                                      \
    auto&& result = (expr);                                                            \
    if (!result) return ::tl::make_unexpected(adapter(std::move(result).error()));     \
    ::installer::detail::try_take_value(std::move(result));                            \
  })
