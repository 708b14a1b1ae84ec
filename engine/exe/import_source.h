// The statement source of an import: it reads the caller's byte blocks into
// a buffer until it holds at least the read size (or the input ends), then
// takes one statement from its front. A statement longer than the read size
// doubles it until the statement fits.
#pragma once

#include <cstdint>
#include <string>

#include "engine/exe/executor.h"
#include "engine/exe/query.h"
#include "engine/syn/stmt_control_stream.h"

namespace qlr::engine::exe {

class ImportSource final : public StatementSource {
 public:
  ImportSource(syn::ParserSettings settings, ImportStream input);
  Item next() override;

 private:
  std::string buffer_;
  uint64_t read_size_ = 4096;
  ImportStream input_;
  syn::StatementStream stream_;
  bool need_more_ = true;
  bool ended_ = false;
};

}  // namespace qlr::engine::exe
