// Folder rights on Windows: the access lists are not read ahead; a file that
// cannot be removed is reported by the clean. Read-only volumes are told by
// the place (trash/places.h).
#include "scanner/classify.h"

namespace tidyhawk::scanner {

FolderAccess AccessOf(const std::string&) { return FolderAccess{}; }

bool EntryIsMine(const std::string&, std::string_view) { return true; }

}  // namespace tidyhawk::scanner
