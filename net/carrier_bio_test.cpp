// CarrierBio under a real TlsSession: what a carrier answers one attempt is
// what the session makes of it, and a healthy session's close_notify goes
// out through its carrier before the carrier goes. Built only with TLS; the
// test against a server is skipped without nginx or the openssl command,
// under CI it fails.
#include "net/carrier_bio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/descriptor_carrier.h"
#include "net/net_tcp_socket.h"
#include "net/socket_codes.h"
#include "net/tls_session.h"
#include "testing/sigpipe_disposition.h"
#include "testing/tls_nginx_fixture.h"
#include "testing/tls_script_server.h"

namespace {

constexpr int kWaitMilliseconds = 20000;

// What a carrier answers every attempt of one direction, or what a
// handshake step gives.
struct Answer {
  int code;
  TlsWait wait;
};

constexpr Answer kTakes = {0, TlsWait::kNone};
constexpr Answer kWaitsForBytes = {0, TlsWait::kReadable};
constexpr Answer kWaitsForRoom = {0, TlsWait::kWritable};
constexpr Answer Fails(int code) { return {code, TlsWait::kNone}; }

// What the outer session says when it fails.
constexpr char kOuterReason[] = "bad record mac";

// A carrier on no descriptor, as an outer session is: writes are taken
// whole or answered as told, reads answered as told.
class ScriptedCarrier : public TlsCarrier {
 public:
  ScriptedCarrier(Answer write, Answer read) : write_(write), read_(read) {}

  int Read(char*, int32_t, int32_t& received, TlsWait& wait) override {
    received = 0;
    wait = read_.wait;
    return read_.code;
  }
  int Write(const char*, int32_t length, int32_t& written, TlsWait& wait) override {
    wait = write_.wait;
    written = write_.code == 0 && write_.wait == TlsWait::kNone ? length : 0;
    return write_.code;
  }
  Estring ErrorText() const override { return kOuterReason; }
  int Descriptor() const override { return kNoDescriptor; }

 private:
  const Answer write_;
  const Answer read_;
};

TEST(CarrierBioTest, TheCarriersAnswerIsTheHandshakes) {
  if (!kTlsBuiltIn) GTEST_SKIP() << "this build has no TLS";
  struct Case {
    const char* name;
    Answer write;
    Answer read;
    Answer handshake;
    const char* reason;
  };
  const Case cases[] = {
      {"the write fails", Fails(kBrokenPipe), kWaitsForBytes, Fails(kTlsError), "Broken pipe"},
      {"the write waits for room", kWaitsForRoom, kWaitsForBytes, kWaitsForRoom, ""},
      {"the write waits for bytes", kWaitsForBytes, kWaitsForBytes, kWaitsForBytes, ""},
      {"the read fails", kTakes, Fails(kConnectionReset), Fails(kTlsError),
       "Connection reset by peer"},
      {"the read ends", kTakes, Fails(kPeerClosed), Fails(kTlsError),
       "the server closed the connection during the handshake"},
      {"the outer session fails", kTakes, Fails(kTlsError), Fails(kTlsError), kOuterReason},
      {"the read waits for bytes", kTakes, kWaitsForBytes, kWaitsForBytes, ""},
      {"the read waits for room", kTakes, kWaitsForRoom, kWaitsForRoom, ""},
  };
  for (const Case& c : cases) {
    TlsSession session;
    ASSERT_EQ(session.Begin(std::unique_ptr<TlsCarrier>(new ScriptedCarrier(c.write, c.read)),
                            "localhost", TlsIpLiteral()),
              0)
        << c.name << ": " << session.ErrorText().Text();
    TlsWait wait = TlsWait::kNone;
    EXPECT_EQ(session.Handshake(wait), c.handshake.code) << c.name;
    EXPECT_EQ(wait, c.handshake.wait) << c.name;
    EXPECT_STREQ(session.ErrorText().Text(), c.reason) << c.name;
  }
}

// A connection's own carrier that logs each write that moved bytes and its
// own end, on no descriptor so that the carrier BIO carries the session.
class LoggingCarrier : public TlsCarrier {
 public:
  LoggingCarrier(int descriptor, std::vector<std::string>& log)
      : connection_(descriptor), log_(log) {}
  ~LoggingCarrier() override { log_.push_back("carrier gone"); }

  int Read(char* destination, int32_t maximum, int32_t& received, TlsWait& wait) override {
    return connection_.Read(destination, maximum, received, wait);
  }
  int Write(const char* data, int32_t length, int32_t& written, TlsWait& wait) override {
    int code = connection_.Write(data, length, written, wait);
    if (written > 0) log_.push_back("write");
    return code;
  }
  Estring ErrorText() const override { return connection_.ErrorText(); }
  int Descriptor() const override { return kNoDescriptor; }

 private:
  DescriptorCarrier connection_;
  std::vector<std::string>& log_;
};

// The handshake's steps with the waits they ask for; its code.
int Handshake(TlsSession& session, int descriptor) {
  for (;;) {
    TlsWait wait = TlsWait::kNone;
    int code = session.Handshake(wait);
    if (code != 0 || wait == TlsWait::kNone) return code;
    pollfd watched = {descriptor, static_cast<short>(wait == TlsWait::kReadable ? POLLIN : POLLOUT),
                      0};
    if (poll(&watched, 1, kWaitMilliseconds) != 1) return kTimedOut;
  }
}

class CarrierBioServerTest : public TlsNginxTest {
 protected:
  // The scripted server writes through OpenSSL's socket BIO, with write(),
  // and may still send its session tickets when the client has left.
  SigpipeDisposition sigpipe_{SIG_IGN};
};

// Inside a tunnel the carrier is the outer session: the inner close_notify
// must go out through it before it sends its own and goes.
TEST_F(CarrierBioServerTest, AHealthySessionsCloseNotifyGoesThroughItsCarrierBeforeItGoes) {
  struct Case {
    const char* name;
    CertificateKind kind;
    int handshake;
    std::vector<std::string> after_handshake;
  };
  const Case cases[] = {
      {"healthy", CertificateKind::kLoopback, 0, {"write", "carrier gone"}},
      {"refused certificate", CertificateKind::kOtherName, kTlsError, {"carrier gone"}},
  };
  for (const Case& c : cases) {
    TlsScriptServer server(server_.Certificates().CertificateFile(c.kind),
                           server_.Certificates().KeyFile(c.kind),
                           [](TlsScriptConnection& connection) { connection.ReadHead(); });
    ASSERT_NE(server.Port(), 0) << c.name;
    NetTcpSocket socket(NetTcpSocket::kCreateSocket);
    ASSERT_EQ(socket.Connect("127.0.0.1", server.Port()), 0) << c.name;
    ASSERT_EQ(fcntl(socket.Handle, F_SETFL, O_NONBLOCK), 0) << c.name;
    std::vector<std::string> log;
    {
      TlsSession session;
      ASSERT_EQ(session.Begin(std::unique_ptr<TlsCarrier>(new LoggingCarrier(socket.Handle, log)),
                              "localhost", TlsIpLiteral()),
                0)
          << c.name;
      EXPECT_EQ(Handshake(session, socket.Handle), c.handshake)
          << c.name << ": " << session.ErrorText().Text();
      log.push_back("handshake over");
    }
    const auto over = std::find(log.begin(), log.end(), "handshake over");
    ASSERT_NE(over, log.end()) << c.name;
    EXPECT_EQ(std::vector<std::string>(over + 1, log.end()), c.after_handshake) << c.name;
  }
}

}  // namespace
