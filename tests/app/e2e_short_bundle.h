// The demo bundle cut down to its atoms whose content is far below any
// inline limit, and the relations between them: an apply of it leaves the
// archive's bytes as they were, so the previous and restored archives of
// its installation are alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "app/bundle/legacy_bundle.h"
#include "app/common/json_file.h"

namespace qlr::test {

// Writes the short bundle made of `bundle` to `to` (its folder made).
inline void write_short_bundle(const std::filesystem::path& bundle, const std::filesystem::path& to) {
  auto read = app::read_bundle(bundle);
  ASSERT_TRUE(read) << read.error();
  app::LegacyBundle b = std::move(*read);
  const std::size_t all = b.atoms.size();
  std::set<std::string> kept;
  std::erase_if(b.atoms, [](const app::LegacyAtom& a) { return a.content.size() > 512; });
  for (const app::LegacyAtom& a : b.atoms) kept.insert(a.id);
  std::erase_if(b.relations,
                [&](const app::LegacyRelation& r) { return !kept.count(r.from_atom) || !kept.count(r.to_atom); });
  ASSERT_FALSE(b.atoms.empty());
  ASSERT_LT(b.atoms.size(), all) << "the demo bundle has no long content";
  std::filesystem::create_directories(to.parent_path());
  auto written = app::write_json_pretty(to, app::to_json(b));
  ASSERT_TRUE(written) << written.error();
}

}  // namespace qlr::test
