// The pieces of a full-text analyzer definition: tokenizers, filters and the
// stemming languages of the snowball filter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlr::engine::sql {

class NodeHasher;

enum class Tokenizer : uint8_t { Blank, Camel, Class, Punct };

// The order is the variant index of every stored form.
enum class Language : uint8_t {
  Arabic,
  Danish,
  Dutch,
  English,
  Finnish,
  French,
  German,
  Greek,
  Hungarian,
  Italian,
  Norwegian,
  Portuguese,
  Romanian,
  Russian,
  Spanish,
  Swedish,
  Tamil,
  Turkish
};

struct Filter {
  enum class Kind : uint8_t { Ascii, EdgeNgram, Lowercase, Ngram, Snowball, Uppercase, Mapper };
  Kind kind = Kind::Ascii;
  uint16_t min = 0;                       // EdgeNgram, Ngram
  uint16_t max = 0;                       // EdgeNgram, Ngram
  Language language = Language::English;  // Snowball
  std::string path;                       // Mapper

  [[nodiscard]] static Filter simple(Kind k) { return Filter{k}; }
  // "LOWERCASE", "EDGENGRAM(1,3)", "SNOWBALL(ENGLISH)", "MAPPER('path')".
  [[nodiscard]] std::string to_string() const;
};

[[nodiscard]] std::string_view to_string(Tokenizer t);  // "BLANK" ...
[[nodiscard]] std::string_view to_string(Language l);   // "ENGLISH" ...

[[nodiscard]] bool node_eq(const Filter& a, const Filter& b);
void node_hash(const Filter& f, NodeHasher& h);

}  // namespace qlr::engine::sql
