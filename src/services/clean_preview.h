// What a clean of the held scan would do with each rule's files, before it
// runs: the one answer the page and the command line both show, and the one
// place that decides which rules a clean is sent.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "scanner/result.h"

namespace tidyhawk::services {

// The rules the user picked and those whose files the trash cannot take
// may be deleted for good (as CleanOptions::DeleteForGood).
struct PreviewRequest {
  std::vector<std::string> RuleIds;
  std::vector<std::string> DeleteForGood;
};

struct Amount {
  int64_t Files = 0;
  int64_t Bytes = 0;
};

// One asked-for rule. Its files split three ways: to the trash, deleted for
// good, left in place (files the trash cannot take, not chosen to go for
// good); Kept lists what this user cannot remove at all, with why.
struct RulePreview {
  std::string RuleID;
  bool Found = false;      // the scan has a line for the rule
  bool Permanent = false;  // the rule deletes for good by nature
  // Sent to the clean: found files, and no running program holds it.
  bool Offered = false;
  // Why it is not removed now (its program runs); empty when it may be.
  std::string Guard;
  Amount Removed;  // what the clean removes: Trash + ForGood
  Amount Trash;
  Amount ForGood;
  Amount Left;
  // The files the trash cannot take, by cause; they go for good when
  // NoTrashForGood, else they are left.
  std::vector<scanner::NoTrashGroup> NoTrash;
  bool NoTrashForGood = false;
  std::vector<scanner::KeptGroup> Kept;
};

struct CleanPreview {
  std::vector<RulePreview> Rules;  // one per asked-for id, in the order asked
  Amount Removed;                  // the totals over the rules
  Amount ForGood;                  // of Removed, what is deleted for good
  Amount NoTrashForGood;           // of ForGood, what goes for good because the trash cannot take it
  std::vector<std::string> Guarded;  // the message of each rule held back by its running program
  // What the clean is sent: the offered rules in the order asked, and of
  // them those whose files the trash cannot take go for good.
  std::vector<std::string> Offered;
  std::vector<std::string> DeleteForGood;
};

// The preview of a clean of scan. permanent: the ids of the rules that
// delete for good.
CleanPreview PreviewOf(const scanner::ScanResult& scan, const PreviewRequest& request,
                       const std::set<std::string>& permanent);

// JSON: {"ruleIds","deleteForGood"?}; {"files","bytes"};
// {"ruleId","found","permanent","offered","guard"?,"removed","trash",
// "forGood","left","noTrash","noTrashGoes" ("forGood"|"left"),"kept"};
// {"rules","removed","forGood","noTrashForGood","guarded","offered",
// "options" {"deleteForGood"}} (the clean's arguments as the page sends them).
void from_json(const Json& j, PreviewRequest& r);
void to_json(Json& j, const Amount& a);
void to_json(Json& j, const RulePreview& r);
void to_json(Json& j, const CleanPreview& p);

}  // namespace tidyhawk::services
