// How long an item has been in the trash: the deletion time its trash
// recorded for it (on Linux the restore record's DeletionDate, on Windows
// the $I record's time). The trash rule's age filter asks it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tidyhawk::trash {

// When the trash item holding path (or whose restore record path is) was put
// in the trash, given the trash rule's roots (trash folders, or their files/
// and info/ folders); nullopt when unknown.
std::optional<std::time_t> TrashedAt(const std::string& path, const std::vector<std::string>& roots);

}  // namespace tidyhawk::trash
