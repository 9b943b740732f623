// Planning's working steps and sets (plan.cc), apart from its contract
// (plan.h): for the cleaner's own files and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cleaner/plan.h"

namespace tidyhawk::cleaner {

// Working sets of one planning run, keyed by clean path; they can be asked
// with a string_view.
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

// Single-file and whole-folder targets for the items, sorted by Path in byte
// order. Two items with the same clean path make one target with the later
// item's size. Roots and anything at or above them never become targets.
std::vector<PlanTarget> Collapse(const std::vector<Item>& items, const std::vector<std::string>& roots);
std::vector<PlanTarget> Collapse(const std::vector<Item>& items, const std::vector<std::string>& roots,
                             PathStyle style, const PlanDisk& disk);

// Folders a scan saw whole, by clean path: their number of entries.
using WholeCounts = std::unordered_map<std::string, uint32_t, PathHash, std::equal_to<>>;

// The folders strictly below a root, holding at least one item, whose every
// entry on disk is an item or a covered folder, and which this user may take
// out of their own folder (disk.CanUnlink; else their files go one by one). Each candidate folder is
// listed once; one that cannot be listed or is empty is not covered. With
// `whole`, nothing is listed: a folder is covered when the scan saw it whole
// and its own items and covered subfolders number its entries.
PathSet FullyCoveredDirs(const ItemIndex& items, const std::vector<std::string>& cleanRootList,
                         const PathSet& rootSet, PathStyle style, const PlanDisk& disk,
                         const WholeCounts* whole = nullptr);

// The topmost covered folder above the clean file path, or "" when the file's
// own folder is not covered.
std::string HighestCoveredAncestor(const std::string& cleanFilePath, const PathSet& covered,
                                   PathStyle style);

// Sorts targets ascending by Path in byte (UTF-8 code unit) order.
void SortTargets(std::vector<PlanTarget>& targets);

}  // namespace tidyhawk::cleaner
