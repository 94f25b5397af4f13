#include "http/answer_digests.h"

#include <gtest/gtest.h>

#include <string>

#include "digest/digest_value.h"
#include "http/response_reader.h"
#include "testing/recorded_console.h"
#include "testing/scripted_socket.h"

namespace {

// The SHA-256 and SHA-512 of "abc", as hexadecimal and as the byte
// sequences of a digest field.
const char kAbc256Hex[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kAbc256Field[] = "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:";
const char kAbc512Hex[] =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feeb"
    "bd454d4423643ce80e2a9ac94fa54ca49f";
const char kAbc512Field[] =
    "sha-512=:3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/"
    "uu9RU1EI2Q86A4qmslPpUyknw==:";

ResponseHead HeadOf(const std::string& block) {
  ScriptedSocket server(block + "\r\n");
  ResponseHead head;
  RecordedConsole console;
  ReadResponseHeaders(server, head, &console);
  return head;
}

std::string Hex(const DigestValue& value) { return DigestHex(value).Text(); }

// Which digests of a head count for the file, and how several lines of a
// field make one.
TEST(DigestsOfAnswer, NamesTheDigestsOfTheWholeFile) {
  struct DigestCase {
    const char* name;
    std::string head;
    std::string repr256, repr512, content256, content512;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string partial = "HTTP/1.1 206 Partial Content\r\n";
  const DigestCase cases[] = {
      {"none", ok, "", "", "", ""},
      {"Repr-Digest on a 200", ok + "Repr-Digest: " + kAbc256Field + "\r\n", kAbc256Hex, "", "",
       ""},
      {"Repr-Digest on a 206", partial + "Repr-Digest: " + kAbc512Field + "\r\n", "", kAbc512Hex,
       "", ""},
      {"both algorithms on one line",
       ok + "Repr-Digest: " + kAbc256Field + ", " + kAbc512Field + "\r\n", kAbc256Hex, kAbc512Hex,
       "", ""},
      {"both algorithms on two lines",
       ok + "Repr-Digest: " + kAbc256Field + "\r\nrepr-digest: " + kAbc512Field + "\r\n",
       kAbc256Hex, kAbc512Hex, "", ""},
      {"an unknown algorithm", ok + "Repr-Digest: md5=:kAFQmDzST7DWlj99KOF/cg==:\r\n", "", "", "",
       ""},
      {"Content-Digest on a 200", ok + "Content-Digest: " + kAbc256Field + "\r\n", "", "",
       kAbc256Hex, ""},
      {"Content-Digest on a 200, identity",
       ok + "Content-Encoding: identity\r\nContent-Digest: " + kAbc512Field + "\r\n", "", "", "",
       kAbc512Hex},
      {"Content-Digest on a coded 200",
       ok + "Content-Encoding: gzip\r\nContent-Digest: " + kAbc256Field + "\r\n", "", "", "", ""},
      {"Content-Digest on a 206", partial + "Content-Digest: " + kAbc256Field + "\r\n", "", "", "",
       ""},
  };
  for (const DigestCase& c : cases) {
    AnswerDigests digests = DigestsOfAnswer(HeadOf(c.head));
    EXPECT_EQ(Hex(digests.Repr.Sha256), c.repr256) << c.name;
    EXPECT_EQ(Hex(digests.Repr.Sha512), c.repr512) << c.name;
    EXPECT_EQ(Hex(digests.Content.Sha256), c.content256) << c.name;
    EXPECT_EQ(Hex(digests.Content.Sha512), c.content512) << c.name;
  }
}

}  // namespace
