#include "store/node_record.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/ids.h"
#include "model/node.h"
#include "model/serde.h"
#include "platform/json.h"
#include "platform/time.h"
#include "store/operation.h"

namespace qlr::store {

namespace {

// The general parser refuses containers nested deeper than this, counting
// the outermost as the first level.
constexpr std::size_t kParseDepth = json::ParseOptions{}.max_depth;

class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  bool done() const { return p_ == t_.size(); }

  // The last time text read, as it lies in the text, and its time.
  std::optional<std::pair<std::string_view, platform::UtcTime>> last_time;

  // Inlined so that each fixed literal is compared as a constant.
  [[gnu::always_inline]] bool lit(std::string_view s) {
    if (t_.size() - p_ < s.size() || std::memcmp(t_.data() + p_, s.data(), s.size()) != 0) return false;
    p_ += s.size();
    return true;
  }

  bool null() { return lit("null"); }
  bool at(char c) const { return p_ < t_.size() && t_[p_] == c; }

  // A JSON string as the general parser reads it; \u escapes (which the
  // store's writer uses only for control characters) are left to it.
  // `view` is the string's bytes in the text itself where it holds no
  // escape, otherwise `buf`, which then holds it decoded.
  bool text(std::string_view& view, std::string& buf) {
    if (!lit("\"")) return false;
    const std::size_t start = p_;
    std::size_t run = p_;  // the first byte not yet copied into `buf`
    bool copied = false;
    for (;;) {
      skip_plain();
      if (p_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        if (copied) {
          buf.append(t_.substr(run, p_ - run));
          view = buf;
        } else {
          view = t_.substr(start, p_ - start);
        }
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = utf8_length();
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      if (p_ + 1 >= t_.size()) return false;
      char decoded = 0;
      switch (t_[p_ + 1]) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        default: return false;
      }
      if (!copied) {
        buf.clear();
        copied = true;
      }
      buf.append(t_.substr(run, p_ - run));
      buf.push_back(decoded);
      p_ += 2;
      run = p_;
    }
  }

  // Steps over plain bytes (ASCII, neither a quote, a backslash nor a
  // control character) up to the next other one or the end: sixteen at a
  // time where SSE2 allows, then eight, then one by one. In each word the
  // lowest flagged byte is the first byte that is not plain (a borrow only
  // flags bytes above it).
  void skip_plain() {
#if defined(__SSE2__)
    // Sixteen at a time: a signed compare below 0x20 flags control bytes
    // and every byte from 0x80 alike.
    {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i space = _mm_set1_epi8(0x20);
      while (t_.size() - p_ >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + p_));
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmplt_epi8(v, space));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) {
          p_ += static_cast<std::size_t>(std::countr_zero(mask));
          return;
        }
        p_ += 16;
      }
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (std::endian::native == std::endian::little && t_.size() - p_ >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, t_.data() + p_, 8);
      const std::uint64_t stop = zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) |
                                 ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh);
      if (stop != 0) {
        p_ += static_cast<std::size_t>(std::countr_zero(stop)) / 8;
        return;
      }
      p_ += 8;
    }
    while (p_ < t_.size()) {
      const auto d = static_cast<unsigned char>(t_[p_]);
      if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) return;
      ++p_;
    }
  }

  bool string(std::string& out) {
    std::string_view view;
    std::string buf;
    if (!text(view, buf)) return false;
    if (view.data() == buf.data()) {
      out = std::move(buf);
    } else {
      out.assign(view);
    }
    return true;
  }

  bool optional_string(std::optional<std::string>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    std::string s;
    if (!string(s)) return false;
    out = std::move(s);
    return true;
  }

  // Plain decimal digits of an unsigned 64-bit number, as the writer
  // writes them; anything else is left to the general parser.
  bool u64(std::uint64_t& out) {
    const std::size_t start = p_;
    std::uint64_t n = 0;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(t_[p_] - '0');
      if (n > (UINT64_MAX - digit) / 10) return false;
      n = n * 10 + digit;
      ++p_;
    }
    if (p_ == start || (t_[start] == '0' && p_ - start > 1)) return false;
    out = n;
    return true;
  }

  // The value at the cursor decoded the general way, with the depth the
  // parser would still allow it below its `enclosing` containers.
  template <class T>
  bool sub(T& out, std::size_t enclosing) {
    std::string_view span;
    if (!skip(span)) return false;
    json::ParseOptions options;
    options.max_depth = kParseDepth - enclosing;
    auto parsed = json::parse(span, options);
    if (!parsed) return false;
    using model::from_json;
    using model::serde::from_json;
    return from_json(*parsed, out).has_value();
  }

  template <class T>
  bool optional_sub(std::optional<T>& out, std::size_t enclosing) {
    if (null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!sub(value, enclosing)) return false;
    out = std::move(value);
    return true;
  }

 private:
  // The extent of one value: strings skipped whole, containers to their
  // matching close; its syntax is the parser's to check.
  bool skip(std::string_view& span) {
    const std::size_t start = p_;
    std::size_t depth = 0;
    do {
      if (p_ >= t_.size()) return false;
      const char c = t_[p_];
      if (c == '"') {
        ++p_;
        while (p_ < t_.size() && t_[p_] != '"') p_ += t_[p_] == '\\' ? 2 : 1;
        if (p_ >= t_.size()) return false;
        ++p_;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++p_;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return false;
        --depth;
        ++p_;
      } else if (depth == 0) {
        while (p_ < t_.size() && !at(',') && !at('}') && !at(']')) ++p_;
      } else {
        ++p_;
      }
    } while (depth > 0);
    span = t_.substr(start, p_ - start);
    return true;
  }

  // The general parser's UTF-8 rule: no overlong forms, no surrogates,
  // nothing above U+10FFFF.
  std::size_t utf8_length() const {
    auto byte = [&](std::size_t i) -> unsigned {
      return p_ + i < t_.size() ? static_cast<unsigned char>(t_[p_ + i]) : 0u;
    };
    auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    const unsigned b0 = byte(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(byte(1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      const unsigned b1 = byte(1);
      if (b0 == 0xE0 && b1 < 0xA0) return 0;
      if (b0 == 0xED && b1 >= 0xA0) return 0;
      return cont(b1) && cont(byte(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      const unsigned b1 = byte(1);
      if (b0 == 0xF0 && b1 < 0x90) return 0;
      if (b0 == 0xF4 && b1 >= 0x90) return 0;
      return cont(b1) && cont(byte(2)) && cont(byte(3)) ? 4 : 0;
    }
    return 0;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

// A scalar that the model reads from a JSON text, read its own way.
template <class T>
bool from_text(std::string text, T& out) {
  using model::from_json;
  using model::serde::from_json;
  return from_json(json::Value(std::move(text)), out).has_value();
}

// The kinds whose decoder takes any JSON text as it is, unchecked (of any
// length too): model/ids.cpp's read_text decides this.
template <class T>
constexpr bool kTakesAnyText =
    std::is_same_v<T, model::NodeId> || std::is_same_v<T, model::LogicalKey> || std::is_same_v<T, model::ContentHash>;

// The last text of a named value (a kind, a status) this thread decoded,
// and what it decoded to: the decoder is a function of the text alone.
template <class T>
struct LastNamed {
  std::string text;
  T value{};
  bool known = false;
};

bool read_text(Reader& r, auto& out) {
  using T = std::remove_cvref_t<decltype(out)>;
  if constexpr (!kTakesAnyText<T> && std::is_trivially_copyable_v<T>) {
    thread_local LastNamed<T> last;
    std::string_view view;
    std::string buf;
    if (!r.text(view, buf)) return false;
    if (last.known && view == last.text) {
      out = last.value;
      return true;
    }
    if (!from_text(std::string(view), out)) return false;
    last.text.assign(view);
    last.value = out;
    last.known = true;
    return true;
  } else {
    std::string s;
    if (!r.string(s)) return false;
    if constexpr (kTakesAnyText<T>) {
      out = T::from_text_unchecked(std::move(s));
      return true;
    } else {
      return from_text(std::move(s), out);
    }
  }
}

// A time is any RFC 3339 text to the model: parsed where it lies. A node
// mostly repeats one instant (created, captured, updated): a text equal to
// the last one parsed takes its time.
bool read_text(Reader& r, platform::UtcTime& out) {
  std::string_view view;
  std::string buf;
  if (!r.text(view, buf)) return false;
  if (r.last_time && view == r.last_time->first) {
    out = r.last_time->second;
    return true;
  }
  auto t = platform::parse_rfc3339(view);
  if (!t) return false;
  out = *t;
  // Only a view into the node's own text outlives this call.
  if (view.data() != buf.data()) r.last_time.emplace(view, *t);
  return true;
}

// The actor forms the writer makes: a kind without a name, or a named kind
// with its name; others the general way.
bool read_actor(Reader& r, model::Actor& out, std::size_t enclosing) {
  if (r.lit("{\"kind\":\"system\"}")) {
    out = model::Actor::system();
    return true;
  }
  if (r.lit("{\"kind\":\"person\"}")) {
    out = model::Actor::person();
    return true;
  }
  if (r.lit("{\"kind\":\"assistant\"}")) {
    out = model::Actor::assistant();
    return true;
  }
  using Make = model::Actor (*)(std::string);
  static constexpr std::pair<std::string_view, Make> kNamed[] = {
      {"{\"kind\":\"tool\",\"name\":", &model::Actor::tool},
      {"{\"kind\":\"worker\",\"name\":", &model::Actor::worker},
      {"{\"kind\":\"external_agent\",\"name\":", &model::Actor::external_agent},
      {"{\"kind\":\"derived_task\",\"name\":", &model::Actor::derived_task},
  };
  for (const auto& [head, make] : kNamed) {
    if (!r.lit(head)) continue;
    std::string name;
    if (!r.string(name) || !r.lit("}")) return false;
    out = make(std::move(name));
    return true;
  }
  return r.sub(out, enclosing);
}

// null, or a text read as read_text reads it.
template <class T>
bool read_optional_text(Reader& r, std::optional<T>& out) {
  if (r.null()) {
    out.reset();
    return true;
  }
  T value;
  if (!read_text(r, value)) return false;
  out = std::move(value);
  return true;
}

// The scope forms the writer makes, read here; others the general way.
bool read_scope(Reader& r, model::Scope& out, std::size_t enclosing) {
  if (r.lit("{\"kind\":\"profile\"}")) {
    out = model::Scope::profile();
    return true;
  }
  if (r.lit("{\"kind\":\"agent\"}")) {
    out = model::Scope::agent();
    return true;
  }
  const bool subject = r.lit("{\"kind\":\"subject\",\"id\":");
  if (subject || r.lit("{\"kind\":\"workspace\",\"id\":")) {
    model::NodeId id;
    if (!read_text(r, id) || !r.lit("}")) return false;
    out = subject ? model::Scope::subject(std::move(id)) : model::Scope::workspace(std::move(id));
    return true;
  }
  return r.sub(out, enclosing);
}

bool read_bool(Reader& r, bool& out) {
  if (r.lit("true")) {
    out = true;
    return true;
  }
  out = false;
  return r.lit("false");
}

bool read_rights(Reader& r, model::Rights& out) {
  if (!r.lit("{\"retained\":") || !read_bool(r, out.retained)) return false;
  if (!r.lit(",\"transmissible\":") || !read_bool(r, out.transmissible)) return false;
  if (!r.lit(",\"applied\":") || !read_bool(r, out.applied)) return false;
  if (!r.lit(",\"scopes\":[")) return false;
  if (!r.lit("]")) {
    do {
      model::Scope scope;
      if (!read_scope(r, scope, 4)) return false;
      out.scopes.push_back(std::move(scope));
    } while (r.lit(","));
    if (!r.lit("]")) return false;
  }
  if (!r.lit(",\"reserves\":[")) return false;
  if (!r.lit("]")) {
    do {
      std::string reserve;
      if (!r.string(reserve)) return false;
      out.reserves.push_back(std::move(reserve));
    } while (r.lit(","));
    if (!r.lit("]")) return false;
  }
  return r.lit("}");
}

bool read_provenance(Reader& r, model::Provenance& p) {
  if (!r.lit("{\"source_kind\":") || !read_text(r, p.source_kind)) return false;
  if (!r.lit(",\"source_id\":") || !r.string(p.source_id)) return false;
  if (!r.lit(",\"actor\":") || !read_actor(r, p.actor, 3)) return false;
  if (!r.lit(",\"basis\":") || !read_text(r, p.basis)) return false;
  if (!r.lit(",\"captured_at\":") || !read_text(r, p.captured_at)) return false;
  if (!r.lit(",\"content_hash\":") || !read_optional_text(r, p.content_hash)) return false;
  if (!r.lit(",\"evidence\":")) return false;
  if (!r.lit("[]") && !r.sub(p.evidence, 3)) return false;
  return r.lit("}");
}

bool read_header(Reader& r, model::NodeHeader& h) {
  if (!r.lit("{\"id\":") || !read_text(r, h.id)) return false;
  if (!r.lit(",\"kind\":") || !read_text(r, h.kind)) return false;
  if (!r.lit(",\"logical_key\":") || !read_optional_text(r, h.logical_key)) return false;
  if (!r.lit(",\"scope\":") || !read_scope(r, h.scope, 2)) return false;
  if (!r.lit(",\"created_at\":") || !read_text(r, h.created_at)) return false;
  if (!r.lit(",\"provenance\":") || !read_provenance(r, h.provenance)) return false;
  return r.lit("}");
}

bool read_content(Reader& r, model::Content& c) {
  if (!r.lit("{\"inline\":") || !r.optional_string(c.inline_)) return false;
  if (!r.lit(",\"blob\":") || !r.optional_sub(c.blob, 3)) return false;
  if (!r.lit(",\"excerpt\":") || !r.optional_string(c.excerpt)) return false;
  return r.lit("}");
}

// Text attributes are read here; the other kinds the general way.
bool read_attributes(Reader& r, model::Attributes& out) {
  if (!r.lit("{")) return false;
  if (r.lit("}")) return true;
  do {
    std::string key;
    if (!r.string(key) || !r.lit(":")) return false;
    model::AttrValue value;
    if (r.lit("{\"type\":\"text\",\"value\":")) {
      std::string text;
      if (!r.string(text) || !r.lit("}")) return false;
      value = model::AttrValue::text(std::move(text));
    } else if (!r.sub(value, 3)) {
      return false;
    }
    // A repeated key fails the general parse.
    if (!out.emplace(std::move(key), std::move(value)).second) return false;
  } while (r.lit(","));
  return r.lit("}");
}

bool read_state(Reader& r, model::NodeState& s) {
  if (!r.lit("{\"status\":") || !read_text(r, s.status)) return false;
  if (!r.lit(",\"rights\":") || !read_rights(r, s.rights)) return false;
  if (!r.lit(",\"title\":") || !r.string(s.title)) return false;
  if (!r.lit(",\"content\":") || !read_content(r, s.content)) return false;
  if (!r.lit(",\"attributes\":") || !read_attributes(r, s.attributes)) return false;
  if (!r.lit(",\"version\":") || !r.u64(s.version)) return false;
  if (!r.lit(",\"updated_at\":") || !read_text(r, s.updated_at)) return false;
  if (!r.lit(",\"tombstone\":") || !r.optional_sub(s.tombstone, 2)) return false;
  return r.lit("}");
}

// read_stored_node into `node`, a default node; false where it gives none
// (`node` then holds what was read so far).
bool read_stored_node_into(std::string_view text, model::Node& node) {
  Reader r(text);
  if (!r.lit("{\"header\":") || !read_header(r, node.header)) return false;
  if (!r.lit(",\"state\":") || !read_state(r, node.state)) return false;
  return r.lit("}") && r.done();
}

}  // namespace

std::optional<model::Node> read_stored_node(std::string_view text) {
  std::optional<model::Node> node(std::in_place);
  if (!read_stored_node_into(text, *node)) node.reset();
  return node;
}

ports::Result<void> decode_node_into(std::string_view text, model::Node& out) {
  if (read_stored_node_into(text, out)) return {};
  auto general = decode_record_general<model::Node>(text);
  if (!general) return std::unexpected(std::move(general).error());
  out = std::move(*general);
  return {};
}

template <>
ports::Result<model::Node> decode_record<model::Node>(std::string_view text) {
  ports::Result<model::Node> node(std::in_place);
  QLR_TRY_VOID(decode_node_into(text, *node));
  return node;
}

}  // namespace qlr::store
