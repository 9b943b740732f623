// The parts of the walk shared by the systems' walkers: the top-N lists of
// files (min-heaps: only N entries are ever held) and the assembly of the
// result.
#pragma once

#include <algorithm>
#include <vector>

#include "usage/usage.h"

namespace tidyhawk::usage {

// Biggest first: by size on disk, then by length, then by path.
inline bool Bigger(const FileItem& a, const FileItem& b) {
  if (a.SizeOnDisk != b.SizeOnDisk) return a.SizeOnDisk > b.SizeOnDisk;
  if (a.ApparentSize != b.ApparentSize) return a.ApparentSize > b.ApparentSize;
  return a.Path < b.Path;
}

// The N biggest files offered to it; the smallest of them at the front.
class TopFiles {
 public:
  explicit TopFiles(size_t n) : n_(n) {}

  // Whether a file of these sizes may enter (a tie with the smallest may;
  // Offer then decides by path), so that its path is only built when it may.
  bool Wants(int64_t sizeOnDisk, int64_t apparentSize) const {
    if (n_ == 0) return false;
    if (items_.size() < n_) return true;
    const FileItem& least = items_.front();
    return sizeOnDisk > least.SizeOnDisk ||
           (sizeOnDisk == least.SizeOnDisk && apparentSize >= least.ApparentSize);
  }

  void Offer(FileItem item) {
    if (n_ == 0) return;
    if (items_.size() < n_) {
      items_.push_back(std::move(item));
      std::push_heap(items_.begin(), items_.end(), Bigger);
    } else if (Bigger(item, items_.front())) {
      std::pop_heap(items_.begin(), items_.end(), Bigger);
      items_.back() = std::move(item);
      std::push_heap(items_.begin(), items_.end(), Bigger);
    }
  }

  std::vector<FileItem>& items() { return items_; }

 private:
  size_t n_;
  std::vector<FileItem> items_;  // a heap under Bigger: its front is the smallest
};

// The biggest n of several workers' lists, biggest first.
inline std::vector<FileItem> MergeTop(std::vector<std::vector<FileItem>> lists, size_t n) {
  std::vector<FileItem> all;
  for (auto& l : lists)
    for (auto& f : l) all.push_back(std::move(f));
  std::sort(all.begin(), all.end(), Bigger);
  if (all.size() > n) all.resize(n);
  return all;
}

// Subfolders biggest first by size on disk, then by path, at every level.
inline void SortChildren(FolderUsage& folder) {
  std::sort(folder.Children.begin(), folder.Children.end(), [](const FolderUsage& a, const FolderUsage& b) {
    if (a.Totals.SizeOnDisk != b.Totals.SizeOnDisk) return a.Totals.SizeOnDisk > b.Totals.SizeOnDisk;
    return a.Path < b.Path;
  });
  for (auto& c : folder.Children) SortChildren(c);
}

}  // namespace tidyhawk::usage
