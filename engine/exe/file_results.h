// The file-backed result collector (SELECT ... TEMPFILES on a datastore
// with a temporary directory), and the executor's choice of collector.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "engine/doc/iterator.h"
#include "engine/sql/syntax/order.h"

namespace qlr::engine::exe {

class FileResults final : public doc::Results {
 public:
  // A fresh directory "VELDRIN" + 6 random characters under `temp_dir`
  // holding "ix" and "re"; Io when it cannot be made.
  [[nodiscard]] static EngineResult<std::unique_ptr<FileResults>> create(const std::string& temp_dir,
                                                                         std::optional<sql::Ordering> order);
  ~FileResults() override;

  [[nodiscard]] std::string_view name() const override { return "TempFiles"; }
  EngineResult<void> push(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                          const doc::StatementRef& stm, doc::RecordStrategy rs, sql::Value&& v) override;
  [[nodiscard]] size_t len() const override { return len_; }
  EngineResult<void> sort(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                          const doc::StatementRef& stm) override;
  void start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit) override;
  EngineResult<std::vector<sql::Value>> take() override;

  [[nodiscard]] const std::filesystem::path& directory() const { return dir_; }

 private:
  FileResults(std::filesystem::path dir, std::ofstream ix, std::ofstream re);
  EngineResult<std::vector<sql::Value>> sort_and_take(std::ifstream& re, uint64_t start, uint64_t num);

  std::filesystem::path dir_;
  std::ofstream ix_, re_;
  bool writing_ = true;
  uint64_t offset_ = 0;
  uint64_t len_ = 0;
  std::optional<sql::Ordering> order_;
  bool sorted_ = false;
  std::optional<uint32_t> start_, limit_;
};

// The collector factory that install_seams installs: TempFiles for a
// SELECT ... TEMPFILES without GROUP when the datastore has a temporary
// directory, else the built-in choice (doc::default_results).
[[nodiscard]] EngineResult<std::unique_ptr<doc::Results>> make_results(const dbs::FrozenContext& ctx,
                                                                       const doc::StatementRef& stm,
                                                                       std::optional<uint32_t> start,
                                                                       std::optional<uint32_t> limit);

}  // namespace qlr::engine::exe
