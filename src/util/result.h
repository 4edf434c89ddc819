#pragma once
// One result type for the whole core: a value, or an error carrying a short
// machine code (for tests) and the sentence the user sees.

#include <ostream>
#include <string>
#include <utility>
#include <variant>

namespace tovali {

struct Error {
  std::string message;  // user-facing sentence, sent to the page as is
  std::string code;     // optional stable tag for tests and callers

  Error() = default;
  explicit Error(std::string msg, std::string c = {}) : message(std::move(msg)), code(std::move(c)) {}
  bool operator==(const Error&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Error& e) {
  os << "Error(" << e.message;
  if (!e.code.empty()) os << " [" << e.code << "]";
  return os << ")";
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { return err_; }
  Error&& error() && { return std::move(err_); }

 private:
  Error err_;
  bool ok_ = true;
};

inline Result<void> ok() { return {}; }
// The codes callers branch on.
namespace error_code {
inline constexpr const char* kMissing = "missing";         // nothing at the path
inline constexpr const char* kLink = "link";               // a symbolic link where none may be
inline constexpr const char* kNotRegular = "not_regular";  // a folder, device or FIFO, not a file
inline constexpr const char* kStopped = "stopped";         // a copy the caller stopped
inline constexpr const char* kThread = "thread";           // no thread could be started
inline constexpr const char* kFault = "fault";             // the job threw
inline constexpr const char* kAssetNotFound = "asset_not_found";
inline constexpr const char* kExists = "exists";            // the destination is taken
inline constexpr const char* kUnsupported = "unsupported";  // the file system cannot do this
}  // namespace error_code

inline Error fail(std::string message, std::string code = {}) { return Error(std::move(message), std::move(code)); }

template <class T>
std::ostream& operator<<(std::ostream& os, const Result<T>& r) {
  if (!r.ok()) return os << r.error();
  if constexpr (std::is_void_v<T>) {
    return os << "Ok";
  } else if constexpr (requires(std::ostream & o, const T& t) { o << t; }) {
    return os << "Ok(" << r.value() << ")";
  } else {
    return os << "Ok(...)";
  }
}

}  // namespace tovali

// Propagate an error from an expression returning Result<...>.
#define TOVALI_TRY(expr)                                              \
  do {                                                                \
    auto&& tovali_try_r_ = (expr);                                    \
    if (!tovali_try_r_.ok()) return std::move(tovali_try_r_).error(); \
  } while (0)

// Unwrap a Result<T> into a declaration, or return its error:
//   TOVALI_TRY_ASSIGN(auto rules, parse_rules(text));
// Expands to statements, so it cannot be the lone body of an if or a loop,
// and its hidden name is made from the line: one use a line.
#define TOVALI_TRY_CAT_INNER_(a, b) a##b
#define TOVALI_TRY_CAT_(a, b) TOVALI_TRY_CAT_INNER_(a, b)
#define TOVALI_TRY_ASSIGN(decl, ...) TOVALI_TRY_ASSIGN_AT_(TOVALI_TRY_CAT_(tovali_try_v_, __LINE__), decl, __VA_ARGS__)
#define TOVALI_TRY_ASSIGN_AT_(tmp, decl, ...)   \
  auto tmp = (__VA_ARGS__);                     \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
