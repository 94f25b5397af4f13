/*
 * Runs name resolution over tables of downloads and compares the exact names or the exact error
 * line that comes back. Rows are turned into entries by one helper and into a failure label by
 * another, so a new case is just a new table row. The first two tests go through
 * ResolveOutputNames, one for lists that resolve and one for lists that clash; the third calls
 * NormalPath directly, with a working folder of its own. The clash cases depend on the real
 * working folder, because the resolver reads it itself.
 */
#include "driver/output_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Download {
  const char* target;
  std::string name{};  // "-o"; empty: derived
};

std::vector<DownloadEntry> EntriesOf(const std::vector<Download>& downloads) {
  std::vector<DownloadEntry> entries;
  for (const Download& download : downloads) {
    entries.push_back({download.target, download.name.c_str(), ""});
  }
  return entries;
}

std::string Tag(const std::vector<Download>& downloads, const std::string& output_dir) {
  std::string tag = "dir '" + output_dir + "':";
  for (const Download& download : downloads) {
    tag += std::string(" ") + download.target + " [" + download.name + "]";
  }
  return tag;
}

// Empty when getcwd fails. The null check is needed because a std::string must not be built from a
// null pointer, while free accepts one.
std::string WorkingDir() {
  char* path = getcwd(nullptr, 0);
  std::string dir = path != nullptr ? path : "";
  std::free(path);
  return dir;
}

// Each download gets the name a run of it alone would write, with the
// folder in front where the name is not absolute.
TEST(OutputNamesTest, EachDownloadGetsItsName) {
  // "-" and "./-" can stand in one list because standard output has the empty key, which
  // NormalPath never returns: its shortest result is ".". A name shaped like a side file is
  // accepted as long as the file it would belong to is not in the list.
  const struct {
    std::vector<Download> downloads;
    std::string output_dir;
    std::vector<const char*> names;
  } cases[] = {
      {{{"http://h/a.bin"}, {"http://h/b.bin"}}, "", {"a.bin", "b.bin"}},
      {{{"http://h/dir/"}, {"http://h"}}, "", {"index.html", "h"}},
      {{{"http://u:pw@h:81"}}, "", {"h:81"}},
      {{{"http://h/A.bin"}, {"http://h/a.bin"}}, "", {"A.bin", "a.bin"}},
      {{{"http://h/a.bin"}, {"http://h/x", "rel/y.bin"}, {"http://h/z", "/abs/z.bin"}},
       "out",
       {"out/a.bin", "out/rel/y.bin", "/abs/z.bin"}},
      {{{"http://h/a.bin"}}, "out/", {"out/a.bin"}},
      {{{"http://h/-"}}, "", {"./-"}},
      {{{"http://h/-"}}, "d", {"d/-"}},
      {{{"http://h/a", "-"}, {"http://h/-"}}, "d", {"-", "d/-"}},
      {{{"http://h/a", "-"}, {"http://h/-"}}, "", {"-", "./-"}},
      {{{"http://h/a.bin"}, {"http://h/.b.bin.tugline-0"}}, "", {"a.bin", ".b.bin.tugline-0"}},
      {{{"http://h/a.bin"}, {"http://h/b", "sub/.a.bin.tugline-0"}},
       "",
       {"a.bin", "sub/.a.bin.tugline-0"}},
      {{}, "", {}},
  };
  for (const auto& c : cases) {
    const std::string tag = Tag(c.downloads, c.output_dir);
    const OutputNames names = ResolveOutputNames(EntriesOf(c.downloads), c.output_dir.c_str());
    EXPECT_TRUE(names.Valid()) << tag << ": " << names.ErrorLine.Text();
    // An assertion rather than an expectation, since the loop below indexes Names by the expected
    // count and would read past the end of a shorter list.
    ASSERT_EQ(names.Names.size(), c.names.size()) << tag;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_STREQ(names.Names[i].Text(), c.names[i]) << tag << " #" << i;
    }
  }
}

// Two downloads that would write one file, or one that would write a file
// that another's segments take for theirs, refuse the run; the line names
// both URLs, never their user information.
TEST(OutputNamesTest, TwoDownloadsForOneFileAreRefused) {
  const std::string here = WorkingDir();
  // With an empty folder the resolver would keep "a.bin" relative while the other name became
  // "/a.bin"; the two keys would differ and the rows built from here could not clash.
  ASSERT_FALSE(here.empty());
  const struct {
    std::vector<Download> downloads;
    std::string output_dir;
    // For a shared file the line shows the later download's name as given, not its normal form:
    // "d//a.bin" then "d/./a.bin" reports d/./a.bin. For a side file, the download that would
    // write it comes first in the line, whichever came first in the list. In the last row the
    // third download already clashes, so the pair for b is never reached.
    std::string error_line;
  } cases[] = {
      {{{"http://h/x/a.bin"}, {"http://other:8080/y/a.bin"}},
       "",
       "Error: http://h/x/a.bin and http://other:8080/y/a.bin would both write a.bin"},
      {{{"http://u:secret@h/a.bin"}, {"v@g/a.bin"}},
       "",
       "Error: http://h/a.bin and http://g/a.bin would both write a.bin"},
      {{{"http://h/1", "./a.bin"}, {"http://h/2", "a.bin"}},
       "",
       "Error: http://h/1 and http://h/2 would both write a.bin"},
      {{{"http://h/1", "d//a.bin"}, {"http://h/2", "d/./a.bin"}},
       "",
       "Error: http://h/1 and http://h/2 would both write d/./a.bin"},
      {{{"http://h/1", "d/x/../a.bin"}, {"http://h/2", "d/a.bin/"}},
       "",
       "Error: http://h/1 and http://h/2 would both write d/a.bin/"},
      {{{"http://h/1", "a.bin"}, {"http://h/2", here + "/a.bin"}},
       "",
       "Error: http://h/1 and http://h/2 would both write " + here + "/a.bin"},
      {{{"http://h/a.bin"}, {"http://h/2", here + "/out/a.bin"}},
       "out",
       "Error: http://h/a.bin and http://h/2 would both write " + here + "/out/a.bin"},
      {{{"http://h/f/a.bin"}, {"http://h/g/a.bin"}},
       "out",
       "Error: http://h/f/a.bin and http://h/g/a.bin would both write out/a.bin"},
      {{{"http://h/1", "-"}, {"http://h/2", "-"}},
       "out",
       "Error: http://h/1 and http://h/2 would both write standard output"},
      {{{"http://h/a.bin"}, {"http://h/.a.bin.tugline-1048576"}},
       "",
       "Error: http://h/.a.bin.tugline-1048576 would write .a.bin.tugline-1048576, a side file "
       "of a.bin, which http://h/a.bin writes"},
      {{{"http://h/.a.bin.tugline-0"}, {"http://u:pw@h/a.bin"}},
       "",
       "Error: http://h/.a.bin.tugline-0 would write .a.bin.tugline-0, a side file of a.bin, "
       "which http://h/a.bin writes"},
      {{{"http://h/1", "sub/f"}, {"http://h/2", "sub//.f.tugline-5"}},
       "d",
       "Error: http://h/2 would write d/sub//.f.tugline-5, a side file of d/sub/f, which "
       "http://h/1 writes"},
      {{{"http://h/a"}, {"http://h/b"}, {"http://g/a"}, {"http://g/b"}},
       "",
       "Error: http://h/a and http://g/a would both write a"},
  };
  for (const auto& c : cases) {
    const std::string tag = Tag(c.downloads, c.output_dir);
    const OutputNames names = ResolveOutputNames(EntriesOf(c.downloads), c.output_dir.c_str());
    EXPECT_FALSE(names.Valid()) << tag;
    EXPECT_EQ(names.ErrorLine.Text(), c.error_line) << tag;
    // Names is filled only after the whole list has passed, so names settled before the clash must
    // not show up here.
    EXPECT_TRUE(names.Names.empty()) << tag;
  }
}

// The comparison is lexical: links are not followed, and a relative name
// starts from the working folder.
TEST(OutputNamesTest, NamesAreComparedInANormalForm) {
  const struct {
    const char* name;
    // Empty means there is no base to start from, so the result stays relative and leading ".."
    // steps are kept: "a/b/../../.." drops b, then a, and the third ".." remains. From an absolute
    // path such a step is dropped, so "/../x" gives "/x".
    const char* working_dir;
    const char* normal;
  } cases[] = {
      {"a", "/w", "/w/a"},
      {"/a//b/./c/", "/w", "/a/b/c"},
      {"../x", "/w/v", "/w/x"},
      {"/../x", "/w", "/x"},
      {"a/..", "/w", "/w"},
      {"/", "/w", "/"},
      {".", "/", "/"},
      {"x", "", "x"},
      {"./x/", "", "x"},
      {"../../x", "", "../../x"},
      {"a/b/../../..", "", ".."},
      {"./", "", "."},
      {"", "", "."},
      {"A", "/w", "/w/A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalPath(c.name, c.working_dir), c.normal)
        << "'" << c.name << "' in '" << c.working_dir << "'";
  }
}

}  // namespace
