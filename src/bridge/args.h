// Typed arguments and answers for bound methods. MakeHandler wraps an ordinary
// callable (say `[&](std::vector<std::string> ids) { return svc.StartClean(ids); }`)
// into a Handler that decodes the page's JSON array into the callable's
// parameters, rejects what does not decode with a clear message before the
// callable runs, and turns its return value into an answer.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json.h"
#include "bridge/bridge.h"

namespace tidyhawk::bridge {

namespace detail {

template <typename T> struct IsVector : std::false_type {};
template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsResult : std::false_type {};
template <typename T> struct IsResult<std::expected<T, Error>> : std::true_type {};

// "number" for floats and integers alike: the page does not tell them apart.
inline std::string_view KindOf(const Json& v) { return v.is_number() ? "number" : v.type_name(); }


template <typename T>
std::string Expected() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_integral_v<T>) return "an integer";
  else if constexpr (std::is_floating_point_v<T>) return "a number";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    std::string inner = Expected<E>();
    // "a string" -> "strings", "an integer" -> "integers"
    auto space = inner.find(' ');
    return "an array of " + (space == std::string::npos ? inner : inner.substr(space + 1)) + "s";
  } else if constexpr (IsOptional<T>::value) {
    return Expected<typename T::value_type>() + " or null";
  } else return "an object";
}

template <typename T>
Result<T> Decode(const Json& v, const std::string& where) {
  auto mismatch = [&]() {
    return Fail(fmt::format("{}: expected {}, got {}", where, Expected<T>(), KindOf(v)));
  };
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return mismatch();
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    // Integers travel as JSON numbers; a fraction or an out-of-range value is
    // refused rather than silently truncated.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return Fail(fmt::format("{}: {} is out of range", where, u));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if (std::cmp_less(i, std::numeric_limits<T>::min()) ||
          std::cmp_greater(i, std::numeric_limits<T>::max()))
        return Fail(fmt::format("{}: {} is out of range", where, i));
      return static_cast<T>(i);
    }
    if (v.is_number_float()) {
      double d = v.get<double>();
      if (std::trunc(d) != d || d < static_cast<double>(std::numeric_limits<T>::min()) ||
          d >= std::ldexp(1.0, std::numeric_limits<T>::digits))
        return Fail(fmt::format("{}: expected an integer, got {}", where, d));
      return static_cast<T>(d);
    }
    return mismatch();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return mismatch();
    return v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return mismatch();
    return v.get<std::string>();
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return T{};
    using Inner = typename T::value_type;
    auto inner = Decode<Inner>(v, where);
    if (!inner) {
      // Say that null would have done too.
      if (inner.error().message() ==
          fmt::format("{}: expected {}, got {}", where, Expected<Inner>(), KindOf(v)))
        return mismatch();
      return Fail(inner.error());
    }
    return T(std::move(*inner));
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return mismatch();
    T out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = Decode<typename T::value_type>(v[i], fmt::format("{}: item {}", where, i + 1));
      if (!item) return Fail(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  } else {
    // A record with its own from_json.
    try {
      return v.get<T>();
    } catch (const nlohmann::json::exception& e) {
      return Fail(fmt::format("{}: {}", where, JsonErrorMessage(e.what())));
    }
  }
}

template <typename Tuple, std::size_t... I>
Result<Tuple> DecodeTuple(const Json& args, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  // Trailing std::optional parameters may be left out by the caller: they
  // then decode as null.
  constexpr bool optionalAt[] = {IsOptional<std::tuple_element_t<I, Tuple>>::value..., false};
  std::size_t least = n;
  while (least > 0 && optionalAt[least - 1]) least--;
  if (!args.is_array())
    return Fail(fmt::format("arguments: expected an array, got {}", KindOf(args)));
  if (args.size() < least || args.size() > n) {
    if (least == n || args.size() < least)
      return Fail(fmt::format("expected {} argument{}, got {}", least, least == 1 ? "" : "s", args.size()));
    return Fail(fmt::format("expected {} to {} arguments, got {}", least, n, args.size()));
  }
  static const Json kNull;
  Tuple out;
  std::optional<Error> err;
  // Left to right, stopping at the first failure.
  (void)((err ? false : [&] {
    auto v = Decode<std::tuple_element_t<I, Tuple>>(I < args.size() ? args[I] : kNull, fmt::format("argument {}", I + 1));
    if (!v) {
      err = v.error();
      return false;
    }
    std::get<I>(out) = std::move(*v);
    return true;
  }()) && ...);
  if (err) return Fail(*err);
  return out;
}

template <typename F> struct Callable : Callable<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct Callable<R (C::*)(A...) const> {
  using Ret = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <typename R, typename... A>
struct Callable<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};

template <typename R, typename Invoke>
Result<Json> Answer(Invoke&& invoke) {
  if constexpr (std::is_void_v<R>) {
    invoke();
    return Json(nullptr);
  } else if constexpr (std::is_same_v<R, Status>) {
    Status s = invoke();
    if (!s) return Fail(s.error());
    return Json(nullptr);
  } else if constexpr (IsResult<R>::value) {
    R r = invoke();
    if (!r) return Fail(r.error());
    if constexpr (std::is_same_v<typename R::value_type, Json>) return std::move(*r);
    else return Json(std::move(*r));
  } else {
    return Json(invoke());
  }
}

}  // namespace detail

// Decodes `args` (the call's array) into exactly the given types, or fails
// with "expected 1 argument, got 0", "argument 1: expected an array of
// strings, got number", "argument 1: item 2: expected a string, got null".
template <typename... Ts>
Result<std::tuple<Ts...>> DecodeArgs(const Json& args) {
  return detail::DecodeTuple<std::tuple<Ts...>>(args, std::index_sequence_for<Ts...>{});
}

// Wraps a callable whose parameters are decodable (bool, integers, floating
// point, std::string, Json, std::vector and std::optional of those, or records
// with a from_json) and whose return is void, Status, Result<T> or a value
// convertible to Json. The callable must be safe to call from several threads
// at once; generic lambdas cannot be wrapped (their parameters are unknown).
template <typename F>
Handler MakeHandler(F f) {
  using Traits = detail::Callable<F>;
  using Args = typename Traits::Args;
  return [f = std::move(f)](const Json& args) -> Result<Json> {
    auto decoded = detail::DecodeTuple<Args>(args, std::make_index_sequence<std::tuple_size_v<Args>>{});
    if (!decoded) return Fail(decoded.error());
    return std::apply(
        [&](auto&... a) {
          return detail::Answer<typename Traits::Ret>([&]() -> decltype(auto) {
            return f(std::move(a)...);
          });
        },
        *decoded);
  };
}

}  // namespace tidyhawk::bridge
