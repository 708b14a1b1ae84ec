/*
 * Implements the text sink of the migration pass and the recording of issues. Text enters through
 * write_str, which moves complete lines to the output and keeps the unfinished one pending, while
 * running counters let position() answer without rescanning. raise_issue flushes first, so that
 * the snippet can be cut from the whole output. write_secret records byte offsets into that
 * output, so during a pass it may only grow at its end.
 */
#include "engine/kvs/migration_pass.h"

#include <utility>

namespace qlr::engine::kvs {

namespace {

// Unicode scalar values: every byte that does not continue a sequence.
uint64_t count_chars(std::string_view text) {
  uint64_t n = 0;
  // "é" is the bytes C3 A9; only C3 counts, so it is one column.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

syn::Location location_of(MigrationPosition p) {
  return syn::Location{static_cast<size_t>(p.line), static_cast<size_t>(p.column)};
}

constexpr std::string_view kRedacted = "[REDACTED]";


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
    // Not zero here if flush() ran in the middle of the line.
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
  // The columns change counter but keep their sum, so position() is the same before and after a
  // flush.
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

FmtResult MigrationPass::write_secret(std::string_view text) {
  SecretSpan span;
  // Pending text will follow the output directly, so this offset stays right whenever the flush
  // happens.
  span.begin = output_.size() + pending_.size();
  span.end = span.begin + text.size();
  span.from = position();
  QLR_TRY_VOID(write_str(text));
  span.to = position();
  secrets_.push_back(span);
  return {};
}

FmtResult MigrationPass::write_with_secret(std::string_view text, std::string_view secret) {
  // An empty secret would match at 0 without shortening the text, and the loop would not end.
  while (!secret.empty()) {
    size_t at = text.find(secret);
    if (at == std::string_view::npos) break;
    QLR_TRY_VOID(write_str(text.substr(0, at)));
    QLR_TRY_VOID(write_secret(secret));
    text.remove_prefix(at + secret.size());
  }
  return write_str(text);
}

void MigrationPass::raise_issue(MigrationPosition start, MigrationPosition end, std::string message,
                                IssueSeverity severity, IssueKind kind, std::optional<std::string> label) {
  MigrationIssue issue;
  issue.error = std::move(message);
  issue.origin = origin_;
  issue.severity = severity;
  issue.kind = kind;
  std::string_view source = flush();
  // The snippet shows the start's line: its secrets are replaced, and the
  // span is moved to where it stands in the replaced line. The location
  // keeps the position in the real output.
  std::string redacted;
  MigrationPosition shown_start = start;
  MigrationPosition shown_end = end;
  bool on_line = false;
  for (const SecretSpan& s : secrets_) on_line = on_line || s.from.line == start.line;
  if (on_line) {
    redacted.assign(source);
    // Back to front, so that a replacement does not shift the offsets still to be used.
    for (auto it = secrets_.rbegin(); it != secrets_.rend(); ++it)
      redacted.replace(it->begin, it->end - it->begin, kRedacted);
    // Maps a real column to the redacted line. For a secret in columns 5 to 25, column 30 moves by
    // 10 - 20 to 20, and column 12, inside the secret, becomes 15, the end of the placeholder.
    auto shown = [this](MigrationPosition p) {
      int64_t delta = 0;
      for (const SecretSpan& s : secrets_) {
        if (s.from.line != p.line || s.from.column >= p.column) continue;
        int64_t from = static_cast<int64_t>(s.from.column) + delta;
        if (s.to.column > p.column) {
          p.column = static_cast<uint64_t>(from + static_cast<int64_t>(kRedacted.size()));
          return p;
        }
        delta += static_cast<int64_t>(kRedacted.size()) - static_cast<int64_t>(s.to.column - s.from.column);
      }
      p.column = static_cast<uint64_t>(static_cast<int64_t>(p.column) + delta);
      return p;
    };
    shown_start = shown(start);
    shown_end = shown(end);
    source = redacted;
  }
  issue.location = syn::Snippet::from_source_location_range(source, location_of(shown_start), location_of(shown_end),
                                                            std::move(label), syn::MessageKind::Error);
  issue.location->location = location_of(start);
  issues_.push_back(std::move(issue));
}

}  // namespace qlr::engine::kvs
