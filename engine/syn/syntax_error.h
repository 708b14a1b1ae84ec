// Parse failures: a short chain of diagnostics, each a message or a label on
// a span of the source. Parsers create the error where they fail and add
// labels as it travels outward; it is rendered once, against the source, by
// the entry point that ran the parse.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syn/span.h"

namespace qlr::engine::syn {

struct RenderedError;

enum class MessageKind : uint8_t { Error, Suggestion };

struct Diagnostic {
  bool is_label = false;
  std::string text;                        // the message (for a message node)
  Span span;                               // label nodes only
  std::optional<std::string> label_text;   // label nodes only
  MessageKind kind = MessageKind::Error;   // label nodes only
  std::unique_ptr<Diagnostic> next;        // the inner node, created earlier
};

class SyntaxError {
 public:
  explicit SyntaxError(std::string message);
  SyntaxError(SyntaxError&&) noexcept;
  SyntaxError& operator=(SyntaxError&&) noexcept;
  ~SyntaxError();

  // A label without text in front of the chain.
  SyntaxError with_span(Span span, MessageKind kind = MessageKind::Error) &&;
  SyntaxError with_labeled_span(Span span, MessageKind kind, std::string label) &&;
  // Failures caused by the text ending too early; rendering ignores it.
  SyntaxError with_end_of_input(bool value = true) &&;

  [[nodiscard]] bool end_of_input() const { return end_of_input_; }
  [[nodiscard]] const Diagnostic& diagnostic() const { return *diagnostic_; }

  // Innermost first, as rendering lists them.
  [[nodiscard]] std::vector<std::string> messages() const;
  [[nodiscard]] std::vector<Span> label_spans() const;
  // The first message created (the statement of what went wrong).
  [[nodiscard]] std::string message() const;

  [[nodiscard]] RenderedError render_on(std::string_view source) const;
  // For sources that may hold invalid UTF-8: each invalid sequence is shown
  // as U+FFFD.
  [[nodiscard]] RenderedError render_on_bytes(std::string_view bytes) const;

 private:
  std::unique_ptr<Diagnostic> diagnostic_;
  bool end_of_input_ = false;
};

}  // namespace qlr::engine::syn
