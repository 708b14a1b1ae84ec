// Structured tracing: levelled events and spans with key/value fields,
// filtered by target (a module path such as "quorin.store.query" or
// "veldrindb::core::kvs::tx").
//
// Silent unless the user asks: nothing is written while QUORIN_LOG is unset
// or empty, because the standard error stream otherwise carries only the
// tool's final failure line. QUORIN_LOG holds comma-separated directives:
// a bare level sets the default ("debug"), TARGET=LEVEL sets the level for
// a target and everything below it ("quorin.store=trace,warn"); levels are
// trace, debug, info, warn, error and off. The longest matching target wins;
// without a bare level the default is off. Lines go to stderr, or are
// appended to the file named by QUORIN_LOG_FILE.
//
// Cost when disabled: QLR_EVENT and span_enabled() read one atomic before
// anything is formatted or any field argument is evaluated.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qlr::platform::trace {

enum class Level : uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

[[nodiscard]] std::string_view level_name(Level level);  // "TRACE" .. "ERROR"

// A field value that must never reach a log: rendered as "[REDACTED]".
struct Secret {
  std::string_view value;
};

// A field value, borrowed for the duration of one call.
class Value {
 public:
  enum class Kind : uint8_t { text, integer, unsigned_integer, floating, boolean, redacted };

  Value(std::string_view v) : kind_(Kind::text), text_(v) {}
  Value(const char* v) : kind_(Kind::text), text_(v) {}
  Value(const std::string& v) : kind_(Kind::text), text_(v) {}
  Value(bool v) : kind_(Kind::boolean), b_(v) {}
  Value(int v) : kind_(Kind::integer), i_(v) {}
  Value(long v) : kind_(Kind::integer), i_(v) {}
  Value(long long v) : kind_(Kind::integer), i_(v) {}
  Value(unsigned v) : kind_(Kind::unsigned_integer), u_(v) {}
  Value(unsigned long v) : kind_(Kind::unsigned_integer), u_(v) {}
  Value(unsigned long long v) : kind_(Kind::unsigned_integer), u_(v) {}
  Value(double v) : kind_(Kind::floating), f_(v) {}
  Value(float v) : kind_(Kind::floating), f_(v) {}
  Value(Secret) : kind_(Kind::redacted) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // Text values are quoted with escapes; secrets give [REDACTED].
  void render(std::string& out) const;

 private:
  Kind kind_;
  std::string_view text_;
  union {
    int64_t i_;
    uint64_t u_ = 0;
    double f_;
    bool b_;
  };
};

struct Field {
  std::string_view key;
  Value value;
};

struct TraceError {
  std::string message;
  friend bool operator==(const TraceError&, const TraceError&) = default;
};

// A parsed QUORIN_LOG value.
class Filter {
 public:
  static constexpr uint8_t kOff = 5;

  // Everything off.
  Filter() = default;
  [[nodiscard]] static Result<Filter, TraceError> parse(std::string_view spec);

  [[nodiscard]] bool enabled(std::string_view target, Level level) const;
  // The most verbose level any directive admits, as a threshold: 0 (trace)
  // .. 4 (error), or 5 when everything is off.
  [[nodiscard]] uint8_t threshold() const;

 private:
  struct Directive {
    std::string target;
    uint8_t threshold;
  };
  uint8_t default_threshold_ = kOff;
  std::vector<Directive> directives_;
};

// Output hook for tests and embedding: receives each line without its
// trailing line feed. `context` is passed back unchanged.
using LineWriter = void (*)(void* context, std::string_view line);

// Reads QUORIN_LOG and QUORIN_LOG_FILE once; later calls do nothing. Call
// early in main (before starting threads); the first trace call does it
// otherwise. An invalid QUORIN_LOG leaves tracing off and says so on stderr
// (the user asked for diagnostics, so one line there is expected).
void init_from_env();

// Replace the filter or the output at run time (tests, tools).
void set_filter(const Filter& filter);
void set_writer(LineWriter writer, void* context);
// Back to the configured output (stderr or QUORIN_LOG_FILE).
void reset_writer();

namespace detail {
inline constexpr uint8_t kUninitialised = 0xFF;
extern std::atomic<uint8_t> g_threshold;
uint8_t init_threshold();
}  // namespace detail

// The cheap test: could any target log at this level?
[[nodiscard]] inline bool level_enabled(Level level) {
  uint8_t t = detail::g_threshold.load(std::memory_order_relaxed);
  if (t == detail::kUninitialised) [[unlikely]] t = detail::init_threshold();
  return static_cast<uint8_t>(level) >= t;
}

// The full test: the level check, then the target filter.
[[nodiscard]] bool enabled(Level level, std::string_view target);

// Writes one event when enabled; prefer QLR_EVENT, which skips evaluating
// the fields when the level is off.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// A span: opened when made (an "enter" line), closed when destroyed (an
// "exit" line with the elapsed time). While entered on a thread, events of
// that thread show the span's name and fields as context. A disabled span
// costs the level check and holds nothing.
class Span {
 public:
  Span() = default;  // disabled
  Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(Span&& other) noexcept;
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  [[nodiscard]] bool is_enabled() const { return data_ != nullptr; }

  // Makes this span the innermost context of the calling thread until the
  // guard ends. Asynchronous code re-enters around each resumption.
  class Entered {
   public:
    ~Entered();
    Entered(Entered&& other) noexcept;
    Entered& operator=(Entered&&) = delete;
    Entered(const Entered&) = delete;

   private:
    friend class Span;
    explicit Entered(const void* data);
    const void* data_;
  };
  [[nodiscard]] Entered enter() const;

  struct Data;

 private:
  Data* data_ = nullptr;
};

// A span entered on this thread for the current scope.
class ScopedSpan {
 public:
  ScopedSpan(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields = {});
  ScopedSpan(const ScopedSpan&) = delete;
  ScopedSpan& operator=(const ScopedSpan&) = delete;

 private:
  Span span_;
  Span::Entered entered_;
};

}  // namespace qlr::platform::trace

// QLR_EVENT(level, target, message, {"key", value}, ...): fields are not
// evaluated unless the level is enabled.
#define QLR_EVENT(level, target, message, ...)                                              \
  do {                                                                                      \
    if (::qlr::platform::trace::level_enabled(level)) {                                     \
      ::qlr::platform::trace::event((level), (target), (message), {__VA_ARGS__});           \
    }                                                                                       \
  } while (0)
