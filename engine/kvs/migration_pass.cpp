#include "engine/kvs/migration_pass.h"

#include <utility>

namespace qlr::engine::kvs {

namespace {

// Unicode scalar values: every byte that does not continue a sequence.
uint64_t count_chars(std::string_view text) {
  uint64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

syn::Location location_of(MigrationPosition p) {
  return syn::Location{static_cast<size_t>(p.line), static_cast<size_t>(p.column)};
}

}  // namespace

MigrationPass::MigrationPass(std::vector<MigrationIssue>& issues, std::string& output,
                             const std::vector<sql::Value>& origin, MigrationFlags flags)
    : output_(output), issues_(issues), origin_(origin), flags_(flags) {
  output_.clear();
}

MigrationPass::~MigrationPass() { output_.append(pending_); }

FmtResult MigrationPass::write_str(std::string_view text) {
  while (true) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(text);
      pending_columns_ += count_chars(text);
      return {};
    }
    output_.append(pending_);
    output_.append(text.substr(0, nl));
    output_.push_back('\n');
    pending_.clear();
    pending_columns_ = 0;
    flushed_columns_ = 0;
    ++lines_;
    text.remove_prefix(nl + 1);
    if (text.empty()) return {};
  }
}

MigrationPosition MigrationPass::position() const {
  return MigrationPosition{lines_ + 1, 1 + flushed_columns_ + pending_columns_};
}

std::string_view MigrationPass::flush() {
  flushed_columns_ += pending_columns_;
  pending_columns_ = 0;
  output_.append(pending_);
  pending_.clear();
  return output_;
}

void MigrationPass::raise_issue(MigrationPosition start, std::string message, IssueSeverity severity,
                                IssueKind kind, std::optional<std::string> label) {
  raise_issue(start, position(), std::move(message), severity, kind, std::move(label));
}

void MigrationPass::raise_issue(MigrationPosition start, MigrationPosition end, std::string message,
                                IssueSeverity severity, IssueKind kind, std::optional<std::string> label) {
  MigrationIssue issue;
  issue.error = std::move(message);
  issue.origin = origin_;
  issue.severity = severity;
  issue.kind = kind;
  std::string_view source = flush();
  issue.location = syn::Snippet::from_source_location_range(source, location_of(start), location_of(end),
                                                            std::move(label), syn::MessageKind::Error);
  issues_.push_back(std::move(issue));
}

}  // namespace qlr::engine::kvs
