/*
 * Checks that FileList, which files entries under numbered folders, still gives back the exact
 * path and size of an entry. Lists are built from whole paths or through Folder and Add, then put
 * through Keep, Append and sorting, and Paths collects the full strings for comparison. Entries
 * are expected in the order they were added, except after a sort.
 */
#include "scanner/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tidyhawk::scanner {
namespace {

std::vector<std::string> Paths(const FileList& l) {
  std::vector<std::string> out;
  for (const FileMatch& m : l) out.push_back(m.Path);
  return out;
}

TEST(FileList, KeepsPathsWhole) {
  // Both separators, a name without a folder, an empty name after a final
  // separator, and a folder that comes back after another.
  FileList l{{"/a/b/one", 1}, {"/a/b/two", 2}, {"C:\\x\\y.txt", 3}, {"bare", 4}, {"/a/", 5}, {"/a/b/three", 6}};
  EXPECT_EQ(Paths(l), (std::vector<std::string>{"/a/b/one", "/a/b/two", "C:\\x\\y.txt", "bare", "/a/", "/a/b/three"}));
  EXPECT_TRUE(l.PathEquals(0, "/a/b/one"));
  // A shortened name and a path lacking one separator must both fail: /a/bone has the letters of
  // /a/b/one but names another file.
  EXPECT_FALSE(l.PathEquals(0, "/a/b/on"));
  EXPECT_FALSE(l.PathEquals(0, "/a/bone"));
  EXPECT_EQ(l.at(5).Size, 6);
  EXPECT_THROW(l.at(6), std::out_of_range);
}

TEST(FileList, FolderTree) {
  FileList l;
  const uint32_t root = l.Folder("/r/");
  l.Add(root, "a", 1);
  const uint32_t sub = l.Folder("sub/", root);
  l.Add(sub, "c", 3);
  EXPECT_EQ(l.Folder("sub/", root), sub);  // the same folder again is not stored twice
  l.Add(l.Folder("deeper/", sub), "d", 4);
  l.Add(root, "b", 2);
  EXPECT_EQ(Paths(l), (std::vector<std::string>{"/r/a", "/r/sub/c", "/r/sub/deeper/d", "/r/b"}));
  EXPECT_TRUE(l.PathEquals(2, "/r/sub/deeper/d"));
  EXPECT_FALSE(l.PathEquals(2, "/r/sub/deeperd"));
  EXPECT_FALSE(l.PathEquals(2, "x/r/sub/deeper/d"));

  // Dropping entries keeps the folders the others still need.
  l.Keep({false, false, true, true});
  EXPECT_EQ(Paths(l), (std::vector<std::string>{"/r/sub/deeper/d", "/r/b"}));
  FileList more{{"/s/e", 5}};
  // Both lists have folders of their own, so the joined entries must still lead to /r/ and not to
  // a folder of more.
  more.Append(std::move(l));
  EXPECT_EQ(Paths(more), (std::vector<std::string>{"/s/e", "/r/sub/deeper/d", "/r/b"}));
  // No call to Folder on this list returned 99, so Add has to throw instead of storing an entry
  // without a folder.
  EXPECT_THROW(more.Add(99, "x", 1), std::out_of_range);
}

TEST(FileList, AppendSortKeep) {
  FileList a{{"/p/small", 1}, {"/p/big", 100}};
  FileList b{{"/q/mid", 50}, {"/q/also-mid", 50}, {"/p/big2", 100}};
  a.Append(std::move(b));
  EXPECT_TRUE(b.empty());
  ASSERT_EQ(a.size(), 5u);
  a.SortBySizeDescending();
  std::vector<int64_t> sizes;
  for (const FileMatch& m : a) sizes.push_back(m.Size);
  EXPECT_EQ(sizes, (std::vector<int64_t>{100, 100, 50, 50, 1}));
  std::vector<std::string> sorted = Paths(a);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"/p/big", "/p/big2", "/p/small", "/q/also-mid", "/q/mid"}));

  // Sizes 100 and 50 each occur twice and the test fixes no order among equals, so the names to
  // expect are read after the sort. The flags go by current position: 1, 3 and 4 stay.
  const std::string second = a.PathAt(1), fourth = a.PathAt(3);
  a.Keep({false, true, false, true, true});
  EXPECT_EQ(Paths(a), (std::vector<std::string>{second, fourth, "/p/small"}));
  EXPECT_EQ(a.SizeAt(0), 100);
  EXPECT_EQ(a.back().Size, 1);

  a.Keep({false, false, false});
  EXPECT_TRUE(a.empty());
  FileList empty;
  empty.Append(FileList{{"/z/1", 1}});
  EXPECT_EQ(Paths(empty), std::vector<std::string>{"/z/1"});
}

}  // namespace
}  // namespace tidyhawk::scanner
