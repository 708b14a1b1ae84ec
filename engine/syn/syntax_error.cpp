/*
 * Builds a linked chain of diagnostics for one parse failure and turns it into a RenderedError.
 * The constructor makes the message node, and each label is put in front of it, so the newest node
 * is the head. The readers go through innermost_first, which restores creation order. The builders
 * consume the object they are called on, and a moved-from error holds no chain.
 */
#include "engine/syn/syntax_error.h"

#include "engine/syn/rendered_error.h"
#include "engine/syn/utf8.h"

namespace qlr::engine::syn {

SyntaxError::SyntaxError(std::string message) : diagnostic_(std::make_unique<Diagnostic>()) {
  diagnostic_->text = std::move(message);
}
SyntaxError::SyntaxError(SyntaxError&&) noexcept = default;
SyntaxError& SyntaxError::operator=(SyntaxError&&) noexcept = default;

// Taking next out before a node is freed leaves that node with a null next, so each deletion stops
// at one node.
SyntaxError::~SyntaxError() {
  // Unlink iteratively: a long chain must not recurse through destructors.
  auto node = std::move(diagnostic_);
  while (node) node = std::move(node->next);
}

SyntaxError SyntaxError::with_span(Span span, MessageKind kind) && {
  auto node = std::make_unique<Diagnostic>();
  node->is_label = true;
  node->span = span;
  node->kind = kind;
  node->next = std::move(diagnostic_);
  diagnostic_ = std::move(node);
  return std::move(*this);
}

SyntaxError SyntaxError::with_labeled_span(Span span, MessageKind kind, std::string label) && {
  auto node = std::make_unique<Diagnostic>();
  node->is_label = true;
  node->span = span;
  node->kind = kind;
  // An empty label still sets the optional, so it stays distinct from the unset one with_span
  // leaves.
  node->label_text = std::move(label);
  node->next = std::move(diagnostic_);
  diagnostic_ = std::move(node);
  return std::move(*this);
}

SyntaxError SyntaxError::with_end_of_input(bool value) && {
  end_of_input_ = value;
  return std::move(*this);
}

namespace {
// The chain runs outermost to innermost; callers want the creation order.
std::vector<const Diagnostic*> innermost_first(const Diagnostic* node) {
  // A message followed by labels A and B is stored as B, A, message and returned as message, A, B.
  // The chain keeps ownership, so the pointers are valid only while it lives.
  std::vector<const Diagnostic*> nodes;
  for (; node; node = node->next.get()) nodes.push_back(node);
  return {nodes.rbegin(), nodes.rend()};
}
}  // namespace

std::vector<std::string> SyntaxError::messages() const {
  std::vector<std::string> out;
  for (auto* n : innermost_first(diagnostic_.get()))
    if (!n->is_label) out.push_back(n->text);
  return out;
}

std::vector<Span> SyntaxError::label_spans() const {
  std::vector<Span> out;
  for (auto* n : innermost_first(diagnostic_.get()))
    if (n->is_label) out.push_back(n->span);
  return out;
}

std::string SyntaxError::message() const {
  auto all = messages();
  // A moved-from error yields no messages, and front() on an empty vector is undefined.
  return all.empty() ? std::string() : all.front();
}

RenderedError SyntaxError::render_on(std::string_view source) const {
  RenderedError out;
  for (auto* n : innermost_first(diagnostic_.get())) {
    if (!n->is_label) {
      out.errors.push_back(n->text);
      continue;
    }
    auto [start, end] = Location::of_span(source, n->span);
    out.snippets.push_back(
        Snippet::from_source_location_range(source, start, end, n->label_text, n->kind));
  }
  return out;
}

RenderedError SyntaxError::render_on_bytes(std::string_view bytes) const {
  return render_on(utf8_lossy(bytes));
}

}  // namespace qlr::engine::syn
