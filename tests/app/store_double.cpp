#include "store_double.h"

#include <fstream>
#include <sstream>

#include "model/embedding.h"
#include "platform/hash.h"

namespace qlr::test {

namespace {

ports::PortError unsupported() { return ports::PortError::store("double : opération non prise en charge"); }

std::string relation_key_text(const model::RelationKey& key) {
  return key.from.as_str() + "|" + key.to.as_str() + "|" + std::to_string(static_cast<int>(key.kind));
}

const char* kFileName = "store-double.txt";

void load(MemoryPorts& ports, const std::filesystem::path& folder) {
  std::ifstream in(folder / kFileName);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag, key, value;
    std::getline(fields, tag, '\t');
    std::getline(fields, key, '\t');
    std::getline(fields, value, '\t');
    if (tag == "N") {
      model::Node node;
      node.header.id = model::NodeId::from_text_unchecked(value);
      node.header.logical_key = model::LogicalKey::from_text_unchecked(key);
      ports.nodes_by_key.emplace(key, std::move(node));
    } else if (tag == "R") {
      ports.relations.emplace(key, model::Relation{});
    }
  }
}

void save(const MemoryPorts& ports, const std::filesystem::path& folder) {
  std::ofstream out(folder / kFileName, std::ios::trunc);
  for (const auto& [key, node] : ports.nodes_by_key) out << "N\t" << key << "\t" << node.header.id.as_str() << "\n";
  for (const auto& [key, relation] : ports.relations) out << "R\t" << key << "\t\n";
}

class DoubleStore final : public app::OpenStore {
 public:
  DoubleStore(std::filesystem::path folder, FaultPlan& faults)
      : folder_(std::move(folder)), faults_(faults), ports_(std::make_shared<MemoryPorts>(&faults)) {
    load(*ports_, folder_);
  }
  ports::NodeStore& nodes() override { return *ports_; }
  ports::Result<void> close() override {
    if (auto e = faults_.next("store_close")) return qlr::fail(*e);
    save(*ports_, folder_);
    return {};
  }
  std::shared_ptr<MemoryPorts> ports() { return ports_; }

 private:
  std::filesystem::path folder_;
  FaultPlan& faults_;
  std::shared_ptr<MemoryPorts> ports_;
};

class DoubleArchive final : public app::OpenArchive {
 public:
  DoubleArchive(std::filesystem::path folder, FaultPlan& faults) : faults_(faults) {
    // As the real archive, opening creates its file when it is missing.
    std::ofstream(folder / "archive-double.txt", std::ios::app);
  }
  ports::Result<void> close() override {
    if (auto e = faults_.next("archive_close")) return qlr::fail(*e);
    return {};
  }

 private:
  FaultPlan& faults_;
};

class DoubleSession final : public app::ImportSession {
 public:
  DoubleSession(std::shared_ptr<DoubleStore> store, std::shared_ptr<app::OpenArchive> archive)
      : store_(std::move(store)), archive_(std::move(archive)) {}
  app::ImportPorts ports() override { return store_->ports()->ports(); }

 private:
  std::shared_ptr<DoubleStore> store_;
  std::shared_ptr<app::OpenArchive> archive_;
};

}  // namespace

ports::Result<void> MemoryPorts::check(const std::string& operation) {
  if (faults_ != nullptr)
    if (auto e = faults_->next(operation)) return qlr::fail(*e);
  return {};
}

ports::Result<model::Node> MemoryPorts::create(model::NodeHeader header, model::NodeState state) {
  QLR_TRY_VOID(check("create"));
  const std::string key = header.logical_key ? header.logical_key->as_str() : header.id.as_str();
  if (nodes_by_key.contains(key)) return qlr::fail(ports::PortError::duplicate("clé logique " + key));
  model::Node node{std::move(header), std::move(state)};
  nodes_by_key.emplace(key, node);
  return node;
}

ports::Result<std::optional<model::Node>> MemoryPorts::get(const model::NodeId& id) {
  for (const auto& [key, node] : nodes_by_key)
    if (node.header.id == id) return std::optional<model::Node>(node);
  return std::optional<model::Node>();
}

ports::Result<std::vector<model::Node>> MemoryPorts::get_many(const std::vector<model::NodeId>&) {
  return qlr::fail(unsupported());
}

ports::Result<std::optional<model::Node>> MemoryPorts::by_logical_key(const model::LogicalKey& key) {
  QLR_TRY_VOID(check("by_logical_key"));
  auto it = nodes_by_key.find(key.as_str());
  if (it == nodes_by_key.end()) return std::optional<model::Node>();
  return std::optional<model::Node>(it->second);
}

ports::Result<std::vector<model::Node>> MemoryPorts::by_logical_keys(const std::vector<model::LogicalKey>&) {
  return qlr::fail(unsupported());
}
ports::Result<model::Node> MemoryPorts::update(const model::NodeId&, std::uint64_t, model::StateChange,
                                               platform::UtcTime) {
  return qlr::fail(unsupported());
}
ports::Result<ports::NodePage> MemoryPorts::page(const ports::NodeFilter&, const ports::PageRequest&) {
  return qlr::fail(unsupported());
}
ports::Result<std::uint64_t> MemoryPorts::count(const ports::NodeFilter&) { return qlr::fail(unsupported()); }

ports::Result<ports::RelationWrite> MemoryPorts::create_relation(model::Relation relation) {
  QLR_TRY_VOID(check("create_relation"));
  const std::string key = relation_key_text(relation.key);
  if (auto it = relations.find(key); it != relations.end())
    return ports::RelationWrite{ports::RelationWrite::Outcome::unchanged, it->second};
  relations.emplace(key, relation);
  return ports::RelationWrite{ports::RelationWrite::Outcome::created, std::move(relation)};
}

ports::Result<std::optional<model::Relation>> MemoryPorts::get_relation(const model::RelationId&) {
  return qlr::fail(unsupported());
}
ports::Result<std::optional<model::Relation>> MemoryPorts::relation_by_key(const model::RelationKey& key) {
  auto it = relations.find(relation_key_text(key));
  if (it == relations.end()) return std::optional<model::Relation>();
  return std::optional<model::Relation>(it->second);
}
ports::Result<model::Relation> MemoryPorts::update_relation(const model::RelationId&, std::uint64_t,
                                                            model::RelationChange, platform::UtcTime) {
  return qlr::fail(unsupported());
}
ports::Result<std::vector<ports::Neighbour>> MemoryPorts::neighbours(const model::NodeId&, ports::Direction,
                                                                     const ports::RelationFilter&, std::uint64_t) {
  return qlr::fail(unsupported());
}
ports::Result<ports::Traversal> MemoryPorts::traverse(const ports::TraversalRequest&) {
  return qlr::fail(unsupported());
}
ports::Result<std::optional<ports::GraphPath>> MemoryPorts::neighbourhood(const model::NodeId&, const model::NodeId&,
                                                                          const ports::RelationFilter&, std::uint8_t) {
  return qlr::fail(unsupported());
}

ports::Result<void> MemoryPorts::upsert_text(ports::TextDocument document) {
  QLR_TRY_VOID(check("upsert_text"));
  texts.insert_or_assign(document.node.as_str(), std::move(document));
  return {};
}
ports::Result<void> MemoryPorts::delete_text(const model::NodeId&) { return qlr::fail(unsupported()); }
ports::Result<std::vector<ports::Hit>> MemoryPorts::search_text(std::string_view, const ports::NodeFilter&,
                                                                std::uint64_t) {
  return qlr::fail(unsupported());
}
ports::Result<void> MemoryPorts::upsert_embedding(model::Embedding) { return qlr::fail(unsupported()); }
ports::Result<std::optional<model::Embedding>> MemoryPorts::get_embedding(const model::NodeId&, std::string_view) {
  return qlr::fail(unsupported());
}
ports::Result<void> MemoryPorts::delete_embeddings(const model::NodeId&) { return qlr::fail(unsupported()); }
ports::Result<std::vector<ports::Hit>> MemoryPorts::knn(std::string_view, const std::vector<float>&,
                                                        const ports::NodeFilter&, std::uint64_t) {
  return qlr::fail(unsupported());
}

ports::Result<model::BlobRef> MemoryPorts::put(std::span<const std::uint8_t> content, std::string_view media_type,
                                               const model::StreamId&) {
  QLR_TRY_VOID(check("put"));
  std::string hash = platform::sha256_hex(platform::Bytes(content.data(), content.size()));
  blobs.emplace(hash, std::vector<std::uint8_t>(content.begin(), content.end()));
  return model::BlobRef{model::ContentHash::from_text_unchecked(hash), content.size(), std::string(media_type)};
}
ports::Result<std::optional<ports::Bytes>> MemoryPorts::get(std::string_view hash) {
  auto it = blobs.find(std::string(hash));
  if (it == blobs.end()) return std::optional<ports::Bytes>();
  return std::optional<ports::Bytes>(it->second);
}
ports::Result<bool> MemoryPorts::exists(std::string_view hash) { return blobs.contains(std::string(hash)); }
ports::Result<std::uint64_t> MemoryPorts::release(const model::StreamId&) { return qlr::fail(unsupported()); }
ports::Result<std::vector<model::StreamId>> MemoryPorts::owners_page(const std::optional<model::StreamId>&,
                                                                     std::uint64_t) {
  return qlr::fail(unsupported());
}

app::StoreFactory StoreDouble::factory() {
  app::StoreFactory f;
  f.open_store = [this](const std::filesystem::path& folder) -> ports::Result<std::shared_ptr<app::OpenStore>> {
    if (auto e = faults.next("open_store")) return qlr::fail(*e);
    return std::shared_ptr<app::OpenStore>(std::make_shared<DoubleStore>(folder, faults));
  };
  f.open_archive = [this](const std::filesystem::path& folder) -> ports::Result<std::shared_ptr<app::OpenArchive>> {
    if (auto e = faults.next("open_archive")) return qlr::fail(*e);
    return std::shared_ptr<app::OpenArchive>(std::make_shared<DoubleArchive>(folder, faults));
  };
  f.join = [](std::shared_ptr<app::OpenStore> store,
              std::shared_ptr<app::OpenArchive> archive) -> std::unique_ptr<app::ImportSession> {
    return std::make_unique<DoubleSession>(std::static_pointer_cast<DoubleStore>(store), std::move(archive));
  };
  return f;
}

}  // namespace qlr::test
