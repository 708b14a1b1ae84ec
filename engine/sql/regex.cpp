#include "engine/sql/regex.h"

#include "engine/cnf/settings.h"

#include <list>
#include <mutex>
#include <regex>
#include <unordered_map>

namespace qlr::engine::sql {

struct CompiledRegex {
  std::regex re;
};

namespace {

// A small LRU of compiled patterns shared by every thread.
class RegexCache {
 public:
  // Never below 10 entries, whatever the setting says.
  explicit RegexCache(size_t capacity) : capacity_(capacity < 10 ? 10 : capacity) {}

  std::shared_ptr<const CompiledRegex> find(const std::string& pattern) {
    std::lock_guard lock(mu_);
    auto it = map_.find(pattern);
    if (it == map_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second.second);
    return it->second.first;
  }

  void put(const std::string& pattern, std::shared_ptr<const CompiledRegex> re) {
    std::lock_guard lock(mu_);
    if (map_.count(pattern)) return;
    order_.push_front(pattern);
    map_.emplace(pattern, std::make_pair(std::move(re), order_.begin()));
    if (map_.size() > capacity_) {
      map_.erase(order_.back());
      order_.pop_back();
    }
  }

 private:
  size_t capacity_;
  std::mutex mu_;
  std::list<std::string> order_;
  std::unordered_map<std::string, std::pair<std::shared_ptr<const CompiledRegex>, std::list<std::string>::iterator>>
      map_;
};

RegexCache& cache() {
  static RegexCache c(static_cast<size_t>(cnf::regex_cache_size()));
  return c;
}

}  // namespace

Result<Regex, std::string> Regex::from_str(std::string_view pattern) {
  std::string p(pattern);
  if (auto hit = cache().find(p)) return Regex{std::move(p), std::move(hit)};
  try {
    auto compiled = std::make_shared<CompiledRegex>(CompiledRegex{std::regex(p, std::regex::ECMAScript)});
    cache().put(p, compiled);
    return Regex{std::move(p), std::move(compiled)};
  } catch (const std::regex_error& e) {
    return fail(std::string(e.what()));
  }
}

bool Regex::is_match(std::string_view text) const {
  if (!compiled) return false;
  return std::regex_search(text.begin(), text.end(), compiled->re);
}

}  // namespace qlr::engine::sql
