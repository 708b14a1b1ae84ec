// The writer behind the compact and pretty query-language text: a per-thread
// pretty state, the writer that owns pretty mode for one rendering, the
// indentation guard, the pending line break, the one-shot adaptor and the
// list joiners. Renderers write through these so that nested pieces follow
// the mode their outermost starter chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::engine::sql {

// A failed write to the sink; renderers stop at the first one.
struct FmtError {
  friend bool operator==(const FmtError&, const FmtError&) = default;
};
using FmtResult = Result<void, FmtError>;

// Where text goes. `alternate` is the "#" flag of the formatting request:
// only a starter reads it, and nested pieces get a sink without it.
class TextSink {
 public:
  virtual ~TextSink() = default;
  [[nodiscard]] virtual FmtResult write_str(std::string_view text) = 0;
  [[nodiscard]] virtual FmtResult write_char(char c) { return write_str(std::string_view(&c, 1)); }
  [[nodiscard]] virtual bool alternate() const { return false; }
};

class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out, bool alternate = false) : out_(out), alternate_(alternate) {}
  FmtResult write_str(std::string_view text) override;
  FmtResult write_char(char c) override;
  [[nodiscard]] bool alternate() const override { return alternate_; }

 private:
  std::string& out_;
  bool alternate_;
};

// Hands a nested piece the parent's sink without the alternate flag, so the
// piece follows the thread's mode instead of starting its own.
class PlainSink final : public TextSink {
 public:
  explicit PlainSink(TextSink& target) : target_(target) {}
  FmtResult write_str(std::string_view text) override { return target_.write_str(text); }
  FmtResult write_char(char c) override { return target_.write_char(c); }

 private:
  TextSink& target_;
};

// Pretty mode is on in this thread (some starter owns it).
[[nodiscard]] bool pretty_active();
// The next text the owner writes starts on a new line at the then-current depth.
void mark_line_break();
// Depth in tabs, for tests and for renderers that need to know it.
[[nodiscard]] uint32_t pretty_indent();

// Starts pretty mode when asked and nobody on this thread owns it yet; only
// the owner turns pending line breaks into a line feed and tabs. Closing
// (the destructor) ends the mode the owner started, on every exit path.
class PrettyWriter final : public TextSink {
 public:
  PrettyWriter(TextSink& target, bool enable);
  // The usual call: the target's own alternate flag decides.
  explicit PrettyWriter(TextSink& target) : PrettyWriter(target, target.alternate()) {}
  ~PrettyWriter() override;
  PrettyWriter(const PrettyWriter&) = delete;
  PrettyWriter& operator=(const PrettyWriter&) = delete;

  FmtResult write_str(std::string_view text) override;
  FmtResult write_char(char c) override;
  [[nodiscard]] bool owner() const { return owner_; }

 private:
  FmtResult flush_line_break();
  TextSink& target_;
  bool owner_ = false;
};

// Raises the depth while it lives; both ends mark a line break. Harmless in
// compact mode, where nobody writes pending breaks.
class PrettyIndentGuard {
 public:
  explicit PrettyIndentGuard(int8_t increment = 1);
  ~PrettyIndentGuard();
  PrettyIndentGuard(const PrettyIndentGuard&) = delete;
  PrettyIndentGuard& operator=(const PrettyIndentGuard&) = delete;

 private:
  int8_t increment_;
};

// A guard only in pretty mode:
//   std::optional<PrettyIndentGuard> g;
//   if (pretty_active()) g.emplace();

// One-shot display adaptor: rendering takes the function out, so a second
// rendering is a programming error and stops the program.
class Fmt {
 public:
  using Fn = std::function<FmtResult(TextSink&)>;
  explicit Fmt(Fn fn) : fn_(std::move(fn)) {}
  FmtResult fmt(TextSink& sink);

 private:
  std::optional<Fn> fn_;
};

// Renders item i of a sequence into the sink.
using ItemFn = std::function<FmtResult(size_t, TextSink&)>;

// The joiners check the mode before every separator, not once per list.
[[nodiscard]] Fmt comma_separated_values(size_t count, ItemFn item);
[[nodiscard]] Fmt comma_separated_flat(size_t count, ItemFn item);
[[nodiscard]] Fmt line_separated(size_t count, ItemFn item);
[[nodiscard]] Fmt blank_line_separated(size_t count, ItemFn item);
[[nodiscard]] Fmt text_separated(size_t count, ItemFn item, std::string separator);
// " | " in both modes.
[[nodiscard]] Fmt fmt_join_with_bar(size_t count, ItemFn item);

// Stops the program on a broken printer invariant (unbalanced start and
// close, an adaptor rendered twice); no input reaches it.
[[noreturn]] void pretty_fatal(std::string_view message);

}  // namespace qlr::engine::sql
