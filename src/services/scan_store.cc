/*
 * Holds the latest scan and the outcome of its clean behind one reader-writer lock. Both are
 * shared pointers to const data: writers swap the pointer, and readers copy it under a shared
 * lock, then use the data unlocked. A scan replaced meanwhile lives on until its last reader lets
 * go.
 */
#include "services/scan_store.h"

#include <mutex>

namespace tidyhawk::services {

void ScanStore::Put(std::shared_ptr<const scanner::Scan> scan) {
  std::unique_lock lock(mu_);
  scan_ = std::move(scan);
  clean_.reset();
}

void ScanStore::Clear() {
  std::unique_lock lock(mu_);
  scan_.reset();
}

std::shared_ptr<const scanner::ScanResult> ScanStore::Summary() const {
  std::shared_lock lock(mu_);
  if (!scan_) return nullptr;
  return scan_->Summary;
}

void ScanStore::PutClean(Json result) {
  auto kept = std::make_shared<const Json>(std::move(result));
  std::unique_lock lock(mu_);
  clean_ = std::move(kept);
}

void ScanStore::UpdateClean(const std::function<void(Json&)>& change) {
  // The exclusive lock is held while change runs, so change must not call back into this store: it
  // would deadlock.
  std::unique_lock lock(mu_);
  if (!clean_) return;
  Json copy = *clean_;
  change(copy);
  clean_ = std::make_shared<const Json>(std::move(copy));
}

std::optional<Json> ScanStore::LastClean() const {
  std::shared_ptr<const Json> clean;
  {
    std::shared_lock lock(mu_);
    clean = clean_;
  }
  if (!clean) return std::nullopt;
  return *clean;
}

ScanStore::Files ScanStore::FilesFor(const std::vector<std::string>& ruleIds) const {
  Files out;
  {
    std::shared_lock lock(mu_);
    out.Scan = scan_;
  }
  if (!out.Scan) return out;
  out.Held = true;
  for (const auto& id : ruleIds) {
    auto it = out.Scan->Files.find(id);
    if (it != out.Scan->Files.end() && (!it->second.Files.empty() || !it->second.NoTrash.empty()))
      out.Rules.push_back(&it->second);
  }
  return out;
}

}  // namespace tidyhawk::services
