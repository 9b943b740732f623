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
    out.scan = scan_;
  }
  if (!out.scan) return out;
  out.held = true;
  for (const auto& id : ruleIds) {
    auto it = out.scan->Files.find(id);
    if (it != out.scan->Files.end() && !it->second.Files.empty()) out.files.push_back(&it->second);
  }
  return out;
}

}  // namespace tidyhawk::services
