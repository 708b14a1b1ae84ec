// Base64 (standard alphabet, no padding written or accepted), byte-string
// length, and the digests of texts as lower-case hexadecimal.
#include "engine/fnc/base64.h"
#include "engine/fnc/blake3.h"
#include "engine/fnc/body_util.h"
#include "platform/hash.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;

// Hashes the UTF-8 bytes of the text as they are stored, with no normalising, so two spellings of
// the same visible text give different digests.
EngineResult<Value> digest(Call& c, platform::HashAlgorithm a) {
  const std::string text = QLR_FNC_ARG1(arg::Str);
  return Value::strand(platform::digest_hex(a, text));
}

// bytes::len counts bytes, not characters. Decoding turns text into bytes and encoding turns bytes
// into text; text that base64_decode refuses ends the call with an error under the builtin's own
// name, not with NONE.
const Route kEncodingRoutes[] = {
    QLR_FNC_ROUTE("bytes::len", { return Value(static_cast<int64_t>(QLR_FNC_ARG1(arg::Byt).size())); }),
    QLR_FNC_ROUTE("encoding::base64::decode", {
      const std::string text = QLR_FNC_ARG1(arg::Str);
      auto b = base64_decode(text);
      if (!b) return fail(body_error(c.builtin, "invalid base64"));
      return Value::bytes(std::move(*b));
    }),
    QLR_FNC_ROUTE("encoding::base64::encode", { return Value::strand(base64_encode(QLR_FNC_ARG1(arg::Byt))); }),
};

// Four of the routes differ only in the algorithm they hand to digest. BLAKE3 takes a view of
// bytes, so its text is kept in a local that outlives the hashing.
const Route kCryptoRoutes[] = {
    QLR_FNC_ROUTE("crypto::blake3", {
      const std::string text = QLR_FNC_ARG1(arg::Str);
      const auto d = blake3({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
      return Value::strand(platform::to_hex_lower(d));
    }),
    QLR_FNC_ROUTE("crypto::md5", { return digest(c, platform::HashAlgorithm::md5); }),
    QLR_FNC_ROUTE("crypto::sha1", { return digest(c, platform::HashAlgorithm::sha1); }),
    QLR_FNC_ROUTE("crypto::sha256", { return digest(c, platform::HashAlgorithm::sha256); }),
    QLR_FNC_ROUTE("crypto::sha512", { return digest(c, platform::HashAlgorithm::sha512); }),
};

}  // namespace

// The span views a table with static storage, so it stays valid for as long as the program runs.
std::span<const Route> encoding_routes() { return kEncodingRoutes; }
std::span<const Route> crypto_routes() { return kCryptoRoutes; }

}  // namespace qlr::engine::fnc
