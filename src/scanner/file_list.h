// A compact list of matched files. A scan can hold millions of them until
// the user cleans, so paths are kept as a tree: each folder is its parent's
// index and its own name, and the names sit back to back in large blocks. A file
// costs 24 bytes plus its name (and its share of its folders), where a path
// string per file cost its whole path plus a heap Block. The walk also keeps
// what it read of each file and folder anyway (modification time, owner,
// the folder's rights and mount), so that nothing after it asks the system
// again by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidyhawk::scanner {

// One file found.
struct FileMatch {
  std::string Path;  // full path, as the walk produced it
  int64_t Size = 0;  // length in bytes
};

class FileList {
 public:
  FileList() = default;
  FileList(const FileList&) = default;
  FileList& operator=(const FileList&) = default;
  // A moved-from deque allocates its empty map; failing that is as fatal
  // here as anywhere, and noexcept moves keep vectors of lists from copying.
  FileList(FileList&&) noexcept = default;
  FileList& operator=(FileList&&) noexcept = default;
  // Each path is split after its last "/" or "\\".
  FileList(std::initializer_list<FileMatch> files);

  static constexpr uint32_t kNoFolder = UINT32_MAX;

  // What the walk read of a folder from its open descriptor. Lists made
  // otherwise know nothing of their folders (Known unset): those are asked
  // by path when needed.
  struct FolderFacts {
    enum : uint8_t {
      kKnown = 1,     // the facts below were read
      kWritable = 2,  // this user may add and remove entries
      kMine = 4,      // the folder is this (effective) user's own
      kSticky = 8,    // sticky, and not this user's: entries of others are not ours to remove
      kMount = 16,    // Mount below is the folder's mount key
    };
    uint64_t Mount = 0;  // the mount's key (as trash::MountKeyOf gives it)
    uint8_t Flags = 0;
    bool known() const { return Flags & kKnown; }
  };
  // What the walk read of a file from its own status.
  struct FileFacts {
    enum : uint16_t {
      kModified = 1,  // Modified below was read
      kOwner = 2,     // the owner was read (kNotMine tells whose it is)
      kNotMine = 4,   // another user's file
    };
    int64_t Modified = 0;  // modification time, seconds since the epoch
    uint16_t Flags = 0;
  };

  // Adds a folder: `name` is its last component with its final separator,
  // or, for a folder without a parent, its whole path with the final
  // separator. Returns its index for Add and for its subfolders. A folder
  // equal to the last one added is not stored again.
  uint32_t Folder(std::string_view name, uint32_t parent = kNoFolder);
  // Records what was read of a folder already added.
  void SetFolderFacts(uint32_t folder, const FolderFacts& facts);
  // Adds a file of a folder (kNoFolder: a name that is a whole path).
  void Add(uint32_t folder, std::string_view name, int64_t size, const FileFacts& facts);
  void Add(uint32_t folder, std::string_view name, int64_t size) { Add(folder, name, size, FileFacts()); }
  // Splits `path` after its last separator and adds it.
  void push_back(const FileMatch& file);
  // Moves every entry of `other` to the end of this list.
  void Append(FileList&& other);
  // Copies the chosen entries of `from`, with the folders they need, to the
  // end of this list.
  void AppendFrom(const FileList& from, const std::vector<size_t>& entries);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  int64_t SizeAt(size_t i) const { return entries_[i].size; }
  std::string PathAt(size_t i) const;
  // Appends the path of entry `i` to `out`.
  void AppendPath(size_t i, std::string& out) const;
  bool PathEquals(size_t i, std::string_view path) const;
  FileMatch operator[](size_t i) const { return {PathAt(i), SizeAt(i)}; }
  // The folder of entry `i` (kNoFolder for a name that is a whole path), and
  // the entry's name in it.
  uint32_t FolderOf(size_t i) const { return entries_[i].folder; }
  std::string_view NameAt(size_t i) const { return text(entries_[i].name(), entries_[i].length()); }
  // How many folders the list holds (indices below it are valid).
  size_t FolderCount() const { return folders_.size(); }
  // A folder's path with its final separator (as Folder was given it).
  std::string FolderPath(uint32_t folder) const;
  // The folder's parent (kNoFolder at a top).
  uint32_t ParentOf(uint32_t folder) const { return folders_[folder].parent; }
  // Folders the walk saw whole: every entry a matched file or a folder seen
  // whole. SetWhole records one with its number of entries (files and
  // folders); WholeEntriesAt gives it back, 0 for a folder not seen whole
  // (or with more entries than a record holds). WholeKnown: the walk that
  // made this list records every folder it saw whole; lists made otherwise,
  // or joined with such a list, do not (their records say nothing of the
  // folders they lack).
  void SetWhole(uint32_t folder, uint32_t entries);
  uint32_t WholeEntriesAt(uint32_t folder) const {
    const FolderRecord& f = folders_[folder];
    return uint32_t{f.wholeHigh} << 16 | f.wholeLow;
  }
  void SetWholeKnown(bool known) { wholeKnown_ = known; }
  bool WholeKnown() const { return wholeKnown_; }
  FolderFacts FolderFactsAt(uint32_t folder) const {
    const FolderRecord& f = folders_[folder];
    return {f.mount, f.flags};
  }
  FileFacts FactsAt(size_t i) const { return factsOf(entries_[i]); }
  FileMatch at(size_t i) const;  // throws std::out_of_range past the end
  FileMatch back() const { return (*this)[size() - 1]; }

  // Largest first.
  void SortBySizeDescending();
  // Keeps the entries whose flag is set, in order, and drops the text only
  // they used when that is most of it. `keep` has one flag per entry.
  void Keep(const std::vector<bool>& keep);
  // Gives back spare capacity.
  void ShrinkToFit();

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FileMatch;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = FileMatch;
    const_iterator() = default;
    const_iterator(const FileList* list, size_t i) : list_(list), i_(i) {}
    FileMatch operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++i_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const FileList* list_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }

 private:
  struct FolderRecord {
    uint64_t name = 0;     // in text_
    uint32_t length = 0;   // of the name
    uint32_t parent = kNoFolder;  // always a lower index
    uint32_t mount = 0;    // FolderFacts::Mount (mount ids fit 32 bits)
    uint8_t flags = 0;     // FolderFacts::Flags
    uint8_t wholeHigh = 0;   // SetWhole's count: its high 8 bits,
    uint16_t wholeLow = 0;   // and its low 16
  };
  // A name's place in text_ takes 48 bits: its block, then its place in
  // the block (kOffsetBits).
  static constexpr int kOffsetBits = 21;
  static constexpr uint64_t kPlaceMask = (uint64_t{1} << 48) - 1;
  struct FileRecord {
    int64_t size = 0;
    uint32_t folder = kNoFolder;  // index in folders_
    uint32_t modified = 0;  // seconds since the epoch, at least 1; 0: not read
    uint64_t packed = 0;    // the name's place (48 bits), its length (14), the owner bits (2)
    uint64_t name() const { return packed & kPlaceMask; }
    uint32_t length() const { return static_cast<uint32_t>((packed >> 48) & 0x3fff); }
    uint16_t ownerBits() const { return static_cast<uint16_t>(packed >> 62); }
    void setName(uint64_t at) { packed = (packed & ~kPlaceMask) | at; }
  };
  static_assert(sizeof(FolderRecord) == 24 && sizeof(FileRecord) == 24);
  static FileRecord fileRecord(int64_t size, uint64_t name, uint32_t folder, uint32_t length, const FileFacts& facts);
  static FileFacts factsOf(const FileRecord& e);

  // Names in blocks that never move once written, so that the list grows
  // without copying what it holds; a name is found by its block (high 32
  // bits) and its place in the block.
  class TextStore {
   public:
    TextStore() = default;
    TextStore(const TextStore& other);
    TextStore& operator=(const TextStore& other);
    TextStore(TextStore&&) noexcept = default;
    TextStore& operator=(TextStore&&) noexcept = default;
    uint64_t add(std::string_view s);
    std::string_view get(uint64_t at, uint32_t length) const {
      return {blocks_[at >> kOffsetBits].data + (at & ((uint64_t{1} << kOffsetBits) - 1)), length};
    }
    // Takes over the blocks of `other`; its names are then found at their
    // old place plus the returned shift.
    uint64_t adopt(TextStore&& other);
    void shrink();

   private:
    // Full-size blocks are whole pages from the system, smaller ones come
    // from the heap.
    struct Block {
      Block() = default;
      explicit Block(uint32_t capacity);
      Block(Block&& o) noexcept : data(o.data), used(o.used), capacity(o.capacity), mapped(o.mapped) {
        o.data = nullptr;
      }
      Block& operator=(Block&& o) noexcept {
        std::swap(data, o.data);
        std::swap(used, o.used);
        std::swap(capacity, o.capacity);
        std::swap(mapped, o.mapped);
        return *this;
      }
      ~Block();
      char* data = nullptr;
      uint32_t used = 0, capacity = 0;
      bool mapped = false;
    };
    std::vector<Block> blocks_;
  };

  uint32_t copyFolder(const FileList& from, uint32_t f, std::vector<uint32_t>& moved);
  std::string_view text(uint64_t at, uint32_t length) const { return text_.get(at, length); }

  TextStore text_;
  std::deque<FolderRecord> folders_;
  std::deque<FileRecord> entries_;
  bool wholeKnown_ = false;
};

}  // namespace tidyhawk::scanner
