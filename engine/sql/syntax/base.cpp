#include "engine/sql/syntax/base.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/syntax/syntax_key.h"

namespace qlr::engine::sql {

std::string Base::to_string() const {
  switch (kind) {
    case Kind::Root: return "ROOT";
    case Kind::Ns: return "NAMESPACE";
    case Kind::Db: return "DATABASE";
    case Kind::Sc: return "SCOPE " + escape_ident(name);
  }
  return "";
}

Result<void, std::string> Base::serialize_key(std::vector<uint8_t>& out) const {
  key_be32(out, static_cast<uint32_t>(kind));
  if (kind == Kind::Sc) return key_str(out, name, true);
  return {};
}

}  // namespace qlr::engine::sql
