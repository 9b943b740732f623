// What the process listing's files share with its tests. Linux only.
#pragma once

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
// be listed.
Result<std::vector<ProcessInfo>> ListProcFs(const std::string& procRoot);

}  // namespace tidyhawk::guard
