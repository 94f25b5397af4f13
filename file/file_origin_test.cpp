// The origin record on real files in a temporary folder, and through
// attribute calls that refuse or fail.
#include "file/file_origin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/file_attributes.h"
#include "testing/temp_dir.h"
#include "testing/under_ci.h"

namespace {

// Spelled out a second time, because file_origin.cpp keeps its own in an unnamed namespace: a name
// changed there alone fails these tests, just as files recorded under the old name would no longer
// be understood.
const std::string kUrlName = "user.xdg.origin.url";
const std::string kETagName = "user.tugline.etag";
const std::string kDateName = "user.tugline.last_modified";
const std::string kLengthName = "user.tugline.length";
const std::string kCommittedName = "user.tugline.committed";
const char kDate[] = "Thu, 01 Jan 2026 10:00:00 GMT";

// Committed stays -1, so recording such an origin removes any committed length the file had; a
// test that wants one sets the field itself.
FileOrigin Origin(const char* url, const char* etag, const char* date, int64_t length) {
  FileOrigin origin;
  origin.Url = url;
  origin.ETag = etag;
  origin.LastModified = date;
  origin.Length = length;
  return origin;
}

// Counts the calls and answers each with error; Get and Remove go to the
// system when error is 0, and Set fails with set_error for set_failing.
class TestAttributes : public FileAttributes {
 public:
  explicit TestAttributes(int error) : error_(error) {}
  // With error_ at 0 the Remove that Keep tries after a failed Set reaches the real file, so a
  // test can look at what is left there.
  TestAttributes(const char* set_failing, int set_error)
      : error_(0), set_failing_(set_failing), set_error_(set_error) {}

  AttributeRead Get(int fd, const char* name, char* value, size_t capacity) override {
    // Counted before the answer is chosen, so refused calls count too.
    ++calls_;
    if (error_ != 0) return {error_, 0};
    return SystemFileAttributes().Get(fd, name, value, capacity);
  }
  int Set(int fd, const char* name, const char* value, size_t size) override {
    ++calls_;
    if (error_ != 0) return error_;
    // Compares the text, not the pointers, since set_failing_ is a std::string; it is empty after
    // the other constructor and then matches no attribute name.
    if (set_failing_ == name) return set_error_;
    return SystemFileAttributes().Set(fd, name, value, size);
  }
  int Remove(int fd, const char* name) override {
    ++calls_;
    return error_ != 0 ? error_ : SystemFileAttributes().Remove(fd, name);
  }
  int Calls() const { return calls_; }

 private:
  int error_;
  std::string set_failing_;
  int set_error_ = 0;
  int calls_ = 0;
};

// Gives each test a new empty file in a folder of its own, open for reading and writing. Where the
// folder keeps no user attributes the tests are skipped, but under CI they fail, so that a skip
// cannot pass for a success there.
class FileOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UserAttributesWork(dir_.Path())) {
      if (UnderCi()) FAIL() << dir_.Path() << " keeps no user attributes (CI)";
      GTEST_SKIP() << "the file system of " << dir_.Path()
                   << " keeps no user attributes: the record cannot be tested here";
    }
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // gtest also runs TearDown after a SetUp that failed or skipped, when fd_ is still -1.
    if (fd_ >= 0) close(fd_);
  }

  // Declared before path_, whose initializer calls it.
  TempDir dir_;
  std::string path_ = dir_.File("file.bin");
  int fd_ = -1;
};

// The empty date and the unset committed length must leave no attribute, hence three names and not
// five. The length needs more than 32 bits, so a narrower type on the way would show.
TEST_F(FileOriginTest, RecordsEachFieldUnderItsNameAndReadsItBack) {
  RecordFileOrigin(fd_, Origin("http://host:81/dir/file.bin", "\"5f-abc\"", "", 5000000000LL));

  EXPECT_EQ(UserAttributeNames(path_),
            (std::vector<std::string>{kETagName, kLengthName, kUrlName}));
  EXPECT_EQ(Attribute(path_, kUrlName), "http://host:81/dir/file.bin");
  EXPECT_EQ(Attribute(path_, kETagName), "\"5f-abc\"");
  EXPECT_EQ(Attribute(path_, kLengthName), "5000000000");
  FileOrigin read = ReadFileOrigin(fd_);
  EXPECT_STREQ(read.Url.Text(), "http://host:81/dir/file.bin");
  EXPECT_STREQ(read.ETag.Text(), "\"5f-abc\"");
  EXPECT_STREQ(read.LastModified.Text(), "");
  EXPECT_EQ(read.Length, 5000000000LL);
  EXPECT_STREQ(read.Validator().Text(), "\"5f-abc\"");
}

// The second record has neither tag nor length, so Keep must remove both. Were "v1" left,
// Validator() would return it, as a tag goes before a date, and bytes of one version could be
// resumed as another's.
TEST_F(FileOriginTest, ANewRecordLeavesNothingOfTheEarlierOne) {
  RecordFileOrigin(fd_, Origin("http://a/1", "\"v1\"", "", 100));
  RecordFileOrigin(fd_, Origin("http://b/2", "", kDate, -1));

  EXPECT_EQ(UserAttributeNames(path_), (std::vector<std::string>{kDateName, kUrlName}));
  FileOrigin read = ReadFileOrigin(fd_);
  EXPECT_STREQ(read.Validator().Text(), kDate);
  EXPECT_EQ(read.Length, -1);
  EXPECT_STREQ(read.Url.Text(), "http://b/2");
}

// A value that cannot be set (too long for the file system, say) must not
// leave the earlier version's value behind.
TEST_F(FileOriginTest, AValueThatCannotBeSetRemovesTheEarlierOne) {
  // Neither error is one that IsRefusal knows, so Keep goes on to remove the old tag and the
  // recording continues: the length after it still becomes 200.
  for (int error : {ENOSPC, E2BIG}) {
    RecordFileOrigin(fd_, Origin("http://a/1", "\"v1\"", "", 100));
    TestAttributes failing(kETagName.c_str(), error);
    RecordFileOrigin(fd_, Origin("http://a/1", "\"v2\"", "", 200), failing);

    EXPECT_FALSE(HasAttribute(path_, kETagName)) << error;
    EXPECT_EQ(Attribute(path_, kLengthName), "200") << error;
    EXPECT_STREQ(ReadFileOrigin(fd_).Validator().Text(), "") << error;
  }
}

// The committed length stands with the rest of the record and can be
// raised alone; a record without one (of an earlier release) reads -1, as
// does one that is not plain digits.
TEST_F(FileOriginTest, KeepsTheCommittedLengthWithTheRecord) {
  FileOrigin origin = Origin("http://a/1", "\"v1\"", "", 5000000000LL);
  origin.Committed = 1048576;
  RecordFileOrigin(fd_, origin);
  EXPECT_EQ(Attribute(path_, kCommittedName), "1048576");
  EXPECT_EQ(ReadFileOrigin(fd_).Committed, 1048576);

  EXPECT_TRUE(RecordCommittedLength(fd_, 4194304));
  EXPECT_EQ(ReadFileOrigin(fd_).Committed, 4194304);
  EXPECT_STREQ(ReadFileOrigin(fd_).ETag.Text(), "\"v1\"");

  // None is 1 to 18 plain digits. The last has 19 and would fit an int64_t, but ParseLength stops
  // at 18 so that its sum cannot overflow.
  for (const char* unfit : {"12a", "-5", "", "1234567890123456789"}) {
    ASSERT_TRUE(SetAttribute(path_, kCommittedName, unfit)) << unfit;
    EXPECT_EQ(ReadFileOrigin(fd_).Committed, -1) << unfit;
  }
  RecordFileOrigin(fd_, Origin("http://a/1", "\"v1\"", "", 100));
  EXPECT_FALSE(HasAttribute(path_, kCommittedName));
  EXPECT_EQ(ReadFileOrigin(fd_).Committed, -1);
}

// Only a file system without user attributes refuses them altogether; a
// file that forbids them (EPERM) or lacks one is no such file system.
TEST_F(FileOriginTest, TellsAFileSystemThatRefusesUserAttributes) {
  struct Case {
    int error;
    bool refuses;
  };
  // EPERM ends a recording just as ENOTSUP does, yet here only ENOTSUP counts, because EPERM may
  // concern this one file.
  for (const Case& c : {Case{ENOTSUP, true}, Case{EPERM, false}, Case{ENODATA, false}}) {
    TestAttributes attributes(c.error);
    EXPECT_EQ(RefusesUserAttributes(fd_, attributes), c.refuses) << c.error;
  }
  // The new file has no URL attribute, so the real call meets a missing attribute, which is no
  // refusal.
  EXPECT_FALSE(RefusesUserAttributes(fd_));
}

TEST_F(FileOriginTest, ValuesUnfitForARequestLineReadAsAbsent) {
  struct Case {
    const char* name;
    std::string attribute;
    std::string value;
    std::string validator;  // as read back
    int64_t length;
  };
  // 2002 bytes with its quotes, more than the 1024 that ReadText makes room for, so the read fails
  // and the tag counts as absent.
  const std::string long_tag = "\"" + std::string(2000, 'x') + "\"";
  // Each row sets one attribute, so the validator is empty in the length rows and the length is -1
  // in the others. The zero-byte row states its size of 5, as the string would otherwise end at
  // that byte. A length of 0 is a value and must not read as -1.
  const Case cases[] = {
      {"strong tag", kETagName, "\"ok\"", "\"ok\"", -1},
      {"weak tag", kETagName, "W/\"ok\"", "", -1},
      {"unquoted tag", kETagName, "ok", "", -1},
      {"quote inside", kETagName, "\"o\"k\"", "", -1},
      {"line break", kETagName, "\"a\r\nHost: elsewhere\"", "", -1},
      {"zero byte", kETagName, std::string("\"a\0b\"", 5), "", -1},
      {"too long", kETagName, long_tag, "", -1},
      {"date", kDateName, kDate, kDate, -1},
      {"date with DEL", kDateName, std::string(kDate) + "\x7f", "", -1},
      {"date with tab", kDateName, "Thu,\t01 Jan", "", -1},
      {"length", kLengthName, "5000000000", "", 5000000000LL},
      {"length 0", kLengthName, "0", "", 0},
      {"length with letter", kLengthName, "12a", "", -1},
      {"negative length", kLengthName, "-5", "", -1},
      {"signed length", kLengthName, "+5", "", -1},
      {"empty length", kLengthName, "", "", -1},
      {"19 digits", kLengthName, "1234567890123456789", "", -1},
  };
  for (const Case& c : cases) {
    // Clears what the row before set, so that each result comes from its own attribute alone.
    for (const std::string& name : UserAttributeNames(path_))
      removexattr(path_.c_str(), name.c_str());
    ASSERT_TRUE(SetAttribute(path_, c.attribute, c.value)) << c.name;

    FileOrigin read = ReadFileOrigin(fd_);

    EXPECT_EQ(read.Validator().Text(), c.validator) << c.name;
    EXPECT_EQ(read.Length, c.length) << c.name;
  }
}

// A file system without attributes (ENOTSUP) or one that forbids them to
// this file (EPERM): no record is read, and the first refusal ends the
// attempt to write one.
TEST_F(FileOriginTest, AFileSystemThatRefusesGivesAnEmptyRecord) {
  // A full record is really on the file, so the empty one read below comes from the refusal and
  // not from a bare file.
  RecordFileOrigin(fd_, Origin("http://a/1", "\"v1\"", "", 100));
  for (int error : {ENOTSUP, EPERM}) {
    TestAttributes refusing(error);
    FileOrigin read = ReadFileOrigin(fd_, refusing);
    EXPECT_STREQ(read.Validator().Text(), "") << error;
    EXPECT_STREQ(read.Url.Text(), "") << error;
    EXPECT_EQ(read.Length, -1) << error;

    // A new object, because the read above has already counted its calls. The one call expected is
    // the removal of the committed length, which comes first; its refusal ends the && chain before
    // the tag is tried.
    TestAttributes refusing_writes(error);
    RecordFileOrigin(fd_, Origin("http://a/2", "\"v2\"", "", 200), refusing_writes);
    EXPECT_EQ(refusing_writes.Calls(), 1) << error;
  }
}

// The device and the pipe fail the S_ISREG check, and -1 is turned away before fstat. The
// attributes here would pass calls on to the system, so a count of 0 shows that the check comes
// before the first of them.
TEST(FileOriginOfOtherFiles, FilesThatAreNotRegularAreLeftAlone) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  struct Case {
    const char* name;
    int fd;
  };
  const Case cases[] = {{"/dev/null", null_fd}, {"pipe", pipe_ends[1]}, {"closed", -1}};
  for (const Case& c : cases) {
    TestAttributes system(0);
    RecordFileOrigin(c.fd, Origin("http://a/1", "\"v1\"", "", 100), system);
    FileOrigin read = ReadFileOrigin(c.fd, system);
    EXPECT_EQ(system.Calls(), 0) << c.name;
    EXPECT_STREQ(read.Validator().Text(), "") << c.name;
  }
  close(null_fd);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// A lone quote is too short, or it would serve as both opening and closing one, while two quotes
// make an empty but strong tag. In "a"b" the first quote after the opening one is at index 2, not
// at the last index 4, so the tag is refused.
TEST(EntityTag, OnlyAQuotedTagWithoutWPrefixIsStrong) {
  struct Case {
    const char* tag;
    bool strong;
  };
  const Case cases[] = {{"\"abc\"", true},    {"\"\"", true}, {"W/\"abc\"", false},
                        {"w/\"abc\"", false}, {"abc", false}, {"\"abc", false},
                        {"\"", false},        {"", false},    {"\"a\"b\"", false},
                        {" \"abc\"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsStrongEntityTag(c.tag), c.strong) << c.tag;
}

// Bytes above 0x7F pass, as the UTF-8 letters of the second row show, and so does empty text. Tab
// is refused like the line breaks, and 0x1F and 0x7F are the edges of the refused ranges.
TEST(HeaderText, ControlBytesAreNotFitForARequestLine) {
  struct Case {
    const char* text;
    bool fit;
  };
  const Case cases[] = {{"Thu, 01 Jan 2026 10:00:00 GMT", true},
                        {"\"\xc3\xa9t\xc3\xa9\"", true},
                        {"", true},
                        {"a\rb", false},
                        {"a\nb", false},
                        {"a\tb", false},
                        {"\x1f", false},
                        {"a\x7f", false}};
  for (const Case& c : cases) EXPECT_EQ(HoldsNoControlByte(c.text), c.fit) << c.text;
}

}  // namespace
