// An index plan hands its rows out in the index's order, a table scan in
// record-id order: a plan's answer is held against the scan's (WITH
// NOINDEX) as far as the statement fixes its rows. Without ORDER BY the
// rows are the same in any order, and a START or LIMIT window holds as many
// rows as the scan's, each among the rows the scan gives unwindowed.
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::test {

// The top-level items of an answer "[a, b, ...]"; none for any other text.
inline std::optional<std::vector<std::string>> answer_items(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> items;
  std::string item;
  int depth = 0;
  char quote = 0;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      item += c;
      if (c == '\\' && i + 2 < text.size()) {
        item += text[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[' || c == '{' || c == '(') ++depth;
    if (c == ']' || c == '}' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      items.push_back(std::move(item));
      item.clear();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    item += c;
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

// Whether the statement picks its rows by a START or LIMIT over an order it
// does not fix.
inline bool windowed(std::string_view statement) {
  const bool cut = statement.find(" LIMIT ") != std::string_view::npos ||
                   statement.find(" START ") != std::string_view::npos;
  return cut && statement.find(" ORDER BY ") == std::string_view::npos;
}

// The statement without its START and LIMIT.
inline std::string unwindowed(const std::string& statement) {
  static const std::regex window(R"( (LIMIT|START)( AT)? [^ ;]+)");
  return std::regex_replace(statement, window, "");
}

inline std::vector<std::string> answer_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    lines.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return lines;
}

// Empty when `plan` (answers one a line) agrees with the scan's answers:
// with `whole` (the scan's answers unwindowed) each list holds as many rows
// as the scan's, all among the whole ones; without, the scan's rows in any
// order. An answer that is not a list is the scan's exactly.
inline std::string rows_disagree(const std::string& plan, const std::string& scan,
                                 const std::string* whole = nullptr) {
  const auto p = answer_lines(plan);
  const auto s = answer_lines(scan);
  const auto w = whole != nullptr ? answer_lines(*whole) : s;
  const std::string both = "\nplan: " + plan + "\nscan: " + scan;
  if (p.size() != s.size() || w.size() != s.size()) return "answer counts differ" + both;
  for (size_t i = 0; i < p.size(); ++i) {
    auto got = answer_items(p[i]);
    auto want = answer_items(s[i]);
    auto all = answer_items(w[i]);
    if (!got || !want || !all) {
      if (p[i] != s[i]) return "answers differ" + both;
      continue;
    }
    std::sort(got->begin(), got->end());
    std::sort(all->begin(), all->end());
    if (whole == nullptr) {
      if (*got != *all) return "rows differ" + both;
      continue;
    }
    if (got->size() != want->size()) return "window sizes differ" + both;
    if (!std::includes(all->begin(), all->end(), got->begin(), got->end())) return "rows not of the scan" + both;
  }
  return "";
}

// The fields an ORDER BY in `text` sorts on, in order (none without one).
inline std::vector<std::string> order_keys(const std::string& text) {
  std::vector<std::string> keys;
  const size_t at = text.find("ORDER BY ");
  if (at == std::string::npos) return keys;
  std::string list = text.substr(at + 9);
  for (const char* stop : {" LIMIT", " START", ";"}) list = list.substr(0, list.find(stop));
  size_t from = 0;
  while (from < list.size()) {
    size_t to = list.find(',', from);
    if (to == std::string::npos) to = list.size();
    std::string item = list.substr(from, to - from);
    item.erase(0, item.find_first_not_of(' '));
    keys.push_back(item.substr(0, item.find(' ')));
    from = to + 1;
  }
  return keys;
}

// A query answering true when the SELECT `plan` gives the rows of its WITH
// NOINDEX twin `scan` as far as their ORDER BY fixes them: rows equal on
// the ORDER fields may come in any order (the plan's own), so the ORDER
// fields run alike, with as many rows, each among those the scan gives
// unwindowed. Both statements come without their `;`, after `prefix`.
inline std::string ordered_rows_check(const std::string& plan, const std::string& scan,
                                      const std::string& prefix = "") {
  std::string q = prefix + "LET $p = (" + plan + "); LET $s = (" + scan + "); LET $w = (" + unwindowed(scan) +
                  "); RETURN array::len($p) = array::len($s) AND $p ALLINSIDE $w";
  for (const std::string& k : order_keys(plan)) q += " AND $p." + k + " = $s." + k;
  return q + ";";
}

// rows_disagree for `statement` (one SELECT, alone or among others that
// run with it) against `scan`, its WITH NOINDEX twin, both run by `run`. A
// SELECT alone whose ORDER BY sorts on plain fields is held to
// ordered_rows_check instead.
template <class Run>
std::string plan_rows_disagree(const std::string& statement, const std::string& plan, const std::string& scan,
                               Run&& run) {
  const auto keys = order_keys(statement);
  const bool plain = !keys.empty() && std::all_of(keys.begin(), keys.end(), [](const std::string& k) {
    return !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
  });
  const bool alone = statement.rfind("SELECT ", 0) == 0 && statement.find(';') == statement.size() - 1 &&
                     scan.find(';') == scan.size() - 1;
  if (plain && alone) {
    const auto lines = answer_lines(run(ordered_rows_check(statement.substr(0, statement.size() - 1),
                                                           scan.substr(0, scan.size() - 1))));
    if (!lines.empty() && lines.back() == "true") return "";
    return "ordered rows differ\nplan: " + plan + "\nscan: " + run(scan);
  }
  const std::string answer = run(scan);
  if (!windowed(statement)) return rows_disagree(plan, answer);
  const std::string whole = run(unwindowed(scan));
  return rows_disagree(plan, answer, &whole);
}

}  // namespace qlr::test
