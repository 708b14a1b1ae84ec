// A small mutation driver for compilers without libFuzzer: it feeds the
// fuzz target the seed files given on the command line, then random
// mutations of them (byte flips, inserts, deletes, splices of two seeds) for
// the given number of rounds. Built with sanitizers, a crash, leak or
// undefined behaviour stops it with the sanitizer's report.
//
//   qlr_syn_mutation_driver ROUNDS SEED_FILE...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const char* const kTokens[] = {"SELECT ", "FROM ", "WHERE ", "{", "}", "(", ")", "[", "]", ";",
                               "$x", "->", "<-", ":", "..", "'", "\"", "r'", "d'", "u'", "IF ",
                               "ELSE ", "DEFINE ", "TABLE ", "INDEX ", "FOR ", "LET ", "|", "<",
                               ">", "1dec", "1e9", "-", "/*", "*/", "--", "\\u{1F600}", "\xC3"};

std::string mutate(const std::vector<std::string>& seeds, std::mt19937_64& rng) {
  std::string s = seeds[rng() % seeds.size()];
  const int steps = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < steps; ++i) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
        break;
      case 1: s.insert(at, 1, static_cast<char>(rng() % 256)); break;
      case 2:
        if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % std::min<size_t>(8, s.size() - at));
        break;
      case 3: s.insert(at, kTokens[rng() % std::size(kTokens)]); break;
      default: {
        const std::string& other = seeds[rng() % seeds.size()];
        if (!other.empty()) s.insert(at, other.substr(rng() % other.size()));
        break;
      }
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS SEED_FILE...\n", argv[0]);
    return 2;
  }
  const long rounds = std::strtol(argv[1], nullptr, 10);
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  std::mt19937_64 rng(0x5EEDu);
  for (long r = 0; r < rounds; ++r) {
    const std::string s = mutate(seeds, rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  std::printf("%ld inputs, no failure\n", rounds + static_cast<long>(seeds.size()));
  return 0;
}
