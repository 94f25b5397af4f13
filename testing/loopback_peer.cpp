/*
 * Plays both ends of a loopback connection for tests. The listener is bound in the constructor's
 * thread, and a second thread accepts one connection and hands it to the script. The port is
 * settled before that thread starts, so both may read it without a lock. Gate lets test and script
 * wait for each other under its own mutex.
 */
#include "testing/loopback_peer.h"

#include <sys/socket.h>

#include <chrono>

// Listen with a zero time-out binds and listens, then returns at once
// without a connection; the next Listen only accepts.
int32_t ListenOnLoopback(NetTcpSocket& listener) {
  listener.SetLocalAddress("127.0.0.1");
  listener.Listen(0, 0);
  if (!listener.Listening) return 0;
  int32_t port = listener.LocalPort();
  return port > 0 ? port : 0;
}

LoopbackPeer::LoopbackPeer(Script script) : listener_(NetTcpSocket::kCreateSocket) {
  port_ = ListenOnLoopback(listener_);
  // Without a port no thread starts, and Join then finds nothing to wait for.
  if (port_ != 0) thread_ = std::thread(&LoopbackPeer::Run, this, script);
}

LoopbackPeer::~LoopbackPeer() { Join(); }

void LoopbackPeer::Join() {
  // A joined thread is no longer joinable, so the destructor may follow an explicit Join.
  if (thread_.joinable()) thread_.join();
}

void LoopbackPeer::Run(Script script) {
  std::unique_ptr<NetTcpSocket> connection = listener_.Listen(port_, kAcceptSeconds);
  if (connection == nullptr) return;
  connection->Timeout = kPeerSeconds;
  script(*connection);
}

void ResetConnection(NetTcpSocket& connection) {
  const linger abort_on_close = {1, 0};
  setsockopt(connection.Handle, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  connection.Close();  // without the shutdown that would send a FIN first
}

int SendBytes(NetTcpSocket& socket, const std::string& bytes) {
  return socket.Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::string ReceiveUntilClosed(NetTcpSocket& socket) {
  std::string bytes;
  char chunk[256];
  int32_t received = 0;
  // A close and an error both end the loop, so the caller gets the bytes so far and cannot tell
  // which it was.
  while (socket.Recv(chunk, sizeof chunk, received) == 0) {
    bytes.append(chunk, static_cast<size_t>(received));
  }
  return bytes;
}

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

bool Gate::WaitOpen() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked before waiting, so an Open that came earlier is not missed, and a
  // spurious wake-up does not count as opened.
  return opened_.wait_for(lock, std::chrono::seconds(LoopbackPeer::kPeerSeconds),
                          [this] { return open_; });
}

LoopbackClient::LoopbackClient(const LoopbackPeer& peer) {
  socket.Timeout = kClientSeconds;
  connect_result = socket.Connect("127.0.0.1", peer.Port());
}
