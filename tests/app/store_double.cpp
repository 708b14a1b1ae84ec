/*
 * Replaces the store and the archive with in-memory objects whose steps can be made to fail. The
 * factory's open functions build them, join puts one adapter over both, and closing the store
 * writes its nodes and relations to a text file that the next opening in that folder reads back.
 * MemoryPorts offers the same pairing without files or a factory. A shared FaultPlan is asked by
 * step name before each open or close does its work.
 */
#include "store_double.h"

#include <fstream>

#include "platform/json.h"
#include "platform/record.h"

namespace qlr::test {

namespace {

// Gives a relation a sortable map key: from "a", to "b" and a kind whose integer value is 2 give
// "a|b|2".
std::string relation_key_text(const model::RelationKey& key) {
  return key.from.as_str() + "|" + key.to.as_str() + "|" + std::to_string(static_cast<int>(key.kind));
}

const char* kFileName = "store-double.txt";

// One line per record: "N" or "R", a tab, its JSON text.
void load(InMemoryStore& store, const std::filesystem::path& folder) {
  // When the file does not exist, the first getline fails and the store stays empty, as on a first
  // opening.
  std::ifstream in(folder / kFileName);
  std::string line;
  while (std::getline(in, line)) {
    // Guards substr(2), which throws when the line is shorter than the tag and tab it skips.
    if (line.size() < 2) continue;
    auto value = json::parse(std::string_view(line).substr(2));
    if (!value) continue;
    if (line[0] == 'N') {
      model::Node node;
      if (model::from_json(*value, node)) store.restore(std::move(node));
    } else if (line[0] == 'R') {
      model::Relation relation;
      if (model::from_json(*value, relation)) store.restore(std::move(relation));
    }
  }
}

// Replaces the whole file. Since load reads by line, each record has to stay on one line, hence
// the compact JSON.
void save(const InMemoryStore& store, const std::filesystem::path& folder) {
  std::ofstream out(folder / kFileName, std::ios::trunc);
  for (const model::Node& n : store.nodes()) out << "N\t" << json::to_compact(to_json(n)).value() << "\n";
  for (const model::Relation& r : store.relations()) out << "R\t" << json::to_compact(to_json(r)).value() << "\n";
}

// Disk is read once, in the constructor, and written only by close; changes in an object dropped
// without close are lost. The FaultPlan is held by reference and must outlive it.
class DoubleStore final : public app::OpenStore {
 public:
  DoubleStore(std::filesystem::path folder, FaultPlan& faults)
      : folder_(std::move(folder)), faults_(faults), store_(std::make_shared<InMemoryStore>()) {
    store_->shared_faults = &faults;
    // The parameter has been moved from by now, so the member is the one to use.
    load(*store_, folder_);
  }
  ports::NodeStore& nodes() override { return *store_; }
  ports::Result<void> close() override {
    // A planned fault returns before save, leaving the file as it was.
    if (auto e = faults_.next("store_close")) return qlr::fail(*e);
    save(*store_, folder_);
    return {};
  }
  const std::shared_ptr<InMemoryStore>& store() const { return store_; }

 private:
  std::filesystem::path folder_;
  FaultPlan& faults_;
  std::shared_ptr<InMemoryStore> store_;
};

// Only the store's contents survive a reopening: here the file is merely created, and each opening
// starts with a new archive object.
class DoubleArchive final : public app::OpenArchive {
 public:
  DoubleArchive(const std::filesystem::path& folder, FaultPlan& faults)
      : faults_(faults), archive_(std::make_shared<InMemoryArchive>()) {
    archive_->shared_faults = &faults;
    // As the real archive, opening creates its file when it is missing.
    std::ofstream(folder / "archive-double.txt", std::ios::app);
  }
  ports::Result<void> close() override {
    if (auto e = faults_.next("archive_close")) return qlr::fail(*e);
    return {};
  }
  const std::shared_ptr<InMemoryArchive>& archive() const { return archive_; }

 private:
  FaultPlan& faults_;
  std::shared_ptr<InMemoryArchive> archive_;
};

class DoubleSession final : public app::ImportSession {
 public:
  DoubleSession(ports::StoreHandle store, ports::ArchiveHandle archive)
      : adapter_(std::move(store), std::move(archive)) {}
  // One adapter fills all four ports, so they work on the same store and archive.
  app::ImportPorts ports() override { return {adapter_, adapter_, adapter_, adapter_}; }

 private:
  ports::ArchivedStore adapter_;
};

std::shared_ptr<InMemoryStore> store_with(FaultPlan* faults) {
  auto s = std::make_shared<InMemoryStore>();
  s->shared_faults = faults;
  return s;
}

std::shared_ptr<InMemoryArchive> archive_with(FaultPlan* faults) {
  auto a = std::make_shared<InMemoryArchive>();
  a->shared_faults = faults;
  return a;
}

}  // namespace

// The adapter is built from the other two members, so the class must declare it after them.
MemoryPorts::MemoryPorts(FaultPlan* faults)
    : store_(store_with(faults)), archive_(archive_with(faults)), adapter_(store_, archive_) {}

std::map<std::string, model::Node> MemoryPorts::nodes_by_key() const {
  std::map<std::string, model::Node> out;
  for (model::Node& n : store_->nodes()) {
    std::string key = n.header.logical_key ? n.header.logical_key->as_str() : n.header.id.as_str();
    // With duplicate keys, emplace keeps the first node and ignores later ones.
    out.emplace(std::move(key), std::move(n));
  }
  return out;
}

std::map<std::string, model::Relation> MemoryPorts::relations() const {
  std::map<std::string, model::Relation> out;
  // The key text is complete before emplace moves the relation, so reading r.key in the same call
  // is sound.
  for (model::Relation& r : store_->relations()) out.emplace(relation_key_text(r.key), std::move(r));
  return out;
}

// The open functions hold this and hand out references to faults, so the StoreDouble must outlive
// the factory and what it opens.
app::StoreFactory StoreDouble::factory() {
  app::StoreFactory f;
  f.open_store = [this](const std::filesystem::path& folder) -> ports::Result<std::shared_ptr<app::OpenStore>> {
    if (auto e = faults.next("open_store")) return qlr::fail(*e);
    return std::shared_ptr<app::OpenStore>(std::make_shared<DoubleStore>(folder, faults));
  };
  // Being a copy, read-only opening asks for the same "open_store" fault and yields the same kind
  // of object.
  f.open_store_read_only = f.open_store;
  f.open_archive = [this](const std::filesystem::path& folder) -> ports::Result<std::shared_ptr<app::OpenArchive>> {
    if (auto e = faults.next("open_archive")) return qlr::fail(*e);
    return std::shared_ptr<app::OpenArchive>(std::make_shared<DoubleArchive>(folder, faults));
  };
  f.join = [](std::shared_ptr<app::OpenStore> store,
              std::shared_ptr<app::OpenArchive> archive) -> std::unique_ptr<app::ImportSession> {
    // The casts are unchecked, so both arguments must come from this factory's open functions. The
    // session shares the store's memory, so its changes reach the file when that store is closed
    // afterwards.
    return std::make_unique<DoubleSession>(std::static_pointer_cast<DoubleStore>(store)->store(),
                                           std::static_pointer_cast<DoubleArchive>(archive)->archive());
  };
  return f;
}

}  // namespace qlr::test
