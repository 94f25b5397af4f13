// The record of an output file where its file system refuses user
// attributes: in the record file beside it, through attribute calls that
// refuse, on real files in a temporary folder.
#include "file/record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "file/output_record.h"
#include "file/side_file.h"
#include "testing/file_attributes.h"
#include "testing/temp_dir.h"

namespace {

const char kDate[] = "Thu, 01 Jan 2026 10:00:00 GMT";

FileOrigin Record(const char* etag, const char* date, int64_t committed) {
  FileOrigin record;
  record.Url = "http://srv/dir/out.bin";
  record.ETag = etag;
  record.LastModified = date;
  record.Length = 5000000000LL;
  record.Committed = committed;
  return record;
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open(output_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  FileOrigin ReadBack() {
    OutputRecord record(output_.c_str(), fd_, refused_);
    return record.Read();
  }

  TempDir dir_;
  const std::string output_ = dir_.File("out.bin");
  const std::string record_file_ = dir_.File(".out.bin.tugline-record");
  int fd_ = -1;
  RefusedAttributes refused_;
};

// The whole record, one attribute a line, found again by the next reader;
// a new committed length rewrites it whole, through no file left half
// written.
TEST_F(RecordFileTest, KeepsTheRecordBesideTheFileAndFindsItAgain) {
  {
    OutputRecord record(output_.c_str(), fd_, refused_);
    record.Write(Record("\"5f-abc\"", "", 0));
    record.Commit(1048576);
  }
  EXPECT_EQ(ReadFile(record_file_),
            "user.tugline.committed=1048576\n"
            "user.tugline.etag=\"5f-abc\"\n"
            "user.tugline.length=5000000000\n"
            "user.xdg.origin.url=http://srv/dir/out.bin\n");
  EXPECT_FALSE(FileExists(record_file_ + ".new"));
  const FileOrigin read = ReadBack();
  EXPECT_STREQ(read.Validator().Text(), "\"5f-abc\"");
  EXPECT_STREQ(read.Url.Text(), "http://srv/dir/out.bin");
  EXPECT_EQ(read.Length, 5000000000LL);
  EXPECT_EQ(read.Committed, 1048576);

  OutputRecord record(output_.c_str(), fd_, refused_);
  record.Write(Record("", kDate, 10));
  const FileOrigin again = ReadBack();
  EXPECT_STREQ(again.Validator().Text(), kDate);
  EXPECT_STREQ(again.ETag.Text(), "");
  EXPECT_EQ(again.Committed, 10);
}

// The committed length read alone, as a batch of last syncs reads it
// before it raises the length: from the record file, whose new length then
// keeps the rest of the record as it was.
TEST_F(RecordFileTest, TheCommittedLengthReadAloneIsRaisedInTheWholeRecord) {
  OutputRecord(output_.c_str(), fd_, refused_).Write(Record("\"5f-abc\"", kDate, 0));
  OutputRecord record(output_.c_str(), fd_, refused_);
  EXPECT_EQ(record.ReadCommitted(), 0);
  record.Commit(4096);
  const FileOrigin read = ReadBack();
  EXPECT_EQ(read.Committed, 4096);
  EXPECT_STREQ(read.ETag.Text(), "\"5f-abc\"");
  EXPECT_STREQ(read.LastModified.Text(), kDate);
  EXPECT_STREQ(read.Url.Text(), "http://srv/dir/out.bin");
  EXPECT_EQ(read.Length, 5000000000LL);
}

// A record file holds what a record may hold: a line end, a weak tag or a
// count that is not digits alone read as absent, as they do in attributes;
// lines that are no attribute are passed over.
TEST_F(RecordFileTest, ValuesUnfitForTheRecordReadAsAbsent) {
  struct Case {
    const char* name;
    std::string text;
    std::string validator;
    int64_t committed;
  };
  const Case cases[] = {
      {"whole", "user.tugline.etag=\"a\"\nuser.tugline.committed=7\n", "\"a\"", 7},
      {"no last line end", "user.tugline.committed=7", "", 7},
      {"weak tag", "user.tugline.etag=W/\"a\"\n", "", -1},
      {"count with a letter", "user.tugline.committed=7x\n", "", -1},
      {"a carriage return", "user.tugline.etag=\"a\"\r\n", "", -1},
      {"not an attribute", "garbage\n\nuser.tugline.committed=3\n", "", 3},
      {"empty", "", "", -1},
  };
  for (const Case& c : cases) {
    WriteFile(record_file_, c.text);
    const FileOrigin read = ReadBack();
    EXPECT_EQ(read.Validator().Text(), c.validator) << c.name;
    EXPECT_EQ(read.Committed, c.committed) << c.name;
  }
}

// A value that cannot stand on a line of its own is not kept, and an
// earlier value does not outlive it.
TEST_F(RecordFileTest, AValueWithALineEndIsNotKept) {
  OutputRecord record(output_.c_str(), fd_, refused_);
  record.Write(Record("\"v1\"", "", 5));
  record.Write(Record("\"v2\"\nuser.tugline.committed=999", "", 6));
  const FileOrigin read = ReadBack();
  EXPECT_STREQ(read.ETag.Text(), "");
  EXPECT_EQ(read.Committed, 6);
}

// Side files are looked for by the same prefix: the record file is none
// of them, and is left alone; removing it takes its temporary file too.
TEST_F(RecordFileTest, IsNoSideFileAndGoesWhenRemoved) {
  OutputRecord record(output_.c_str(), fd_, refused_);
  record.Write(Record("\"v1\"", "", 5));
  WriteFile(record_file_ + ".new", "user.tugline.committed=1\n");
  EXPECT_TRUE(SideFile::FindAll(output_.c_str()).empty());
  EXPECT_TRUE(FileExists(record_file_));
  EXPECT_TRUE(FileExists(record_file_ + ".new"));
  RemoveRecordFile(output_.c_str());
  EXPECT_FALSE(FileExists(record_file_));
  EXPECT_FALSE(FileExists(record_file_ + ".new"));
}

// Where attributes are kept, the record goes there and no record file is
// made.
TEST_F(RecordFileTest, AFileSystemWithAttributesKeepsNoRecordFile) {
  if (!UserAttributesWork(dir_.Path())) GTEST_SKIP() << "no user attributes in " << dir_.Path();
  OutputRecord record(output_.c_str(), fd_, SystemFileAttributes());
  record.Write(Record("\"v1\"", "", 0));
  record.Commit(42);
  EXPECT_FALSE(FileExists(record_file_));
  EXPECT_EQ(Attribute(output_, "user.tugline.committed"), "42");
  EXPECT_EQ(Attribute(output_, "user.tugline.etag"), "\"v1\"");
}

}  // namespace
