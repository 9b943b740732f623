// Outright deletion for rules that do not use the trash.
#pragma once

#include <string>

#include "base/error.h"

namespace tidyhawk::cleaner {

// Deletes path with everything inside it, deepest entries first. A link met
// anywhere (the path itself included) is deleted as a link and never
// followed. Read-only files go too, and a folder that denies writing or
// listing to its owner is opened up (u+rwx) so that its entries can go. A
// path that is already gone counts as success. When an entry cannot be
// deleted the rest are still attempted and the first error is returned as
// "remove <path>: <cause>". Runs on the calling thread; keeps one open
// descriptor per folder level while it descends.
Status RemoveAll(const std::string& path);

#ifndef _WIN32
// RemoveAll for the entry `name` of the folder open at dirFd (shown names it
// in messages), never leaving that folder's device: a folder below it that
// is a mount of another device is left whole and reported.
Status RemoveAllAt(int dirFd, const std::string& name, const std::string& shown);
#endif

// Deletes dir only if it is an empty folder (rmdir / RemoveDirectoryW): a file
// or link put in the folder's place is never deleted here.
Status RemoveEmptyDir(const std::string& dir);

}  // namespace tidyhawk::cleaner
