#include "services/scan_store.h"

#include <mutex>

namespace tidyhawk::services {

void ScanStore::Put(std::shared_ptr<const scanner::Scan> scan) {
  std::unique_lock lock(mu_);
  scan_ = std::move(scan);
}

void ScanStore::Clear() {
  std::unique_lock lock(mu_);
  scan_.reset();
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
