// Argon2id (libargon2), bcrypt 2b (libcrypt), PBKDF2 and scrypt (libcrypto)
// behind PHC strings. Salts come from the kernel; outputs are compared in
// constant time.
#include "engine/fnc/password.h"

#include <argon2.h>
#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <map>

#include "engine/fnc/args.h"
#include "engine/fnc/routes.h"
#include "engine/exe/spawn.h"
#include "engine/fnc/base64.h"
#include "platform/random.h"

namespace qlr::engine::fnc::password {

namespace {

using sql::Value;

// The memory is in KiB, so 19456 is 19 MiB. These costs are written into each hash and read back
// by argon2_compare, so a change affects new hashes only; but a value raised above the limits
// there would make fresh hashes compare as false.
constexpr uint32_t kArgonMemory = 19456, kArgonIterations = 2, kArgonLanes = 1;
// pbkdf2_compare accepts up to four times this count.
constexpr uint32_t kPbkdf2Rounds = 600000;
// N is 2^17 = 131072, which with r = 8 needs 128 * 131072 * 8 bytes, or 128 MiB, per hash.
constexpr unsigned kScryptLogN = 17, kScryptR = 8, kScryptP = 1;
constexpr size_t kOutput = 32;

// Sixteen bytes is also exactly what a bcrypt salt takes.
sql::Bytes salt() {
  sql::Bytes s(16);
  platform::secure_random_bytes(s);
  return s;
}

// $id[$v=N]$k=v,k=v$salt$hash
struct Phc {
  std::string id;
  // Empty when the text has no v= field.
  std::optional<uint32_t> version;
  // Values stay as text until param() reads them as numbers.
  std::map<std::string, std::string> params;
  // Salt and hash hold decoded bytes, and parse_phc returns neither of them empty.
  sql::Bytes salt;
  sql::Bytes hash;
};

// Empty fields are kept, so "a$$b" gives "a", "" and "b", and an empty input gives one empty
// field. The pieces are views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Running one step past the last character closes the final field, which has no separator after
  // it.
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Accepts only a text that is digits from end to end: "12x" stops short of the end, and an empty
// or overflowing text is refused too.
std::optional<uint64_t> number(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The index i walks over the optional fields. For "$scrypt$ln=17,r=8,p=1$salt$hash" there are four
// fields: the id moves i to 1, there is no version, the parameters move it to 2, and 2 + 2 equals
// 4, so the last two are salt and hash.
std::optional<Phc> parse_phc(std::string_view text) {
  if (text.empty() || text[0] != '$') return std::nullopt;
  auto fields = split(text.substr(1), '$');
  Phc out;
  size_t i = 0;
  if (fields.empty() || fields[0].empty()) return std::nullopt;
  out.id = std::string(fields[i++]);
  if (i < fields.size() && fields[i].starts_with("v=")) {
    auto v = number(fields[i].substr(2));
    if (!v || *v > UINT32_MAX) return std::nullopt;
    out.version = static_cast<uint32_t>(*v);
    ++i;
  }
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    for (auto kv : split(fields[i], ',')) {
      const size_t eq = kv.find('=');
      if (eq == std::string_view::npos || eq == 0) return std::nullopt;
      // emplace keeps the first value when a key is repeated.
      out.params.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    ++i;
  }
  // Both a salt and an output are required to verify anything.
  if (i + 2 != fields.size()) return std::nullopt;
  auto s = base64_decode(fields[i]);
  auto h = base64_decode(fields[i + 1]);
  if (!s || !h || s->empty() || h->empty()) return std::nullopt;
  out.salt = std::move(*s);
  out.hash = std::move(*h);
  return out;
}

// A missing key and a value that is not a number look the same to callers.
std::optional<uint64_t> param(const Phc& p, const char* key) {
  auto it = p.params.find(key);
  if (it == p.params.end()) return std::nullopt;
  return number(it->second);
}

// CRYPTO_memcmp needs equal lengths, so the sizes are compared first; only the contents are
// compared in constant time.
bool same(const sql::Bytes& a, const sql::Bytes& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Callers unpack the pair as the stored hash first and the password second.
Result<std::tuple<std::string, std::string>, EngineError> two(std::string_view name, std::vector<Value> args) {
  return from_args<arg::Str, arg::Str>(name, std::move(args));
}

Result<std::string, EngineError> one(std::string_view name, std::vector<Value> args) {
  auto r = QLR_TRY((from_args<arg::Str>(name, std::move(args))));
  return std::move(std::get<0>(r));
}

// The casts to int rely on the caller bounding rounds and len. A library failure gives nullopt,
// which generate turns into an error and compare into false.
std::optional<sql::Bytes> pbkdf2(std::string_view pw, const sql::Bytes& s, uint64_t rounds, size_t len,
                                 const EVP_MD* md) {
  sql::Bytes out(len);
  if (PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()), s.data(), static_cast<int>(s.size()),
                        static_cast<int>(rounds), md, static_cast<int>(len), out.data()) != 1)
    return std::nullopt;
  return out;
}

std::optional<sql::Bytes> scrypt(std::string_view pw, const sql::Bytes& s, unsigned ln, uint64_t r, uint64_t p,
                                 size_t len) {
  sql::Bytes out(len);
  // The memory need grows with n * r, and OpenSSL's default limit of 32 MiB would refuse even the
  // parameters used by generate, hence the explicit maxmem. At ln 19 and r 16 the main term alone
  // is 1 GiB.
  const uint64_t n = uint64_t{1} << ln;
  // Enough memory for the largest allowed parameters (ln 19, r 16, p 4).
  const uint64_t maxmem = 128 * r * (n + p + 2) + (uint64_t{1} << 20);
  if (EVP_PBE_scrypt(pw.data(), pw.size(), s.data(), s.size(), n, r, p, maxmem, out.data(), len) != 1)
    return std::nullopt;
  return out;
}

}  // namespace

EngineResult<Value> argon2_generate(std::string_view name, std::vector<Value> args) {
  const std::string pw = QLR_TRY(one(name, std::move(args)));
  const sql::Bytes s = salt();
  const size_t len = argon2_encodedlen(kArgonIterations, kArgonMemory, kArgonLanes, static_cast<uint32_t>(s.size()),
                                       kOutput, Argon2_id);
  std::string encoded(len, '\0');
  const int rc = argon2id_hash_encoded(kArgonIterations, kArgonMemory, kArgonLanes, pw.data(), pw.size(), s.data(),
                                       s.size(), kOutput, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(EngineError::make(ErrorCode::Unreachable, std::string(argon2_error_message(rc))));
  // argon2_encodedlen counts the terminating NUL, which must not become part of the strand.
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return Value::strand(std::move(encoded));
}

// The text is parsed here to learn the variant and bound the cost; argon2_verify then decodes the
// same text again and recomputes the hash.
EngineResult<Value> argon2_compare(std::string_view name, std::vector<Value> args) {
  auto [hash, pw] = QLR_TRY(two(name, std::move(args)));
  auto phc = parse_phc(hash);
  if (!phc) return Value(false);
  argon2_type type;
  if (phc->id == "argon2id") type = Argon2_id;
  else if (phc->id == "argon2i") type = Argon2_i;
  else if (phc->id == "argon2d") type = Argon2_d;
  else return Value(false);
  auto m = param(*phc, "m"), t = param(*phc, "t"), p = param(*phc, "p");
  // The upper limits are four times what generate uses: 4 * 19456 = 77824 for memory, 4 * 2 = 8
  // for iterations and 4 * 1 = 4 for lanes. The test has to stay ahead of argon2_verify, which
  // does the work the text asks for.
  if (!m || !t || !p || *m > 77824 || *t > 8 || *p > 4 || *t < 1 || *p < 1) return Value(false);
  return Value(argon2_verify(hash.c_str(), pw.data(), pw.size(), type) == ARGON2_OK);
}

EngineResult<Value> bcrypt_generate(std::string_view name, std::vector<Value> args) {
  const std::string pw = QLR_TRY(one(name, std::move(args)));
  const sql::Bytes s = salt();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // The cost 12 means 2^12 = 4096 rounds, and crypt_gensalt_rn writes it into setting together
  // with the salt.
  if (!crypt_gensalt_rn("$2b$", 12, reinterpret_cast<const char*>(s.data()), static_cast<int>(s.size()), setting,
                        sizeof setting))
    return fail(EngineError::make(ErrorCode::Unreachable, std::string("bcrypt salt")));
  // libcrypt expects zeroed working storage on first use. Keeping it local lets jobs hash at the
  // same time, but out points into it and is valid only while data lives.
  crypt_data data{};
  const char* out = crypt_rn(pw.c_str(), setting, &data, sizeof data);
  // A leading '*' is how libcrypt marks a failed hash.
  if (!out || out[0] == '*') return fail(EngineError::make(ErrorCode::Unreachable, std::string("bcrypt")));
  return Value::strand(out);
}

EngineResult<Value> bcrypt_compare(std::string_view name, std::vector<Value> args) {
  auto [hash, pw] = QLR_TRY(two(name, std::move(args)));
  // $2b$NN$ + 22 salt + 31 hash characters.
  if (hash.size() != 60 || hash[0] != '$' || hash[3] != '$' || hash[6] != '$') return Value(false);
  const std::string_view version = std::string_view(hash).substr(1, 2);
  if (version != "2b" && version != "2a" && version != "2y") return Value(false);
  auto cost = number(std::string_view(hash).substr(4, 2));
  // The cost is a power of two: 16 means 65536 rounds, sixteen times the work of generate's 12,
  // and 4 is the least bcrypt allows.
  if (!cost || *cost > 16 || *cost < 4) return Value(false);
  crypt_data data{};
  // The stored hash doubles as the setting: libcrypt takes the version, cost and salt from its
  // front and returns a complete hash text, so whole texts can be compared.
  const char* out = crypt_rn(pw.c_str(), hash.c_str(), &data, sizeof data);
  if (!out || out[0] == '*') return Value(false);
  const std::string_view computed(out);
  return Value(computed.size() == hash.size() && CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0);
}

EngineResult<Value> pbkdf2_generate(std::string_view name, std::vector<Value> args) {
  const std::string pw = QLR_TRY(one(name, std::move(args)));
  const sql::Bytes s = salt();
  auto h = pbkdf2(pw, s, kPbkdf2Rounds, kOutput, EVP_sha256());
  if (!h) return fail(EngineError::make(ErrorCode::Unreachable, std::string("pbkdf2")));
  // The layout must stay readable by parse_phc, and the keys i and l are the ones pbkdf2_compare
  // looks up.
  return Value::strand("$pbkdf2-sha256$i=" + std::to_string(kPbkdf2Rounds) + ",l=" + std::to_string(kOutput) + "$" +
                       base64_encode(s) + "$" + base64_encode(*h));
}

EngineResult<Value> pbkdf2_compare(std::string_view name, std::vector<Value> args) {
  auto [hash, pw] = QLR_TRY(two(name, std::move(args)));
  auto phc = parse_phc(hash);
  if (!phc) return Value(false);
  // SHA-512 hashes can be compared although generate writes only SHA-256.
  const EVP_MD* md = phc->id == "pbkdf2-sha256" ? EVP_sha256() : phc->id == "pbkdf2-sha512" ? EVP_sha512() : nullptr;
  if (!md) return Value(false);
  auto rounds = param(*phc, "i");
  // The length is optional, but when given it must agree with the decoded hash.
  auto len = param(*phc, "l").value_or(phc->hash.size());
  if (!rounds || *rounds < 1 || *rounds > 2400000 || len > 128 || len != phc->hash.size()) return Value(false);
  auto h = pbkdf2(pw, phc->salt, *rounds, phc->hash.size(), md);
  return Value(h && same(*h, phc->hash));
}

EngineResult<Value> scrypt_generate(std::string_view name, std::vector<Value> args) {
  const std::string pw = QLR_TRY(one(name, std::move(args)));
  const sql::Bytes s = salt();
  auto h = scrypt(pw, s, kScryptLogN, kScryptR, kScryptP, kOutput);
  if (!h) return fail(EngineError::make(ErrorCode::Unreachable, std::string("scrypt")));
  return Value::strand("$scrypt$ln=" + std::to_string(kScryptLogN) + ",r=" + std::to_string(kScryptR) +
                       ",p=" + std::to_string(kScryptP) + "$" + base64_encode(s) + "$" + base64_encode(*h));
}

EngineResult<Value> scrypt_compare(std::string_view name, std::vector<Value> args) {
  auto [hash, pw] = QLR_TRY(two(name, std::move(args)));
  auto phc = parse_phc(hash);
  if (!phc || phc->id != "scrypt") return Value(false);
  auto ln = param(*phc, "ln"), r = param(*phc, "r"), p = param(*phc, "p");
  // At most ln 19 is four times generate's N, r may double and p may reach four. These bounds also
  // keep the shift and the maxmem sum in scrypt within 64 bits.
  if (!ln || !r || !p || *ln < 1 || *ln > 19 || *r < 1 || *r > 16 || *p < 1 || *p > 4 || phc->hash.size() > 64)
    return Value(false);
  // Deriving as many bytes as the text stores lets hashes of other lengths be compared.
  auto h = scrypt(pw, phc->salt, static_cast<unsigned>(*ln), *r, *p, phc->hash.size());
  return Value(h && same(*h, phc->hash));
}

}  // namespace qlr::engine::fnc::password

namespace qlr::engine::fnc {

namespace {

using Hash = EngineResult<sql::Value> (*)(std::string_view name, std::vector<sql::Value> args);

// A hash costs tens of milliseconds of processor time: it runs on the CPU
// pool, as a job that owns the call's name and texts, while the caller waits.
template <Hash Fn>
EngineResult<sql::Value> on_cpu_pool(Call& c) {
  // The name is copied because c.name is only a view, and the arguments are moved, which leaves
  // c.args empty of use to the caller afterwards.
  auto job = exe::spawn([name = std::string(c.name), args = std::move(c.args)]() mutable {
    return Fn(name, std::move(args));
  });
  return job.wait();
}

// The hash function is a template argument because a route's body is a plain function pointer and
// cannot carry captured state.
#define QLR_PASSWORD_ROUTE(NAME, FN) \
  Route { NAME, on_cpu_pool<password::FN> }

const Route kPasswordRoutes[] = {
    QLR_PASSWORD_ROUTE("crypto::argon2::compare", argon2_compare),
    QLR_PASSWORD_ROUTE("crypto::argon2::generate", argon2_generate),
    QLR_PASSWORD_ROUTE("crypto::bcrypt::compare", bcrypt_compare),
    QLR_PASSWORD_ROUTE("crypto::bcrypt::generate", bcrypt_generate),
    QLR_PASSWORD_ROUTE("crypto::pbkdf2::compare", pbkdf2_compare),
    QLR_PASSWORD_ROUTE("crypto::pbkdf2::generate", pbkdf2_generate),
    QLR_PASSWORD_ROUTE("crypto::scrypt::compare", scrypt_compare),
    QLR_PASSWORD_ROUTE("crypto::scrypt::generate", scrypt_generate),
};
#undef QLR_PASSWORD_ROUTE

}  // namespace

std::span<const Route> password_routes() { return kPasswordRoutes; }

}  // namespace qlr::engine::fnc
