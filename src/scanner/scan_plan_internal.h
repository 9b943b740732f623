// The scan engine's plan of one scan: what it walks and what it reads off
// another rule's walk. Internal to the scanner module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule.h"

namespace tidyhawk::scanner {

// One rule to scan: the targets filed under the scan's system key.
struct ScanTask {
  std::string Category;  // empty when the rule id is not in the category map
  const rules::Rule* Rule = nullptr;
  const std::vector<rules::Target>* Targets = nullptr;
};

// What a scan walks and what it reads off another rule's walk. Refers to the
// rules it was made from, which must outlive it.
//
// Nested targets share a walk: a target whose root lies below the root of a
// rule that takes every file under its single target (the donor: the system
// cache rule, with the application caches inside it) is read off the donor's
// finished list rather than walked a second time.
struct ScanPlan {
  static constexpr size_t kNone = SIZE_MAX;

  std::vector<ScanTask> Tasks;  // in the order of the rules
  // Per task, per target: the expanded root; empty when the folder could not
  // be expanded to an absolute path (the target is left out, with a warning).
  std::vector<std::vector<std::string>> Roots;
  std::vector<std::string> Warnings;
  // Per task, per target: the task whose walk it is read off, or kNone.
  std::vector<std::vector<size_t>> DonorOf;
  // Per task: it has a target to read off a donor, so it runs in the second
  // round, once the donors' walks are done.
  std::vector<bool> Later;

  bool HasLater() const;
};

// True when a walk of the target lists every file below its root (no
// pattern beyond "**", no minimum size, no age), so that the list of any
// folder below can be read off it.
bool TakesEverything(const rules::Target& t);

// Forms one task per rule with targets under `osKey` (others are left out),
// expands every target's root and, when `sharedWalks` is on, chooses the
// donors and the targets read off them. A donor is a single-target rule that
// takes every file (no pattern beyond "**", no minimum size, no age) and
// does not lie below another such rule; a target with a maximum age is always
// walked, as a list has no times to test. Reads the disk only to tell whether
// a root is reachable below a donor's without crossing a link.
ScanPlan PlanScan(const std::vector<rules::Rule>& rules, const std::map<std::string, std::string>& categories,
                  std::string_view osKey, bool sharedWalks);

}  // namespace tidyhawk::scanner
