// FdTrash's swappable steps (fd_trash.h), for the tests.
#pragma once

#include <functional>

#include "trash/fd_trash.h"

namespace tidyhawk::trash {

// The points of a move that FdTrashOps::AtStage is told of.
enum class MoveStage { kRecordCreated, kRecordWritten };

struct FdTrashOps {
  // Called at the named point of every move, so that a test can stop the
  // process there (a "crash"). May be empty.
  std::function<void(MoveStage)> AtStage;
};

}  // namespace tidyhawk::trash
