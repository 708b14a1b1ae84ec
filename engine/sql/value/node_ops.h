// The small toolkit every value payload uses for its structural operations:
// a hash accumulator and the writer that renders query text. Kept apart from
// value.h so that only the files that render or hash include it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlr::engine::sql {

// Order-sensitive 64-bit accumulator; hashes live only in memory.
class NodeHasher {
 public:
  void add(uint64_t v) {
    h_ ^= v + 0x9E3779B97F4A7C15ull + (h_ << 6) + (h_ >> 2);
    h_ *= 0xBF58476D1CE4E5B9ull;
  }
  void add_text(std::string_view t) {
    uint64_t x = 0xCBF29CE484222325ull;
    for (unsigned char c : t) x = (x ^ c) * 0x100000001B3ull;
    add(t.size());
    add(x);
  }
  [[nodiscard]] uint64_t finish() const { return h_ ^ (h_ >> 29); }

 private:
  uint64_t h_ = 0x243F6A8885A308D3ull;
};

// Accumulates query text. In pretty mode nested arrays, objects and blocks
// break over lines indented by tabs; a pending line break is written before
// the next text, so one rendering gives one consistent layout however deeply
// values nest.
class SqlWriter {
 public:
  // A writer made while a readable one writes (a clause or a value written
  // apart, then pasted in) is readable as well.
  SqlWriter(std::string& out, bool pretty)
      : out_(out), pretty_(pretty), readable_(active_readable_), infinity_constants_(active_constants_) {}
  ~SqlWriter() {
    if (!owns_active_) return;
    active_readable_ = outer_readable_;
    active_constants_ = outer_constants_;
  }
  SqlWriter(const SqlWriter&) = delete;
  SqlWriter& operator=(const SqlWriter&) = delete;

  void write(std::string_view text) {
    if (new_line_) {
      new_line_ = false;
      out_.push_back('\n');
      out_.append(indent_, '\t');
    }
    out_.append(text);
  }
  [[nodiscard]] bool pretty() const { return pretty_; }
  // Where the next text goes, and what was written from there: a writer
  // that must see how a part's text begins or ends looks back at it, and may
  // put a text in or take one out.
  [[nodiscard]] size_t mark() const { return out_.size(); }
  [[nodiscard]] std::string_view since(size_t mark) const { return std::string_view(out_).substr(mark); }
  void insert(size_t mark, std::string_view text) { out_.insert(mark, text); }
  void erase(size_t mark, size_t n) { out_.erase(mark, n); }
  // Where the dot of the idiom written last as `@.name` or `@.name(...)`
  // stands, and where that idiom's text ends: a range after it takes the
  // dot out, since only `@name..` reads as a range from that path.
  void note_doc_dot(size_t dot, size_t end) {
    doc_dot_ = dot;
    doc_dot_end_ = end;
  }
  [[nodiscard]] std::optional<size_t> doc_dot_ending_here() const {
    if (doc_dot_end_ != out_.size() || doc_dot_ >= out_.size() || out_[doc_dot_] != '.') return std::nullopt;
    return doc_dot_;
  }
  // The export's text: values whose display text does not parse back are
  // written as what reads back as the same node (an infinity as a float
  // literal beyond the float range, a point with a NaN in the GeoJSON form).
  void set_readable() {
    own_active();
    readable_ = active_readable_ = true;
  }
  [[nodiscard]] bool readable() const { return readable_; }
  // Whether a readable writer is writing on this thread: the texts made
  // without a writer (kinds, index parameters) follow it.
  [[nodiscard]] static bool readable_active() { return active_readable_; }
  // The version-3 text's values: an infinite number as its constant, and a
  // point holding one through type::point, the forms its reader is known to
  // take.
  void set_infinity_constants() {
    own_active();
    infinity_constants_ = active_constants_ = true;
  }
  [[nodiscard]] bool infinity_constants() const { return infinity_constants_; }
  // The version-3 text is written by a pass of its own, not by a writer:
  // while one of these lives, the writers it makes (path parts, clauses)
  // and the texts made without one (kinds, index parameters) read back as
  // to_readable_sql's values do, an infinity as a float literal in a kind,
  // a path index or a parameter and as its constant where a value stands.
  class ReadableV3Scope {
   public:
    ReadableV3Scope() : outer_readable_(active_readable_), outer_constants_(active_constants_) {
      active_readable_ = active_constants_ = true;
    }
    ~ReadableV3Scope() {
      active_readable_ = outer_readable_;
      active_constants_ = outer_constants_;
    }
    ReadableV3Scope(const ReadableV3Scope&) = delete;
    ReadableV3Scope& operator=(const ReadableV3Scope&) = delete;

   private:
    bool outer_readable_;
    bool outer_constants_;
  };
  // Inside a computed value (a record, a parameter's value) a table name is
  // a value of its own, which a bare name would read back as a field; in
  // code (statements, futures, closures) a bare name is what was written.
  // The export's text opens one of these where a computed value starts, and
  // the value writer where code starts inside one. Scopes nest.
  class ComputedScope {
   public:
    ComputedScope(SqlWriter& w, bool computed) : w_(w), outer_(w.computed_) { w.computed_ = computed; }
    ~ComputedScope() { w_.computed_ = outer_; }
    ComputedScope(const ComputedScope&) = delete;
    ComputedScope& operator=(const ComputedScope&) = delete;

   private:
    SqlWriter& w_;
    bool outer_;
  };
  [[nodiscard]] bool computed() const { return computed_; }
  // The IF that an ELSE of an outer IF follows: written in its THEN form,
  // whose END leaves that ELSE to the outer one. Set around the writing of
  // the value it ends (fmt_followed_by).
  class ClosedIfScope {
   public:
    ClosedIfScope(SqlWriter& w, const void* statement) : w_(w), outer_(w.closed_if_) { w.closed_if_ = statement; }
    ~ClosedIfScope() { w_.closed_if_ = outer_; }
    ClosedIfScope(const ClosedIfScope&) = delete;
    ClosedIfScope& operator=(const ClosedIfScope&) = delete;

   private:
    SqlWriter& w_;
    const void* outer_;
  };
  [[nodiscard]] bool closes_if(const void* statement) const { return closed_if_ == statement; }
  // The value written in brackets: the part of a value's text that would
  // take the token written after that value (a cast form before a `..`).
  // Set around the writing of the value it ends (fmt_followed_by).
  class BracketScope {
   public:
    BracketScope(SqlWriter& w, const void* value) : w_(w), outer_(w.bracketed_) { w.bracketed_ = value; }
    ~BracketScope() { w_.bracketed_ = outer_; }
    BracketScope(const BracketScope&) = delete;
    BracketScope& operator=(const BracketScope&) = delete;

   private:
    SqlWriter& w_;
    const void* outer_;
  };
  [[nodiscard]] bool brackets(const void* value) const { return value && bracketed_ == value; }
  void open_block() {
    if (pretty_) {
      ++indent_;
      new_line_ = true;
    }
  }
  void close_block() {
    if (pretty_) {
      --indent_;
      new_line_ = true;
    }
  }
  // Marks a pending line break; compact text never shows one.
  void line_break() {
    if (pretty_) new_line_ = true;
  }
  // Between list items: ", " compact, "," and a line break pretty.
  void separator() {
    if (pretty_) {
      write(",");
      new_line_ = true;
    } else {
      write(", ");
    }
  }

 private:
  std::string& out_;
  bool pretty_;
  void own_active() {
    if (owns_active_) return;
    owns_active_ = true;
    outer_readable_ = active_readable_;
    outer_constants_ = active_constants_;
  }
  static inline thread_local bool active_readable_ = false;
  static inline thread_local bool active_constants_ = false;
  bool readable_;
  bool infinity_constants_;
  bool owns_active_ = false;
  bool outer_readable_ = false;
  bool outer_constants_ = false;
  bool computed_ = false;
  const void* closed_if_ = nullptr;
  const void* bracketed_ = nullptr;
  unsigned indent_ = 0;
  size_t doc_dot_ = 0;
  size_t doc_dot_end_ = 0;
  bool new_line_ = false;
};

}  // namespace qlr::engine::sql
