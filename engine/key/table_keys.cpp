/*
 * Builds the byte keys of one table: table_base writes the shared prefix, then each method adds
 * its own tail. The scan bounds take the same prefix and close it with kNul or kFF, so scans meet
 * the stored keys only while both are built through table_base.
 */
#include "engine/key/table_keys.h"

namespace qlr::engine::key {

KeyWriter& table_base(KeyWriter& w, std::string_view ns, std::string_view db, std::string_view tb) {
  return w.lit("/*").name(ns).lit("*").name(db).lit("*").name(tb);
}

EngineResult<Bytes> TableRootKey::encode() const {
  KeyWriter w;
  return table_base(w, ns, db, tb).finish();
}

EngineResult<Bytes> TableRootKey::records_prefix(std::string_view ns, std::string_view db, std::string_view tb) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("*").finish_with(kNul);
}

EngineResult<Bytes> TableRootKey::records_suffix(std::string_view ns, std::string_view db, std::string_view tb) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("*").finish_with(kFF);
}

EngineResult<Bytes> TbDefKey::encode() const {
  KeyWriter w;
  // The marker goes before the name, so definitions of one kind lie side by side and family can
  // bound them by the marker alone.
  return table_base(w, ns, db, tb).lit(marker_).name(name).finish();
}

EngineResult<KeyRange> TbDefKey::family(std::string_view marker, std::string_view ns, std::string_view db,
                                        std::string_view tb) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit(marker).range(kNul, kFF);
}

EngineResult<Bytes> TableLqKey::encode() const {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("!lq").raw_uuid(lq).finish();
}

EngineResult<KeyRange> TableLqKey::range(std::string_view ns, std::string_view db, std::string_view tb) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("!lq").range(kNul, kAfterRawUuid);
}

}  // namespace qlr::engine::key
