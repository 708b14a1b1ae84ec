/*
 * Turns events and spans into single text lines and hands them to a writer callback or a file
 * descriptor. The first initialisation reads the filter and output from the environment, once per
 * process. A line must pass the cached threshold and then the filter's directives. Entered spans
 * sit on a per-thread stack, and their labels are put into that thread's lines. Lines are built
 * without the lock and written under the state mutex, so lines from different threads do not mix.
 */
#include "platform/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/env.h"
#include "platform/time.h"

namespace qlr::platform::trace {

namespace detail {
// Mirrors the lowest threshold in the active filter. Relaxed access is enough, because the filter
// itself is only read under the state mutex.
std::atomic<uint8_t> g_threshold{kUninitialised};
}  // namespace detail

namespace {

// The mutex guards every other member, and is also held while a line is written.
struct State {
  std::mutex mutex;
  Filter filter;
  int fd = STDERR_FILENO;  // configured output
  LineWriter writer = nullptr;
  void* writer_context = nullptr;
};

// Built on first use, so code running in another static initialiser can already trace.
State& state() {
  static State s;
  return s;
}

std::once_flag g_init_once;

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write may take only part of the data; the loop carries on with the rest.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a log line that cannot be written is dropped, never fatal
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Caller holds the state mutex.
void emit_line_locked(State& s, std::string& line) {
  if (s.writer != nullptr) {
    // The writer gets the line without a newline and runs with the mutex held. It must not emit
    // trace lines itself, as that would lock the same non-recursive mutex again.
    s.writer(s.writer_context, line);
    return;
  }
  line.push_back('\n');
  write_all(s.fd, line);
}

void do_init() {
  State& s = state();
  const auto spec = env_get("QUORIN_LOG");
  Filter filter;
  std::string complaint;
  if (spec && !spec->empty()) {
    auto parsed = Filter::parse(*spec);
    if (parsed) {
      filter = std::move(*parsed);
    } else {
      complaint = "QUORIN_LOG ignored: " + parsed.error().message;
    }
  }
  // The stream the program made its standard error, which may not be
  // descriptor 2.
  const int err_fd = ::fileno(stderr);
  int fd = err_fd;
  // With everything off the log file is neither opened nor created.
  if (filter.threshold() != Filter::kOff) {
    if (const auto path = env_get("QUORIN_LOG_FILE"); path && !path->empty()) {
      // O_APPEND puts each write at the current end of the file, so earlier content stays and
      // several processes can share it. The descriptor stays open for the rest of the process.
      fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0) {
        complaint = "QUORIN_LOG_FILE \"" + *path + "\" cannot be opened: " + std::strerror(errno) +
                    "; tracing to stderr";
        fd = err_fd;
      }
    }
  }
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
  s.fd = fd;
  if (!complaint.empty()) {
    complaint.push_back('\n');
    // Goes straight to standard error, not to the log file or a writer, so a configuration mistake
    // is seen there.
    write_all(err_fd, complaint);
  }
  detail::g_threshold.store(s.filter.threshold(), std::memory_order_relaxed);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// 0..4 for the levels, Filter::kOff for "off"; -1 when unknown.
int parse_threshold(std::string_view text) {
  std::string lower(text);
  // Folds ASCII letters only, so the result does not depend on the locale.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "trace") return 0;
  if (lower == "debug") return 1;
  if (lower == "info") return 2;
  if (lower == "warn" || lower == "warning") return 3;
  if (lower == "error") return 4;
  if (lower == "off") return Filter::kOff;
  return -1;
}

// "quorin.store" covers "quorin.store" and "quorin.store.query", not "quorin.storex".
bool target_matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  if (target.size() == prefix.size()) return true;
  // In range, because the target starts with the prefix and is longer than it.
  const char next = target[prefix.size()];
  return next == '.' || next == ':';
}

// Control bytes are escaped in both modes, so text holding a newline still gives one output line.
// With quote set, backslashes and quotes are escaped too, so the closing quote of a field value
// stays unambiguous. Bytes from 0x80 up pass through, which leaves UTF-8 intact. In the switch,
// continue means the character is finished, while break goes on to the control-byte test.
void append_escaped(std::string& out, std::string_view text, bool quote) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\\':
        if (quote) {
          out += "\\\\";
          continue;
        }
        break;
      case '"':
        if (quote) {
          out += "\\\"";
          continue;
        }
        break;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
}

void append_fields(std::string& out, std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    out.push_back(' ');
    out.append(f.key);
    out.push_back('=');
    f.value.render(out);
  }
}

// The calling thread's entered spans, outermost first.
thread_local std::vector<const Span::Data*> t_stack;

// A steady clock, so span durations are not disturbed when the system time is set.
int64_t steady_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Lives on the heap at a fixed address, so stack entries and guards stay valid when the Span that
// owns it is moved. The label is rendered once, at construction, and reused by each line within
// the span.
struct Span::Data {
  Level level;
  std::string target;
  std::string label;  // name{fields}
  int64_t started;
};

namespace {

// Builds everything before the message: "<time> INFO target: outer{a=1}:inner: " inside two spans,
// or "<time> INFO target: " with none. extra is the span whose own enter or exit line is being
// written.
std::string line_head(Level level, std::string_view target, const Span::Data* extra) {
  std::string line = format_rfc3339_fixed(now(), FractionDigits::micros);
  line.push_back(' ');
  line.append(level_name(level));
  line.push_back(' ');
  line.append(target);
  line.push_back(':');
  bool any = false;
  for (const Span::Data* d : t_stack) {
    line.append(any ? ":" : " ");
    line.append(d->label);
    any = true;
  }
  // Skips the label when that span is already the innermost entry, which would otherwise print it
  // twice.
  if (extra != nullptr && (t_stack.empty() || t_stack.back() != extra)) {
    line.append(any ? ":" : " ");
    line.append(extra->label);
    any = true;
  }
  if (any) line.push_back(':');
  line.push_back(' ');
  return line;
}

void emit(std::string& line) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  emit_line_locked(s, line);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  // Reached only by a value that is not one of the enumerators, such as one made by a cast.
  return "?";
}

void Value::render(std::string& out) const {
  char buf[64];
  switch (kind_) {
    case Kind::text:
      out.push_back('"');
      append_escaped(out, text_, true);
      out.push_back('"');
      return;
    case Kind::integer: {
      auto r = std::to_chars(buf, buf + sizeof buf, i_);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::unsigned_integer: {
      auto r = std::to_chars(buf, buf + sizeof buf, u_);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::floating: {
      // Writes the shortest text that reads back as the same value, 0.1 as "0.1", whatever the
      // locale.
      auto r = std::to_chars(buf, buf + sizeof buf, f_);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::boolean: out.append(b_ ? "true" : "false"); return;
    // Prints fixed text, so neither the value nor its length shows in the log.
    case Kind::redacted: out.append("[REDACTED]"); return;
  }
}

// Reads comma-separated directives, each a bare level for the default or target=level.
// "info,quorin.store=debug" sets the default to 2 and quorin.store to 1. Empty pieces are skipped,
// but one bad piece rejects the whole text, so a filter is never half applied.
Result<Filter, TraceError> Filter::parse(std::string_view spec) {
  Filter f;
  while (true) {
    const size_t comma = spec.find(',');
    const std::string_view piece = trim(spec.substr(0, comma));
    if (!piece.empty()) {
      // Splits at the first '=', so "a=b=info" has the level "b=info" and is refused.
      const size_t eq = piece.find('=');
      const std::string_view level_text = eq == std::string_view::npos ? piece : trim(piece.substr(eq + 1));
      const int t = parse_threshold(level_text);
      if (t < 0) {
        return fail(TraceError{"invalid directive \"" + std::string(piece) + "\": unknown level \"" +
                               std::string(level_text) + "\""});
      }
      if (eq == std::string_view::npos) {
        f.default_threshold_ = static_cast<uint8_t>(t);
      } else {
        const std::string_view target = trim(piece.substr(0, eq));
        if (target.empty()) {
          return fail(TraceError{"invalid directive \"" + std::string(piece) + "\": empty target"});
        }
        // A repeated target keeps the last level, like a repeated default.
        auto same = std::find_if(f.directives_.begin(), f.directives_.end(),
                                 [&](const Directive& d) { return d.target == target; });
        if (same != f.directives_.end()) {
          same->threshold = static_cast<uint8_t>(t);
        } else {
          f.directives_.push_back(Directive{std::string(target), static_cast<uint8_t>(t)});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  return f;
}

// The longest matching directive decides, whatever the order they were given in. With
// "quorin=warn,quorin.store=debug", a debug line from quorin.store.query gets threshold 1 and
// passes, while one from quorin.net gets 3 and does not. Without a match the default applies.
bool Filter::enabled(std::string_view target, Level level) const {
  uint8_t threshold = default_threshold_;
  size_t best = 0;
  bool found = false;
  for (const Directive& d : directives_) {
    if ((!found || d.target.size() > best) && target_matches(target, d.target)) {
      threshold = d.threshold;
      best = d.target.size();
      found = true;
    }
  }
  return static_cast<uint8_t>(level) >= threshold;
}

// The lowest threshold anywhere in the filter: "warn,quorin.store=debug" gives 1. A level below it
// cannot pass for any target; a level at or above it still needs enabled to decide.
uint8_t Filter::threshold() const {
  uint8_t t = default_threshold_;
  for (const Directive& d : directives_) t = std::min(t, d.threshold);
  return t;
}

uint8_t detail::init_threshold() {
  // Threads that arrive during the first initialisation wait for it to finish, so the load below
  // sees the stored threshold.
  std::call_once(g_init_once, do_init);
  return g_threshold.load(std::memory_order_relaxed);
}

void init_from_env() { (void)detail::init_threshold(); }

void set_filter(const Filter& filter) {
  // Initialises first; otherwise a later first use would replace this filter with the one from the
  // environment.
  init_from_env();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = filter;
  detail::g_threshold.store(filter.threshold(), std::memory_order_relaxed);
}

// Writers are called under the same mutex, so once this returns the previous writer is no longer
// running and its context can be released. The new context must stay valid until the writer is
// replaced.
void set_writer(LineWriter writer, void* context) {
  init_from_env();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.writer = writer;
  s.writer_context = context;
}

void reset_writer() { set_writer(nullptr, nullptr); }

bool enabled(Level level, std::string_view target) {
  // Rejects on the level alone before taking the mutex.
  if (!level_enabled(level)) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.filter.enabled(target, level);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  // Nothing is formatted until the filter has accepted the line. If the filter changes after this,
  // the line is still written.
  if (!enabled(level, target)) return;
  std::string line = line_head(level, target, nullptr);
  append_escaped(line, message, false);
  append_fields(line, fields);
  emit(line);
}

Span::Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
  // A filtered-out span gets no data; entering and destroying it then do nothing and print
  // nothing.
  if (!enabled(level, target)) return;
  data_ = new Data{level, std::string(target), std::string(name), steady_nanos()};
  if (fields.size() != 0) {
    std::string rendered;
    append_fields(rendered, fields);
    data_->label.push_back('{');
    data_->label.append(rendered, 1);  // drop the leading space
    data_->label.push_back('}');
  }
  // The span is not on the stack yet, so it is passed as extra to appear in its own enter line.
  std::string line = line_head(level, target, data_);
  line.append("enter");
  emit(line);
}

// Writes the exit line with whole microseconds, cut not rounded: 1999 ns gives 1. Only the calling
// thread's stack is cleaned, so a span must not be destroyed while another thread still has it
// entered.
Span::~Span() {
  if (data_ == nullptr) return;
  std::string line = line_head(data_->level, data_->target, data_);
  line.append("exit elapsed_us=");
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, (steady_nanos() - data_->started) / 1000);
  line.append(buf, r.ptr);
  emit(line);
  // A guard that outlives its span must not leave a dangling context entry;
  // the guard itself only compares the pointer and never reads through it.
  std::erase(t_stack, data_);
  delete data_;
}

Span::Span(Span&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // Takes over the current span, so that its exit line is written at the end of this block, once
    // data_ already holds the new one.
    Span old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

// Entering the same span twice pushes two entries, and each guard removes one. The stack is per
// thread, so a guard must end on the thread that made it.
Span::Entered Span::enter() const {
  if (data_ != nullptr) t_stack.push_back(data_);
  return Entered(data_);
}

Span::Entered::Entered(const void* data) : data_(data) {}

// The moved-from guard is left null, so the entry is removed only once.
Span::Entered::Entered(Entered&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

Span::Entered::~Entered() {
  if (data_ == nullptr) return;
  // Guards normally end in reverse order; search anyway so a misordered
  // exit cannot leave a dangling entry behind.
  for (size_t i = t_stack.size(); i-- > 0;) {
    if (t_stack[i] == data_) {
      t_stack.erase(t_stack.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

// entered_ is made from span_, so span_ must be declared first. Destruction then runs in reverse:
// the stack entry goes before the exit line is written.
ScopedSpan::ScopedSpan(Level level, std::string_view target, std::string_view name,
                       std::initializer_list<Field> fields)
    : span_(level, target, name, fields), entered_(span_.enter()) {}

}  // namespace qlr::platform::trace
