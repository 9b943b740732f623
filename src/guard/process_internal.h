// What the process listing's files share with its tests. Linux only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "guard/process.h"

namespace tidyhawk::guard {

// Lists the processes of a proc file system mounted at procRoot ("/proc" for
// the real one; tests give a folder laid out the same way). For each numeric
// entry: exe (a link) for ExePath, the first field of cmdline for Argv0, comm
// for Name. An entry that is gone, or whose comm cannot be read because the
// process ended (ENOENT, ESRCH), is left out, and so is a zombie (state Z or
// X in stat): it holds no files any more. Fails only when procRoot cannot
// be listed. With ownerUid only the processes whose real user id (the first
// field of the "Uid:" line of status; without one, the owner of the process
// folder) equals it are listed.
Result<std::vector<ProcessInfo>> ListProcFs(const std::string& procRoot,
                                            std::optional<int64_t> ownerUid = std::nullopt);

}  // namespace tidyhawk::guard
