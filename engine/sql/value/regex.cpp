#include "engine/sql/value/regex.h"

#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <regex>
#include <unordered_map>
#include <unordered_set>

#include "engine/cnf/settings.h"
#include "engine/err/engine_error.h"

namespace qlr::engine::sql {

struct CompiledRegex {
  std::regex re;
};

namespace {

// std::regex does not tell how large a compiled program is, so the pattern
// length times a fixed cost stands in for it. The cost is 1 KiB per pattern
// byte, far above the NFA's own 48-byte state: the library compiles by
// recursive descent with about 100 bytes of stack per pattern term, and a
// pattern of 200000 bytes overflows an 8 MiB stack. At 1 KiB the default
// limit (10 MiB) admits 10240 pattern bytes, which compile in well under a
// megabyte of stack. Counted repetitions ("(a{1000}){1000}") grow beyond
// any such estimate; the library refuses those itself once its NFA passes
// its own state limit, with its own message.
constexpr uint64_t kCompiledBytesPerPatternByte = 1024;

// A small LRU of compiled patterns shared by every thread. A pattern being
// compiled is marked in flight, so that threads asking for it together
// compile it once: the others wait for the first and then look again.
class RegexCache {
 public:
  // Never below 10 entries, whatever the setting says.
  explicit RegexCache(size_t capacity) : capacity_(capacity < 10 ? 10 : capacity) {}

  template <class Compile>
  Result<std::shared_ptr<const CompiledRegex>, std::string> get(const std::string& pattern, Compile compile) {
    std::unique_lock lock(mu_);
    while (true) {
      if (auto it = map_.find(pattern); it != map_.end()) {
        order_.splice(order_.begin(), order_, it->second.second);
        return it->second.first;
      }
      if (!in_flight_.count(pattern)) break;
      done_.wait(lock);
    }
    in_flight_.insert(pattern);
    lock.unlock();
    // Waiters must be released even if compiling throws (out of memory).
    struct Release {
      RegexCache& c;
      const std::string& p;
      std::unique_lock<std::mutex>& l;
      ~Release() {
        if (!l.owns_lock()) l.lock();
        c.in_flight_.erase(p);
        c.done_.notify_all();
      }
    } release{*this, pattern, lock};
    auto compiled = compile();
    lock.lock();
    if (compiled) put(pattern, *compiled);
    return compiled;
  }

 private:
  void put(const std::string& pattern, std::shared_ptr<const CompiledRegex> re) {
    order_.push_front(pattern);
    map_.emplace(pattern, std::make_pair(std::move(re), order_.begin()));
    if (map_.size() > capacity_) {
      map_.erase(order_.back());
      order_.pop_back();
    }
  }

  size_t capacity_;
  std::mutex mu_;
  std::condition_variable done_;
  std::unordered_set<std::string> in_flight_;
  std::list<std::string> order_;
  std::unordered_map<std::string, std::pair<std::shared_ptr<const CompiledRegex>, std::list<std::string>::iterator>>
      map_;
};

RegexCache& cache() {
  static RegexCache c(static_cast<size_t>(cnf::regex_cache_size()));
  return c;
}

// A backslash escapes the character after it, so "\\" is copied whole:
// the slash of "\\/" is not escaped and keeps the backslash before it.
std::string unescape_slashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] != '/') out.push_back('\\');
      out.push_back(text[++i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The default matcher of std::regex backtracks by recursion: one stack frame
// per input character, so a text of some 100 kB overflows the stack, and
// nested repetitions ("^(a+)+$") take exponential time. The library's
// polynomial mode matches breadth-first instead, in bounded stack and
// polynomial time, with the same answer to "is there a match". It cannot
// hold back-references; only patterns with them use the default matcher.
std::regex compile(const std::string& pattern) {
  try {
    return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
  } catch (const std::regex_error& e) {
    if (e.code() != std::regex_constants::error_complexity) throw;
  }
  return std::regex(pattern, std::regex::ECMAScript);
}

}  // namespace

uint64_t regex_compiled_size(std::string_view pattern) {
  const uint64_t n = pattern.size();
  if (n > std::numeric_limits<uint64_t>::max() / kCompiledBytesPerPatternByte) {
    return std::numeric_limits<uint64_t>::max();
  }
  return n * kCompiledBytesPerPatternByte;
}

Result<void, std::string> check_regex_size(std::string_view pattern, uint64_t limit) {
  if (regex_compiled_size(pattern) > limit) {
    return fail("Compiled regex exceeds size limit of " + std::to_string(limit) + " bytes.");
  }
  return {};
}

EngineError invalid_regex(std::string message) {
  return EngineError::make(ErrorCode::InvalidRegex, std::move(message));
}

Result<Regex, std::string> Regex::from_str(std::string_view text) {
  return from_source(unescape_slashes(text));
}

Result<Regex, std::string> Regex::from_source(std::string_view source) {
  if (source.find('\0') != std::string_view::npos) return fail(std::string("regex contained NUL byte"));
  std::string pattern(source);
  auto compiled = cache().get(pattern, [&]() -> Result<std::shared_ptr<const CompiledRegex>, std::string> {
    QLR_TRY_VOID(check_regex_size(pattern, cnf::regex_size_limit()));
    try {
      return std::make_shared<const CompiledRegex>(CompiledRegex{compile(pattern)});
    } catch (const std::regex_error& e) {
      return fail(std::string(e.what()));
    }
  });
  if (!compiled) return fail(std::move(compiled.error()));
  return Regex{std::move(pattern), std::move(*compiled)};
}

bool Regex::is_match(std::string_view text) const {
  if (!compiled) return false;
  return std::regex_search(text.begin(), text.end(), compiled->re);
}

}  // namespace qlr::engine::sql
