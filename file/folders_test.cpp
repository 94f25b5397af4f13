#include "file/folders.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file/beside_names.h"
#include "testing/temp_dir.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Every missing folder of a path is made, one that is there is no failure,
// and a file in the way is refused with the folder that could not be made.
TEST(FoldersTest, MakesMissingFoldersAndNamesTheOneRefused) {
  TempDir dir;
  EXPECT_EQ(MakeFolders(dir.File("a/b//c")).Error, 0);
  EXPECT_TRUE(IsFolder(dir.File("a/b/c")));
  EXPECT_EQ(MakeFolders(dir.File("a/b/c")).Error, 0);
  EXPECT_EQ(MakeFolders(dir.File("a/b/../d")).Error, 0);
  EXPECT_TRUE(IsFolder(dir.File("a/d")));

  WriteFile(dir.File("file"), "x");
  const FoldersMade refused = MakeFolders(dir.File("file/under"));
  EXPECT_EQ(refused.Error, ENOTDIR);
  EXPECT_EQ(refused.Refused, dir.File("file"));
  const FoldersMade in_place_of_file = MakeFolders(dir.File("file"));
  EXPECT_EQ(in_place_of_file.Error, ENOTDIR);
  EXPECT_EQ(in_place_of_file.Refused, dir.File("file"));
}

// The folders of a list's names: each name's own folder once, none for a
// bare name, and the first failure stops the rest.
TEST(FoldersTest, MakesTheFolderOfEachNameUntilOneFails) {
  TempDir dir;
  WriteFile(dir.File("plain"), "x");
  const std::vector<Estring> names = {"bare.bin",
                                      dir.File("one/x.bin").c_str(),
                                      dir.File("one/y.bin").c_str(),
                                      dir.File("two/three/z.bin").c_str(),
                                      dir.File("plain/w.bin").c_str(),
                                      dir.File("never/v.bin").c_str()};
  const std::vector<std::string> folders = FoldersOf(names);
  EXPECT_EQ(folders, (std::vector<std::string>{"", dir.File("one/"), dir.File("two/three/"),
                                               dir.File("plain/"), dir.File("never/")}));
  const FoldersMade made = MakeEachFolder(folders);
  EXPECT_TRUE(IsFolder(dir.File("one")));
  EXPECT_TRUE(IsFolder(dir.File("two/three")));
  EXPECT_FALSE(IsFolder(dir.File("bare.bin")));
  EXPECT_EQ(made.Error, ENOTDIR);
  EXPECT_EQ(made.Refused, dir.File("plain"));
  EXPECT_FALSE(IsFolder(dir.File("never")));
}
