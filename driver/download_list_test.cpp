/*
 * Checks how command line words and the lines of a list file become downloads, or the one error
 * line that makes a list unusable. Collect takes the words through ParseCommandLine and
 * CollectDownloads, and ExpectEntries compares the outcome with the expected texts. The lists are
 * real files in a temporary directory, so opening, reading and parsing are covered together; one
 * test puts such a file in place of standard input and restores it afterwards.
 */
#include "driver/download_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace {

const std::string kHex64(64, 'a');
// Built from kHex64 and so has to stay below it: these objects are initialised in the order of
// their definitions.
const std::string kSha256 = "sha256:" + kHex64;
// Capitals in the algorithm and the digits: the value has to be accepted and come back as typed,
// not lowered.
const std::string kSha512 = "SHA512:" + std::string(128, 'F');

struct Entry {
  std::string target;
  std::string name;
  std::string checksum;
};

// What the list of options gives (the program name left out).
DownloadList Collect(const std::vector<std::string>& words) {
  std::vector<const char*> arguments;
  for (const std::string& word : words) arguments.push_back(word.c_str());
  CommandLine options;
  ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(), options);
  return CollectDownloads(options);
}

void ExpectEntries(const DownloadList& list, const std::vector<Entry>& expected,
                   const std::string& tag) {
  // When the sizes differ this ends the helper alone, before the loop could index past
  // list.Entries; the calling test goes on.
  ASSERT_EQ(list.Entries.size(), expected.size()) << tag;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list.Entries[i].TargetText.Text(), expected[i].target) << tag << " #" << i;
    EXPECT_EQ(list.Entries[i].OutputName.Text(), expected[i].name) << tag << " #" << i;
    EXPECT_EQ(list.Entries[i].ChecksumText.Text(), expected[i].checksum) << tag << " #" << i;
  }
}

// Lists that can be used: their downloads in order, with what each line
// gives them.
TEST(DownloadListTest, GoodListsGiveTheirDownloadsInOrder) {
  // Rules that some rows pin down: a '#' starts a comment only as the first non-blank byte, so a
  // URL ending in #part is kept whole. The word after -o is the name whatever it looks like: "-o
  // --checksum" gives the name --checksum and no checksum. CR LF is taken off before the words are
  // cut, so a line of just CR LF is blank.
  const struct {
    std::string text;
    std::vector<Entry> entries;
  } cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"http://h/a\n", {{"http://h/a", "", ""}}},
      {"http://h/a", {{"http://h/a", "", ""}}},
      {"http://h/a\nhttp://h/b\n", {{"http://h/a", "", ""}, {"http://h/b", "", ""}}},
      {"http://h/a\r\nhttp://h/b\r\n", {{"http://h/a", "", ""}, {"http://h/b", "", ""}}},
      {"http://h/a\r\n\r\n", {{"http://h/a", "", ""}}},
      {" \t http://h/a \t -o  a.bin\t--checksum " + kSha256 + "  \n",
       {{"http://h/a", "a.bin", kSha256}}},
      {"http://h/a --CHECKSUM " + kSha512 + " -O x\n", {{"http://h/a", "x", kSha512}}},
      {"# a comment\n\n   \n\t# indented\nhttp://h/a\n#http://h/b\n", {{"http://h/a", "", ""}}},
      {"http://h/a#part -o n\n", {{"http://h/a#part", "n", ""}}},
      {"http://u:pw@h/a -o --checksum\n", {{"http://u:pw@h/a", "--checksum", ""}}},
      {"h/file.bin\nhttp://[::1]:8080/f\nhttps://h:443/\n",
       {{"h/file.bin", "", ""}, {"http://[::1]:8080/f", "", ""}, {"https://h:443/", "", ""}}},
      {"http://h/a -o dir/../x.bin\n", {{"http://h/a", "dir/../x.bin", ""}}},
  };
  TempDir dir;
  const std::string path = dir.File("list.txt");
  for (const auto& c : cases) {
    WriteFile(path, c.text);
    const DownloadList list = Collect({"-i", path});
    EXPECT_TRUE(list.Valid()) << c.text << list.ErrorLine.Text();
    ExpectEntries(list, c.entries, c.text);
  }
}

// A list with one line that cannot be used gives no downloads: the first
// such line is named by its number, counted over every line.
TEST(DownloadListTest, AMalformedLineIsNamedByItsNumber) {
  const struct {
    std::string text;
    const char* error_line;
  } cases[] = {
      {"http://h/a\n-o x http://h/b\n", "Error: list line 2: -o before the URL"},
      {"-\n", "Error: list line 1: - before the URL"},
      {"http://h/a --bogus\n", "Error: list line 1: unknown word --bogus"},
      {"http://h/a extra\n", "Error: list line 1: unknown word extra"},
      {"http://h/a -o\n", "Error: list line 1: -o needs a file name"},
      {"http://h/a -o \t \r\n", "Error: list line 1: -o needs a file name"},
      {"http://h/a -o x -O y\n", "Error: list line 1: -o given twice"},
      {"http://h/a --checksum\n", "Error: list line 1: --checksum wants sha256:HEX or sha512:HEX"},
      {"http://h/a --checksum md5:abc\n",
       "Error: list line 1: --checksum wants sha256:HEX or sha512:HEX"},
      {"http://h/a --checksum sha256:abc\n",
       "Error: list line 1: --checksum wants 64 hexadecimal digits for sha256"},
      {"http://h/a --checksum " + kSha256 + " --checksum " + kSha256 + "\n",
       "Error: list line 1: --checksum given twice"},
      {"http:///path\n", "Error: list line 1: the URL names no host"},
      {"http://\n", "Error: list line 1: the URL names no host"},
      {"http://u:pw@/f\n", "Error: list line 1: the URL names no host"},
      {"http://h:0/f\n", "Error: list line 1: port outside 1 to 65535"},
      {"http://h:70000/f\n", "Error: list line 1: port outside 1 to 65535"},
      {"http://h:x/f\n", "Error: list line 1: port outside 1 to 65535"},
      {"http://[zz]/f\n", "Error: list line 1: invalid host name"},
      {"http://h\x01x/f\n", "Error: list line 1: invalid host name"},
      {"http://h\rx/f\n", "Error: list line 1: invalid host name"},
      {std::string("http://h/a\nhttp://h/") + '\0' + "b\n", "Error: list line 2: a zero byte"},
      {"\n# x\nhttp://h/a -x\n", "Error: list line 3: unknown word -x"},
      {"http://h/a -x\nhttp://h/b -y\n", "Error: list line 1: unknown word -x"},
      {"http://h/a\r\nhttp://h/b -q\r\n", "Error: list line 2: unknown word -q"},
      {"http://h/a\nhttp://h/b -q", "Error: list line 2: unknown word -q"},
  };
  TempDir dir;
  const std::string path = dir.File("list.txt");
  for (const auto& c : cases) {
    WriteFile(path, c.text);
    const DownloadList list = Collect({"-i", path});
    EXPECT_FALSE(list.Valid()) << c.text;
    EXPECT_STREQ(list.ErrorLine.Text(), c.error_line) << c.text;
  }
}

// The URL words of the command line come first, each with the command
// line's -o and --checksum, then the list's downloads with their own.
TEST(DownloadListTest, CommandLineUrlsComeFirst) {
  TempDir dir;
  const std::string path = dir.File("list.txt");
  WriteFile(path, "http://h/listed -o own.bin\nhttp://h/plain\n");
  // The place of an option does not matter: -o stands before both URLs and --checksum between
  // them, yet both URLs get both. The listed downloads take neither.
  const DownloadList both =
      Collect({"-o", "n.bin", "http://h/one", "-i", path, "--checksum", kSha256, "http://h/two"});
  EXPECT_TRUE(both.Valid()) << both.ErrorLine.Text();
  ExpectEntries(both,
                {{"http://h/one", "n.bin", kSha256},
                 {"http://h/two", "n.bin", kSha256},
                 {"http://h/listed", "own.bin", ""},
                 {"http://h/plain", "", ""}},
                "both");
  // Without -i CollectDownloads returns after the URL words. The 2 belongs to --parallel and must
  // not become a third download.
  const DownloadList without_list = Collect({"http://h/one", "--parallel", "2", "http://h/two"});
  EXPECT_TRUE(without_list.Valid());
  ExpectEntries(without_list, {{"http://h/one", "", ""}, {"http://h/two", "", ""}}, "no list");
}

// "-i -" reads standard input to its end.
TEST(DownloadListTest, ADashReadsStandardInput) {
  TempDir dir;
  const std::string path = dir.File("list.txt");
  WriteFile(path, "http://h/a\nhttp://h/b -o b.bin\n");
  // Keeps the real standard input reachable; it has to be taken before dup2 replaces descriptor 0.
  const int saved = dup(STDIN_FILENO);
  const int list = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(saved, 0);
  ASSERT_GE(list, 0);
  ASSERT_EQ(dup2(list, STDIN_FILENO), STDIN_FILENO);
  close(list);
  const DownloadList read = Collect({"-i", "-"});
  // Restored before the results are checked, so that nothing later in the process reads the list
  // as its input.
  ASSERT_EQ(dup2(saved, STDIN_FILENO), STDIN_FILENO);
  close(saved);
  // Reading to the end set the end-of-file mark of stdin, and dup2 changes only the descriptor
  // beneath the stream. Left set, the mark could end a later read at once.
  std::clearerr(stdin);
  EXPECT_TRUE(read.Valid()) << read.ErrorLine.Text();
  ExpectEntries(read, {{"http://h/a", "", ""}, {"http://h/b", "b.bin", ""}}, "standard input");
}

// A list that cannot be opened or read is an error of its own.
TEST(DownloadListTest, AListThatCannotBeReadIsNamed) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
  // The two fail at different steps: the missing file in fopen, the folder, which Linux lets fopen
  // open for reading, in getline, where ferror then tells. Both have to give the same line, and
  // the good URL before -i does not make the list valid.
  for (const std::string& path : {dir.File("missing.txt"), dir.File("folder")}) {
    const DownloadList list = Collect({"http://h/a", "-i", path});
    EXPECT_FALSE(list.Valid()) << path;
    EXPECT_EQ(list.ErrorLine.Text(), "Error: unable to read list " + path) << path;
  }
}

// A long list is read whole, and each download keeps just the bytes of its
// texts: no headroom after a URL, none at all for an empty name.
TEST(DownloadListTest, ALongListIsReadWholeWithoutHeadroom) {
  constexpr int kLines = 100000;
  std::string text;
  // Even lines have no name and end in LF, odd ones have a name and end in CR LF. So the first, 0,
  // is nameless and the last, 99999, is named, as the checks below need.
  for (int i = 0; i < kLines; ++i) {
    text += "http://downloads.example/releases/2026/file-" + std::to_string(i) + ".tar.gz";
    text += i % 2 == 0 ? "\n" : " -o named-" + std::to_string(i) + ".tar.gz\r\n";
  }
  TempDir dir;
  const std::string path = dir.File("list.txt");
  WriteFile(path, text);
  const DownloadList list = Collect({"-i", path});
  ASSERT_TRUE(list.Valid()) << list.ErrorLine.Text();
  ASSERT_EQ(list.Entries.size(), static_cast<size_t>(kLines));
  const DownloadEntry& last = list.Entries.back();
  EXPECT_STREQ(last.TargetText.Text(), "http://downloads.example/releases/2026/file-99999.tar.gz");
  EXPECT_STREQ(last.OutputName.Text(), "named-99999.tar.gz");
  // ExactText asks for just the bytes of the word; the one more is for the closing zero byte.
  EXPECT_EQ(last.TargetText.Capacity(), last.TargetText.Length() + 1);
  // A missing name becomes a default Estring, which has the inline capacity.
  EXPECT_EQ(list.Entries.front().OutputName.Capacity(), Estring::kInlineCapacity);
}

}  // namespace
