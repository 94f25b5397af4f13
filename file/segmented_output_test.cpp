#include "file/segmented_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/file_attributes.h"
#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

namespace {

FileOrigin Version(int64_t length) {
  FileOrigin origin;
  origin.Url = "http://srv/f";
  origin.ETag = "\"v1\"";
  origin.Length = length;
  return origin;
}

// The bytes of the resource in the tests: 60 of them.
const std::string kResource = PatternBytes(60);

class SegmentedOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UserAttributesWork(dir_.Path())) GTEST_SKIP() << "no user attributes in " << dir_.Path();
    WriteFile(Output(), kResource.substr(0, kStart));
    file_.OutputName = Output().c_str();
    file_.Resuming = true;
    file_.ResumeSize = kStart;
    output_ = SegmentedOutput::Open(file_, Version(60));
    ASSERT_NE(output_, nullptr);
  }

  std::string Output() const { return dir_.File("out.bin"); }
  std::string SidePath(int64_t first) const {
    return dir_.File(".out.bin.tugline-" + std::to_string(first));
  }
  // Bytes first..last of the resource into the part, from where its bytes
  // stand (offset within it).
  Placed Give(int part, int64_t first, int64_t last, int64_t offset) {
    return output_->Place(part, offset, kResource.data() + first, last - first + 1);
  }
  // The output file holds the resource's first Size() bytes, and no more.
  void ExpectPrefix(const char* step) {
    const std::string held = ReadFile(Output());
    EXPECT_EQ(static_cast<int64_t>(held.size()), output_->Size()) << step;
    EXPECT_EQ(held, kResource.substr(0, held.size())) << step;
  }

  static constexpr int64_t kStart = 4;
  TempDir dir_;
  OutputFile file_;
  std::unique_ptr<SegmentedOutput> output_;
};

// Whatever order the parts' bytes come in, the output file is a prefix of
// the resource after every step, takes a side file's bytes as soon as they
// continue it, and a side file goes once the output file holds all of it.
TEST_F(SegmentedOutputTest, GrowsAsAPrefixWhateverOrderTheBytesComeIn) {
  const int first = output_->AddPart(4, 19, nullptr);
  const int middle = output_->AddPart(20, 39, nullptr);
  const int last = output_->AddPart(40, 59, nullptr);
  for (int part : {first, middle, last}) ASSERT_TRUE(output_->Prepare(part)) << part;
  EXPECT_FALSE(FileExists(SidePath(4))) << "the first part goes in place";
  EXPECT_TRUE(FileExists(SidePath(20)));

  EXPECT_FALSE(Give(last, 40, 59, 0).Awaited);
  EXPECT_FALSE(output_->Grow().Copied);
  ExpectPrefix("the last part whole");
  EXPECT_EQ(4, output_->Size());

  EXPECT_EQ(16, Give(first, 4, 19, 0).Count);
  EXPECT_FALSE(output_->Grow().Copied) << "in place, nothing to copy";
  EXPECT_EQ(20, output_->Size());

  EXPECT_TRUE(Give(middle, 20, 29, 0).Awaited);
  EXPECT_TRUE(output_->Grow().Copied);
  ExpectPrefix("half of the middle part");
  EXPECT_EQ(30, output_->Size());
  EXPECT_FALSE(FileExists(SidePath(20))) << "the output file holds all it had";

  EXPECT_FALSE(Give(middle, 30, 39, 10).Awaited) << "in place now";
  const Growth growth = output_->Grow();
  EXPECT_TRUE(growth.Copied);
  EXPECT_FALSE(growth.Failed);
  ExpectPrefix("all of it");
  EXPECT_EQ(60, output_->Size());
  EXPECT_FALSE(FileExists(SidePath(40)));
}

// The back half of a part is a part of its own: the first part's record
// ends before it, and each grows the output file in turn.
TEST_F(SegmentedOutputTest, SplitsAPartAndGrowsFromBothHalves) {
  output_->AddPart(4, 19, nullptr);
  const int part = output_->AddPart(20, 59, nullptr);
  ASSERT_TRUE(output_->Prepare(part));
  Give(part, 20, 24, 0);
  const int back = output_->Split(part, 40);
  ASSERT_EQ(2, back);
  EXPECT_EQ(Attribute(SidePath(20), "user.tugline.range"), "20-39");
  EXPECT_EQ(Attribute(SidePath(40), "user.tugline.range"), "40-59");
  Give(back, 40, 59, 0);
  Give(part, 25, 39, 5);
  Give(0, 4, 19, 0);
  output_->Grow();
  ExpectPrefix("every part");
  EXPECT_EQ(60, output_->Size());
}

// A side file of an earlier run counts its bytes, and the output file takes
// them once it reaches them.
TEST_F(SegmentedOutputTest, TakesTheBytesOfAHeldSideFile) {
  {
    auto side = SideFile::Create(Output().c_str(), {20, 59, Version(60)});
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(10, side->WriteAt(0, kResource.data() + 20, 10));
  }
  auto held = SideFile::FindAll(Output().c_str());
  ASSERT_EQ(1u, held.size());
  output_->AddPart(4, 19, nullptr);
  const int part = output_->AddPart(20, 59, std::move(held[0]));
  Give(0, 4, 19, 0);
  EXPECT_TRUE(output_->Grow().Copied);
  EXPECT_EQ(30, output_->Size());
  Give(part, 30, 59, 10);
  output_->Grow();
  ExpectPrefix("the held bytes and the rest");
  EXPECT_EQ(60, output_->Size());
}

// After a cut run only the side files that hold bytes the output file
// lacks stay; before any byte, every side file goes.
TEST_F(SegmentedOutputTest, LeavesOnlyTheSideFilesTheNextRunNeeds) {
  const int first = output_->AddPart(4, 19, nullptr);
  const int holding = output_->AddPart(20, 39, nullptr);
  const int empty = output_->AddPart(40, 59, nullptr);
  for (int part : {first, holding, empty}) ASSERT_TRUE(output_->Prepare(part));
  Give(first, 4, 9, 0);
  Give(holding, 20, 22, 0);
  output_->Grow();
  EXPECT_EQ(10, output_->Size());
  output_->LeaveSideFiles();
  EXPECT_TRUE(FileExists(SidePath(20)));
  EXPECT_FALSE(FileExists(SidePath(40)));
  output_->Abandon();
  EXPECT_FALSE(FileExists(SidePath(20)));
}

// The first connection reads on into a part whose side file holds nothing:
// its bytes go in place, and the side file goes.
TEST_F(SegmentedOutputTest, PutsAPartInPlace) {
  output_->AddPart(4, 19, nullptr);
  const int part = output_->AddPart(20, 59, nullptr);
  ASSERT_TRUE(output_->Prepare(part));
  output_->PutInPlace(part);
  EXPECT_FALSE(FileExists(SidePath(20)));
  Give(0, 4, 19, 0);
  EXPECT_FALSE(Give(part, 20, 59, 0).Awaited);
  EXPECT_FALSE(output_->Grow().Copied);
  ExpectPrefix("both in place");
  EXPECT_EQ(60, output_->Size());
}

// The file path leads to now, by its device and inode.
struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino};
}

// How many of this process's descriptors are open on the file, removed or not.
int OpenDescriptors(FileIdentity file) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const FileIdentity open = IdentityOf(entry.path());
    if (open.Inode == file.Inode && open.Device == file.Device) ++count;
  }
  return count;
}

// A side file that the output file took is removed at once but stays open
// until CloseAppended, or until CloseAppendedUntilGrown meets EndGrowth.
TEST_F(SegmentedOutputTest, ClosesTheSideFilesItTookWhenAsked) {
  output_->AddPart(4, 19, nullptr);
  const int part = output_->AddPart(20, 39, nullptr);
  const int last = output_->AddPart(40, 59, nullptr);
  ASSERT_TRUE(output_->Prepare(part));
  ASSERT_TRUE(output_->Prepare(last));
  const FileIdentity middle_side = IdentityOf(SidePath(20));
  const FileIdentity last_side = IdentityOf(SidePath(40));
  ASSERT_EQ(1, OpenDescriptors(middle_side));
  Give(0, 4, 19, 0);
  Give(part, 20, 39, 0);
  output_->Grow();
  EXPECT_FALSE(FileExists(SidePath(20)));
  EXPECT_EQ(1, OpenDescriptors(middle_side));
  output_->CloseAppended();
  EXPECT_EQ(0, OpenDescriptors(middle_side));

  Give(last, 40, 59, 0);
  output_->Grow();
  EXPECT_EQ(1, OpenDescriptors(last_side));
  output_->EndGrowth();
  output_->CloseAppendedUntilGrown();
  EXPECT_EQ(0, OpenDescriptors(last_side));
}

// Bytes that the file system refuses in place are said so.
TEST_F(SegmentedOutputTest, SaysWhenBytesInPlaceAreRefused) {
  const int first = output_->AddPart(4, 19, nullptr);
  FileSizeLimit limit(10);
  ASSERT_TRUE(limit.Ok());
  EXPECT_EQ(6, Give(first, 4, 19, 0).Count);
  EXPECT_FALSE(output_->Grow().Failed);
  ExpectPrefix("what the file took");
  EXPECT_EQ(10, output_->Size());
}

// Bytes that the file system refuses on their way from a side file fail the
// growth, and the output file's size counts none of them.
TEST_F(SegmentedOutputTest, SaysWhenACopyIsRefused) {
  const int first = output_->AddPart(4, 19, nullptr);
  const int part = output_->AddPart(20, 59, nullptr);
  ASSERT_TRUE(output_->Prepare(part));
  EXPECT_EQ(40, Give(part, 20, 59, 0).Count);
  FileSizeLimit limit(30);
  ASSERT_TRUE(limit.Ok());
  EXPECT_EQ(16, Give(first, 4, 19, 0).Count);
  EXPECT_TRUE(output_->Grow().Failed);
  EXPECT_EQ(20, output_->Size());
  const std::string held = ReadFile(Output());
  EXPECT_LE(20u, held.size());
  EXPECT_GE(30u, held.size());
  EXPECT_EQ(kResource.substr(0, held.size()), held);
}

// With a slab of memory to spare, the bytes of a part ahead of the output
// file's end wait there and go in place once the file reaches them: no side
// file is made for them. A part that finds no slab free while the output
// file's end waits for bytes to arrive takes a side file at its first bytes,
// and once a slab is given back the next part takes it.
TEST_F(SegmentedOutputTest, KeepsBytesAheadInASlabAndWritesThemOnce) {
  output_ = SegmentedOutput::Open(file_, Version(60), 1);
  ASSERT_NE(output_, nullptr);
  const int first = output_->AddPart(4, 19, nullptr);
  const int slabbed = output_->AddPart(20, 39, nullptr);
  const int sided = output_->AddPart(40, 49, nullptr);
  const int last = output_->AddPart(50, 59, nullptr);
  for (int part : {first, slabbed, sided}) ASSERT_TRUE(output_->Prepare(part)) << part;
  EXPECT_FALSE(FileExists(SidePath(20))) << "its bytes wait in the slab";
  EXPECT_FALSE(FileExists(SidePath(40))) << "it chooses at its first bytes";
  EXPECT_EQ(5, Give(sided, 40, 44, 0).Count);
  EXPECT_TRUE(FileExists(SidePath(40))) << "no slab was left for it";

  EXPECT_FALSE(Give(slabbed, 20, 29, 0).Awaited) << "the output file is not there yet";
  EXPECT_FALSE(output_->Grow().Copied);
  ExpectPrefix("the slab's bytes ahead");
  EXPECT_EQ(4, output_->Size());

  Give(first, 4, 19, 0);
  EXPECT_TRUE(output_->Grow().Copied);
  ExpectPrefix("the slab's bytes in place");
  EXPECT_EQ(30, output_->Size());
  EXPECT_FALSE(Give(slabbed, 30, 39, 10).Awaited) << "the rest goes in place";
  ASSERT_TRUE(output_->Prepare(last));
  EXPECT_FALSE(FileExists(SidePath(50))) << "the slab given back is taken again";

  Give(last, 50, 59, 0);
  Give(sided, 45, 49, 5);
  output_->Grow();
  ExpectPrefix("all of it");
  EXPECT_EQ(60, output_->Size());
  EXPECT_FALSE(FileExists(SidePath(40)));
}

// A part whose first bytes come while the output file's end has bytes to
// write, and no slab is free, has the file take them first: the slab that
// this gives back is the part's, and no side file is made.
TEST_F(SegmentedOutputTest, WaitsForASlabWhileTheWritingLags) {
  output_ = SegmentedOutput::Open(file_, Version(60), 1);
  ASSERT_NE(output_, nullptr);
  const int first = output_->AddPart(4, 19, nullptr);
  const int slabbed = output_->AddPart(20, 39, nullptr);
  const int later = output_->AddPart(40, 59, nullptr);
  for (int part : {slabbed, later}) ASSERT_TRUE(output_->Prepare(part)) << part;
  Give(first, 4, 19, 0);
  output_->Grow();
  EXPECT_TRUE(Give(slabbed, 20, 29, 0).Awaited);
  EXPECT_EQ(20, Give(later, 40, 59, 0).Count);
  EXPECT_FALSE(FileExists(SidePath(40)));
  ExpectPrefix("the slab's bytes, taken to free it");
  EXPECT_EQ(30, output_->Size());
  EXPECT_FALSE(Give(slabbed, 30, 39, 10).Awaited) << "in place now";
  output_->Grow();
  ExpectPrefix("all of it");
  EXPECT_EQ(60, output_->Size());
}

// A part longer than a slab never takes one.
TEST_F(SegmentedOutputTest, GivesNoSlabToAPartLongerThanOne) {
  output_ = SegmentedOutput::Open(file_, Version(SegmentedOutput::kAheadSlab + 60), 1);
  ASSERT_NE(output_, nullptr);
  output_->AddPart(4, 19, nullptr);
  const int longer = output_->AddPart(20, 20 + SegmentedOutput::kAheadSlab, nullptr);
  ASSERT_TRUE(output_->Prepare(longer));
  EXPECT_TRUE(FileExists(SidePath(20)));
}

// The bytes of a slab that the output file did not reach by the end of the
// run go into a side file of their own, with the record of their part, for
// the next run to take; a slab that holds none leaves none.
TEST_F(SegmentedOutputTest, LeavesTheBytesOfASlabInASideFile) {
  output_ = SegmentedOutput::Open(file_, Version(60), 2);
  ASSERT_NE(output_, nullptr);
  const int first = output_->AddPart(4, 19, nullptr);
  const int holding = output_->AddPart(20, 39, nullptr);
  const int empty = output_->AddPart(40, 59, nullptr);
  for (int part : {holding, empty}) ASSERT_TRUE(output_->Prepare(part));
  Give(first, 4, 9, 0);
  Give(holding, 20, 26, 0);
  output_->Grow();
  output_->LeaveSideFiles();
  EXPECT_FALSE(FileExists(SidePath(40)));
  ASSERT_TRUE(FileExists(SidePath(20)));
  EXPECT_EQ(ReadFile(SidePath(20)), kResource.substr(20, 7));
  EXPECT_EQ(Attribute(SidePath(20), "user.tugline.range"), "20-39");
  output_.reset();
  auto found = SideFile::FindAll(Output().c_str());
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(20, found[0]->First());
  EXPECT_EQ(7, found[0]->Held()) << "every byte it holds is committed";
}

TEST(SegmentedOutputReasonTest, NamesWhatKeepsTheOutputToOneConnection) {
  TempDir dir;
  WriteFile(dir.File("given"), "");
  struct Case {
    const char* name;
    bool (*open)(const TempDir& dir, OutputFile& file);
    const char* reason;
  };
  const Case cases[] = {
      {"a regular file",
       [](const TempDir& d, OutputFile& f) {
         f.OutputName = d.File("out.bin").c_str();
         return OpenOutputFile("http://srv/f", f);
       },
       nullptr},
      {"not open", [](const TempDir&, OutputFile&) { return true; },
       "the output is not a regular file"},
      {"a device",
       [](const TempDir&, OutputFile& f) {
         f.OutputName = "/dev/null";
         return OpenOutputFile("http://srv/f", f);
       },
       "the output is not a regular file"},
      {"a descriptor given",
       [](const TempDir& d, OutputFile& f) {
         return OpenOutputDescriptor(open(d.File("given").c_str(), O_WRONLY), "standard output", f);
       },
       "the output is standard output"},
  };
  for (const Case& c : cases) {
    OutputFile file;
    ASSERT_TRUE(c.open(dir, file)) << c.name;
    const char* reason = OutputReasonForOneConnection(file);
    EXPECT_STREQ(c.reason, reason) << c.name;
  }
}

}  // namespace
