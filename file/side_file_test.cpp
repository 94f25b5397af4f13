#include "file/side_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/file_attributes.h"
#include "testing/temp_dir.h"

namespace {

FileOrigin Version(const char* etag) {
  FileOrigin origin;
  origin.Url = "http://srv/f";
  origin.ETag = etag;
  origin.Length = 100;
  return origin;
}

}  // namespace

// A side file keeps its range and version, is found again by a later run
// with its bytes, and appends exactly those bytes at the given size.
TEST(SideFileTest, KeepsItsRecordAndAppendsItsBytes) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const std::string output = dir.Path() + "/out.bin";
  {
    auto side = SideFile::Create(output.c_str(), {40, 79, Version("\"v1\"")});
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->WriteAt(0, "abcdef", 6), 6);
    side->ShortenTo(59);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/.out.bin.tugline-40"));
  EXPECT_EQ(Attribute(dir.Path() + "/.out.bin.tugline-40", "user.tugline.range"), "40-59");
  EXPECT_EQ(Attribute(dir.Path() + "/.out.bin.tugline-40", "user.tugline.committed"), "6");
  auto found = SideFile::FindAll(output.c_str());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->First(), 40);
  EXPECT_EQ(found[0]->Last(), 59);
  EXPECT_EQ(found[0]->Held(), 6);
  EXPECT_FALSE(found[0]->IsWhole());
  EXPECT_TRUE(SameVersion(found[0]->Origin(), Version("\"v1\"")));
  EXPECT_FALSE(SameVersion(found[0]->Origin(), Version("\"v2\"")));
  WriteFile(output, "0123");
  int fd = open(output.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // In two parts, as the bytes come: the first two, then the rest.
  EXPECT_TRUE(found[0]->CopyTo(fd, 0, 2, 4));
  EXPECT_EQ(ReadFile(output), "0123ab");
  EXPECT_TRUE(found[0]->CopyTo(fd, 2, 4, 6));
  close(fd);
  EXPECT_EQ(ReadFile(output), "0123abcdef");
  found[0]->Remove();
  EXPECT_TRUE(SideFile::FindAll(output.c_str()).empty());
}

// Files that only look like side files are removed, not trusted.
TEST(SideFileTest, RemovesSideFilesWhoseRecordDoesNotHoldTogether) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const std::string output = dir.Path() + "/out.bin";
  struct Case {
    const char* name;
    const char* file;
    const char* range;
    const char* bytes;
    const char* committed;
  };
  const Case cases[] = {
      {"no record", ".out.bin.tugline-10", nullptr, "x", nullptr},
      {"name and range differ", ".out.bin.tugline-10", "11-20", "x", nullptr},
      {"more bytes than its range", ".out.bin.tugline-10", "10-11", "xyz", nullptr},
      {"no number in the name", ".out.bin.tugline-x", "10-20", "x", nullptr},
      {"fewer bytes than it committed", ".out.bin.tugline-10", "10-20", "x", "3"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Path() + "/" + c.file;
    WriteFile(path, c.bytes);
    ASSERT_TRUE(SetAttribute(path, "user.tugline.etag", "\"v1\"")) << c.name;
    if (c.range != nullptr) {
      ASSERT_TRUE(SetAttribute(path, "user.tugline.range", c.range)) << c.name;
    }
    if (c.committed != nullptr) {
      ASSERT_TRUE(SetAttribute(path, "user.tugline.committed", c.committed)) << c.name;
    }
    EXPECT_TRUE(SideFile::FindAll(output.c_str()).empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

// After a crash a side file may hold more than its committed count (a tail
// of zeros, say): it is found with the committed bytes alone, cut back to
// them, so that the segment's rest is fetched again.
TEST(SideFileTest, IsCutBackToTheBytesItCommitted) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const std::string output = dir.Path() + "/out.bin";
  const std::string path = dir.Path() + "/.out.bin.tugline-40";
  {
    auto side = SideFile::Create(output.c_str(), {40, 79, Version("\"v1\"")});
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(side->WriteAt(0, "abcdef", 6), 6);
  }
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "\0\0\0\0", 4, 6), 4);
  close(fd);
  auto found = SideFile::FindAll(output.c_str());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->Held(), 6);
  EXPECT_EQ(ReadFile(path), "abcdef");
}

// A side file joins only the version it was made for: entity tags, dates
// and URLs that differ in letter case alone name other versions.
TEST(SideFileTest, SameVersionComparesEveryFieldByteForByte) {
  struct Case {
    const char* name;
    void (*change)(FileOrigin&);
    bool same;
  };
  const Case cases[] = {
      {"nothing changed", [](FileOrigin&) {}, true},
      {"tag in other letter case", [](FileOrigin& o) { o.ETag = "\"V1\""; }, false},
      {"url in other letter case", [](FileOrigin& o) { o.Url = "http://srv/F"; }, false},
      {"date in other letter case",
       [](FileOrigin& o) { o.LastModified = "THU, 01 JAN 2026 10:00:00 GMT"; }, false},
      {"other length", [](FileOrigin& o) { o.Length = 101; }, false},
  };
  for (const Case& c : cases) {
    FileOrigin recorded = Version("\"v1\"");
    recorded.LastModified = "Thu, 01 Jan 2026 10:00:00 GMT";
    FileOrigin other = recorded;
    c.change(other);
    EXPECT_EQ(SameVersion(recorded, other), c.same) << c.name;
    EXPECT_EQ(SameVersion(other, recorded), c.same) << c.name;
  }
}

// Beside an output file of "v1" that holds 50 bytes: a side file of "v1"
// whose bytes it holds is spent, one that reaches past them is kept, one of
// another version (letter case counts) is spent wherever it lies. Without the output file
// nothing is removed.
TEST(SideFileTest, RemovesTheSideFilesThatAreSpentBesideTheFile) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const std::string output = dir.Path() + "/out.bin";
  struct Case {
    int64_t first;
    int64_t last;
    const char* etag;
    const char* bytes;
    bool kept;
  };
  const Case cases[] = {
      {40, 45, "\"v1\"", "abcdef", false}, {48, 55, "\"v1\"", "abc", true},
      {60, 69, "\"v1\"", "abc", true},     {70, 79, "\"V1\"", "abc", false},
      {80, 99, "\"v2\"", "abc", false},
  };
  for (const Case& c : cases) {
    auto side = SideFile::Create(output.c_str(), {c.first, c.last, Version(c.etag)});
    ASSERT_NE(side, nullptr) << c.first;
    const int64_t count = static_cast<int64_t>(std::string(c.bytes).size());
    ASSERT_EQ(side->WriteAt(0, c.bytes, count), count) << c.first;
  }
  const auto side_path = [&](const Case& c) {
    return dir.Path() + "/.out.bin.tugline-" + std::to_string(c.first);
  };
  RemoveSpentSideFiles(output.c_str());
  for (const Case& c : cases) EXPECT_TRUE(FileExists(side_path(c))) << c.first;
  WriteFile(output, std::string(50, 'x'));
  int fd = open(output.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  RecordFileOrigin(fd, Version("\"v1\""));
  close(fd);
  RemoveSpentSideFiles(output.c_str());
  for (const Case& c : cases) EXPECT_EQ(FileExists(side_path(c)), c.kept) << c.first;
}

// Every file that FindAll would take up or remove beside an output file
// names that output file among its owners; no other name has an owner.
TEST(SideFileTest, OwnersAreTheOutputFilesThatWouldFindTheName) {
  const struct {
    const char* path;
    std::vector<const char*> owners;
  } cases[] = {
      {".out.bin.tugline-40", {"out.bin"}},
      {"dir/.out.bin.tugline-0", {"dir/out.bin"}},
      {"/a/b/.f.tugline-", {"/a/b/f"}},
      {"dir/.f.tugline-not-digits", {"dir/f"}},
      {".x.tugline-.y.tugline-3", {"x", "x.tugline-.y"}},
      {"..tugline-5", {}},
      {"out.bin.tugline-40", {}},
      {"dir/.out.bin", {}},
      {".tugline-5", {}},
      {"dir/", {}},
      {"", {}},
      {".f.tugline-1/inside", {}},
  };
  for (const auto& c : cases) {
    const std::vector<Estring> owners = SideFileOwners(c.path);
    ASSERT_EQ(owners.size(), c.owners.size()) << c.path;
    for (size_t i = 0; i < owners.size(); ++i) {
      EXPECT_STREQ(owners[i].Text(), c.owners[i]) << c.path;
    }
  }
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) return;
  const std::string output = dir.Path() + "/out.bin";
  const Estring made = (dir.Path() + "/.out.bin.tugline-40").c_str();
  ASSERT_NE(SideFile::Create(output.c_str(), {40, 79, Version("\"v1\"")}), nullptr);
  ASSERT_EQ(SideFile::FindAll(output.c_str()).size(), 1u);
  const std::vector<Estring> owners = SideFileOwners(made);
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_STREQ(owners[0].Text(), output.c_str());
}

// Before a resumption at 40 bytes of "v1": the side files that continue the
// file one after another are appended and removed, those that are spent go,
// and the one beyond a gap is kept, open, for the segments.
TEST(SideFileTest, AbsorbsTheSideFilesThatContinueTheFileAndKeepsTheRest) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const std::string output = dir.Path() + "/out.bin";
  const std::string resource = PatternBytes(100);
  struct Case {
    int64_t first;
    int64_t last;
    int64_t held;
    const char* etag;
    bool stays;
  };
  const Case cases[] = {
      {20, 30, 11, "\"v1\"", false},  // the file holds its bytes
      {40, 59, 20, "\"v1\"", false},  // continues the file
      {60, 79, 10, "\"v1\"", false},  // continues it once the one before is in
      {80, 89, 5, "\"v2\"", false},   // another version
      {90, 99, 5, "\"v1\"", true},    // past a gap
  };
  for (const Case& c : cases) {
    auto side = SideFile::Create(output.c_str(), {c.first, c.last, Version(c.etag)});
    ASSERT_NE(side, nullptr) << c.first;
    ASSERT_EQ(c.held, side->WriteAt(0, resource.data() + c.first, c.held)) << c.first;
  }
  WriteFile(output, resource.substr(0, 40));
  OutputFile file;
  file.OutputName = output.c_str();
  ASSERT_TRUE(OpenOutputFile("http://srv/f", file));
  file.Origin = Version("\"v1\"");

  const AbsorbedSideFiles absorbed = AbsorbSideFiles(file);

  EXPECT_EQ(70, absorbed.ResumeSize);
  EXPECT_EQ(resource.substr(0, 70), ReadFile(output));
  ASSERT_EQ(1u, absorbed.Kept.size());
  EXPECT_EQ(90, absorbed.Kept[0]->First());
  EXPECT_EQ(5, absorbed.Kept[0]->Held());
  for (const Case& c : cases) {
    EXPECT_EQ(c.stays, FileExists(dir.Path() + "/.out.bin.tugline-" + std::to_string(c.first)))
        << c.first;
  }
}

// A fresh download removes every side file of its name and keeps none;
// standard output has none to look for.
TEST(SideFileTest, AFreshDownloadKeepsNoSideFile) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const std::string output = dir.Path() + "/out.bin";
  const std::string side_path = dir.Path() + "/.out.bin.tugline-40";
  ASSERT_NE(SideFile::Create(output.c_str(), {40, 59, Version("\"v1\"")}), nullptr);
  OutputFile given;
  ASSERT_TRUE(OpenOutputDescriptor(open(output.c_str(), O_WRONLY | O_CREAT, 0644),
                                   "standard output", given));
  EXPECT_TRUE(AbsorbSideFiles(given).Kept.empty());
  EXPECT_TRUE(FileExists(side_path));

  OutputFile fresh;
  fresh.OutputName = output.c_str();
  ASSERT_TRUE(OpenOutputFile("http://srv/f", fresh));
  ASSERT_FALSE(fresh.Resuming);
  const AbsorbedSideFiles absorbed = AbsorbSideFiles(fresh);
  EXPECT_EQ(0, absorbed.ResumeSize);
  EXPECT_TRUE(absorbed.Kept.empty());
  EXPECT_FALSE(FileExists(side_path));
}
