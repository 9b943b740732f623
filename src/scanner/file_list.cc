/*
 * Stores files as fixed-size records that point into a folder tree and into blocks of name text,
 * and rebuilds a path by climbing from the file's folder to its top. A folder has to be added
 * before its files and subfolders, since they refer to it by index. Append takes over the other
 * list's text blocks and shifts its indices, while AppendFrom and the rebuild in Keep copy only
 * the names and folders they need through copyFolder.
 */
#include "scanner/file_list.h"

#include "scanner/pages.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tidyhawk::scanner {

namespace {

// Blocks start small, so that the many lists with a few files stay small,
// and grow to this size.
constexpr uint32_t kFirstBlock = 256;
constexpr uint32_t kLargestBlock = 256 * 1024;
// A block can outgrow kLargestBlock to hold one long name, so this limit is what keeps offsets (at
// most 2^20) within the 21 bits of kOffsetBits.
constexpr uint32_t kLongestName = 1024 * 1024;

void checkFolders(size_t n) {
  if (n >= FileList::kNoFolder) throw std::length_error("too many folders in one file list");
}

uint32_t checkedLength(std::string_view s) {
  if (s.size() > kLongestName) throw std::length_error("file list: name too long");
  return static_cast<uint32_t>(s.size());
}

// A file's name is one component: no system allows one this long.
uint32_t checkedFileLength(std::string_view s) {
  // The length gets 14 bits of FileRecord::packed; a longer one would run into the owner bits
  // above it.
  if (s.size() > 0x3fff) throw std::length_error("file list: file name too long");
  return static_cast<uint32_t>(s.size());
}

}  // namespace

FileList::TextStore::Block::Block(uint32_t n) : capacity(n) {
  // Only full-size blocks ask for pages, and a null answer falls back to the heap. mapped keeps
  // which it was, since the destructor must release the bytes the same way.
  if (n == kLargestBlock) data = static_cast<char*>(MapPages(n));
  mapped = data != nullptr;
  if (!mapped) data = new char[n];
}

FileList::TextStore::Block::~Block() {
  if (mapped)
    UnmapPages(data, capacity);
  else
    delete[] data;
}

FileList::TextStore::TextStore(const TextStore& other) {
  blocks_.reserve(other.blocks_.size());
  for (const Block& b : other.blocks_) {
    Block& copy = blocks_.emplace_back(b.used);
    std::copy(b.data, b.data + b.used, copy.data);
    copy.used = b.used;
  }
}

FileList::TextStore& FileList::TextStore::operator=(const TextStore& other) {
  if (this != &other) *this = TextStore(other);
  return *this;
}

// A name does not span blocks: if the last block lacks room, a new one is opened, twice as large
// up to kLargestBlock, or as large as the name if that is more. A name at offset 10 of the second
// block gets the place (1 << 21) | 10 = 2097162.
uint64_t FileList::TextStore::add(std::string_view s) {
  const uint32_t n = checkedLength(s);
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < n) {
    uint32_t capacity = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity * 2, kLargestBlock);
    capacity = std::max(capacity, n);
    blocks_.emplace_back(capacity);
  }
  Block& b = blocks_.back();
  std::copy(s.begin(), s.end(), b.data + b.used);
  if (blocks_.size() > (kPlaceMask >> kOffsetBits)) throw std::length_error("file list: too many names");
  const uint64_t at = (static_cast<uint64_t>(blocks_.size() - 1) << kOffsetBits) | b.used;
  b.used += n;
  return at;
}

uint64_t FileList::TextStore::adopt(TextStore&& other) {
  if (blocks_.size() + other.blocks_.size() > (kPlaceMask >> kOffsetBits))
    throw std::length_error("file list: too many names");
  // Must be taken before the blocks are moved in. With 3 blocks here, other's block 0 becomes
  // block 3, and offsets stay as they are because the shift's low 21 bits are zero.
  const uint64_t shift = static_cast<uint64_t>(blocks_.size()) << kOffsetBits;
  blocks_.reserve(blocks_.size() + other.blocks_.size());
  for (Block& b : other.blocks_) blocks_.push_back(std::move(b));
  other.blocks_.clear();
  return shift;
}

// Places stay valid because block numbers and offsets do not change, but bytes can move, so views
// from NameAt must not be kept across this. The move assignment swaps, and small then frees the
// old bytes.
void FileList::TextStore::shrink() {
  for (Block& b : blocks_) {
    if (b.used == b.capacity || (b.mapped && b.capacity - b.used < 4096)) continue;
    Block small(b.used);
    std::copy(b.data, b.data + b.used, small.data);
    small.used = b.used;
    b = std::move(small);
  }
  blocks_.shrink_to_fit();
}

FileList::FileList(std::initializer_list<FileMatch> files) {
  for (const FileMatch& f : files) push_back(f);
}

// Compares with the last folder only: one come back to after another is stored again under a new
// index. A new folder's parent must exist already, which keeps parents at lower indices and lets
// each climb to the top end.
uint32_t FileList::Folder(std::string_view name, uint32_t parent) {
  if (!folders_.empty()) {
    const FolderRecord& last = folders_.back();
    if (last.parent == parent && text(last.name, last.length) == name) return static_cast<uint32_t>(folders_.size() - 1);
  }
  checkFolders(folders_.size());
  if (parent != kNoFolder && parent >= folders_.size()) throw std::out_of_range("file list: unknown parent folder");
  const uint32_t length = checkedLength(name);
  folders_.push_back({text_.add(name), length, parent, 0, 0});
  return static_cast<uint32_t>(folders_.size() - 1);
}

void FileList::SetFolderFacts(uint32_t folder, const FolderFacts& facts) {
  FolderRecord& f = folders_.at(folder);
  f.flags = facts.Flags;
  f.mount = static_cast<uint32_t>(facts.Mount);
  if (facts.Mount > UINT32_MAX) f.flags &= static_cast<uint8_t>(~FolderFacts::kMount);  // not kept: asked by path
}

void FileList::SetWhole(uint32_t folder, uint32_t entries) {
  FolderRecord& f = folders_.at(folder);
  if (entries > 0xffffff) entries = 0;  // more than a record holds: not kept
  // 70000 entries become high 1 and low 4464 (65536 + 4464). As 0 also means not seen whole, an
  // empty folder cannot be told from one.
  f.wholeHigh = static_cast<uint8_t>(entries >> 16);
  f.wholeLow = static_cast<uint16_t>(entries);
}

void FileList::Add(uint32_t folder, std::string_view name, int64_t size, const FileFacts& facts) {
  if (folder != kNoFolder && folder >= folders_.size()) throw std::out_of_range("file list: unknown folder");
  const uint32_t length = checkedFileLength(name);
  entries_.push_back(fileRecord(size, text_.add(name), folder, length, facts));
}

FileList::FileRecord FileList::fileRecord(int64_t size, uint64_t name, uint32_t folder, uint32_t length,
                                          const FileFacts& facts) {
  FileRecord e;
  e.size = size;
  e.folder = folder;
  if (facts.Flags & FileFacts::kModified) {
    // Before 1970 reads as its first second, after 2106 as its last: either
    // way as old, or as new, as any age asked of it.
    e.modified = static_cast<uint32_t>(std::clamp<int64_t>(facts.Modified, 1, UINT32_MAX));
  }
  uint64_t owner = 0;
  if (facts.Flags & FileFacts::kOwner) owner |= 1;
  if (facts.Flags & FileFacts::kNotMine) owner |= 2;
  // The fields cannot overlap because add keeps places within 48 bits and checkedFileLength keeps
  // lengths within 14.
  e.packed = name | (static_cast<uint64_t>(length) << 48) | (owner << 62);
  return e;
}

FileList::FileFacts FileList::factsOf(const FileRecord& e) {
  FileFacts facts;
  if (e.modified != 0) {
    facts.Modified = e.modified;
    facts.Flags |= FileFacts::kModified;
  }
  if (e.ownerBits() & 1) facts.Flags |= FileFacts::kOwner;
  if (e.ownerBits() & 2) facts.Flags |= FileFacts::kNotMine;
  return facts;
}

void FileList::push_back(const FileMatch& file) {
  const std::string_view path(file.Path);
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return Add(kNoFolder, path, file.Size);
  Add(Folder(path.substr(0, cut + 1)), path.substr(cut + 1), file.Size);
}

void FileList::Append(FileList&& other) {
  if (other.entries_.empty()) return;
  // A list without entries is replaced outright, so folders already added to it are lost and their
  // indices no longer hold.
  if (entries_.empty()) {
    *this = std::move(other);
    return;
  }
  wholeKnown_ = wholeKnown_ && other.wholeKnown_;
  checkFolders(folders_.size() + other.folders_.size());
  const uint64_t shift = text_.adopt(std::move(other.text_));
  const auto base = static_cast<uint32_t>(folders_.size());
  auto shifted = [&](uint32_t f) { return f == kNoFolder ? kNoFolder : f + base; };
  for (const FolderRecord& f : other.folders_)
    folders_.push_back({f.name + shift, f.length, shifted(f.parent), f.mount, f.flags, f.wholeHigh, f.wholeLow});
  other.folders_.clear();
  while (!other.entries_.empty()) {
    const FileRecord& e = other.entries_.front();
    FileRecord moved = e;
    moved.folder = shifted(e.folder);
    moved.setName(e.name() + shift);
    entries_.push_back(moved);
    other.entries_.pop_front();  // hands back each block as soon as it is copied
  }
  other = FileList();
}

void FileList::AppendFrom(const FileList& from, const std::vector<size_t>& entries) {
  if (entries.empty()) return;
  wholeKnown_ = entries_.empty() && folders_.empty() ? from.wholeKnown_ : wholeKnown_ && from.wholeKnown_;
  // Maps a folder index of from to its index here, kNoFolder meaning not copied yet, so entries of
  // one folder share one copy within this call.
  std::vector<uint32_t> moved(from.folders_.size(), kNoFolder);
  for (size_t k : entries) {
    const FileRecord& e = from.entries_[k];
    const uint32_t folder = copyFolder(from, e.folder, moved);
    FileRecord copy = e;
    copy.folder = folder;
    copy.setName(text_.add(from.text(e.name(), e.length())));
    entries_.push_back(copy);
  }
}

void FileList::AppendPath(size_t i, std::string& out) const {
  const FileRecord& e = entries_[i];
  // Folders up to the top, then their names from the top down.
  uint32_t chain[64];
  size_t n = 0;
  std::vector<uint32_t> deep;  // only for trees deeper than the chain
  // The climb yields names in reverse. With 70 levels chain holds the nearest 64 and deep the top
  // 6, which is why deep is written out first.
  for (uint32_t f = e.folder; f != kNoFolder; f = folders_[f].parent) {
    if (n < std::size(chain))
      chain[n++] = f;
    else
      deep.push_back(f);
  }
  for (auto it = deep.rbegin(); it != deep.rend(); ++it) out.append(text(folders_[*it].name, folders_[*it].length));
  while (n > 0) {
    const FolderRecord& f = folders_[chain[--n]];
    out.append(text(f.name, f.length));
  }
  out.append(text(e.name(), e.length()));
}

std::string FileList::FolderPath(uint32_t folder) const {
  std::vector<uint32_t> chain;
  for (uint32_t f = folder; f != kNoFolder; f = folders_[f].parent) chain.push_back(f);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out.append(text(folders_[*it].name, folders_[*it].length));
  return out;
}

std::string FileList::PathAt(size_t i) const {
  std::string path;
  AppendPath(i, path);
  return path;
}

FileMatch FileList::at(size_t i) const {
  if (i >= entries_.size()) throw std::out_of_range("file list index out of range");
  return (*this)[i];
}

bool FileList::PathEquals(size_t i, std::string_view path) const {
  // Compared from the end, name by name, without building the path.
  const FileRecord& e = entries_[i];
  auto takeBack = [&](std::string_view part) {
    if (!path.ends_with(part)) return false;
    path.remove_suffix(part.size());
    return true;
  };
  // For "/a/", "b/" and "c.txt" the path loses "c.txt", "b/" and "/a/" in turn. The final empty
  // test rejects a path with more in front, such as "x/a/b/c.txt".
  if (!takeBack(text(e.name(), e.length()))) return false;
  for (uint32_t f = e.folder; f != kNoFolder; f = folders_[f].parent)
    if (!takeBack(text(folders_[f].name, folders_[f].length))) return false;
  return path.empty();
}

// Entry indices change, folder indices do not; entries of equal size end up in no particular
// order.
void FileList::SortBySizeDescending() {
  // In place: a merge sort's buffer would cost half the list again.
  std::sort(entries_.begin(), entries_.end(), [](const FileRecord& a, const FileRecord& b) { return a.size > b.size; });
}

uint32_t FileList::copyFolder(const FileList& from, uint32_t f, std::vector<uint32_t>& moved) {
  // The folders not copied yet, from `f` up; then copied from the top down.
  std::vector<uint32_t> chain;
  // Stops at the first ancestor already copied. Going top down, a parent's slot in moved is set
  // before its child reads it.
  for (uint32_t up = f; up != kNoFolder && moved[up] == kNoFolder; up = from.folders_[up].parent) chain.push_back(up);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const FolderRecord& src = from.folders_[*it];
    checkFolders(folders_.size());
    moved[*it] = static_cast<uint32_t>(folders_.size());
    // The whole count is copied unchanged: it tells what was recorded for the folder, not how many
    // entries came along.
    folders_.push_back({text_.add(from.text(src.name, src.length)), src.length,
                        src.parent == kNoFolder ? kNoFolder : moved[src.parent], src.mount, src.flags,
                        src.wholeHigh, src.wholeLow});
  }
  return f == kNoFolder ? kNoFolder : moved[f];
}

void FileList::Keep(const std::vector<bool>& keep) {
  size_t kept = 0;
  for (size_t k = 0; k < entries_.size(); ++k)
    if (keep[k]) entries_[kept++] = entries_[k];
  if (kept == entries_.size()) return;
  const size_t before = entries_.size();
  entries_.resize(kept);
  // Rebuilding costs a second copy of the kept names for a while: worth it
  // only when more goes than stays.
  if (kept >= before / 2) {
    // Of 10 entries, keeping 5 stops here and leaves the dropped names and their folders stored;
    // keeping 4 goes on to rebuild.
    entries_.shrink_to_fit();
    return;
  }

  // Rebuild with only the names the kept entries use.
  FileList old;
  // old takes the text and folders while the entries stay and are rewritten in place. Folder
  // indices change, and folders with no kept entry below them are dropped.
  old.text_ = std::move(text_);
  old.folders_ = std::move(folders_);
  text_ = TextStore();
  folders_.clear();
  std::vector<uint32_t> moved(old.folders_.size(), kNoFolder);
  for (FileRecord& e : entries_) {
    e.folder = copyFolder(old, e.folder, moved);
    e.setName(text_.add(old.text(e.name(), e.length())));
  }
  ShrinkToFit();
}

void FileList::ShrinkToFit() {
  text_.shrink();
  folders_.shrink_to_fit();
  entries_.shrink_to_fit();
}

}  // namespace tidyhawk::scanner
