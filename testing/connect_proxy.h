// ConnectProxy: a loopback proxy for tunnels ("CONNECT host:port"), for
// tests of TLS through a proxy.
//
// It listens on 127.0.0.1 (Port()) and serves one connection at a time on a
// thread of its own. From each connection it reads the request head up to
// its empty line and records it (Requests()), then answers:
//   407 Proxy Authentication Required, with a Proxy-Authenticate line, when
//       RequiredAuthorization is set and the request has no Proxy-Authorization
//       line of exactly that value;
//   RefuseWith (403, 502...) when that is set;
//   403 Forbidden to anything but "CONNECT host:port HTTP/1.x" with a host on
//       127.0.0.0/8 (localhost and "localhost." included) or [::1]: the tests reach
//       nothing else;
//   502 Bad Gateway when the target cannot be reached;
// and otherwise "HTTP/1.1 200 Connection established", after which it relays
// bytes both ways (what the client sent after its empty line first) until
// both sides have closed. With CutAfterBytes >= 0 it passes on only that
// many bytes from the target and then closes both connections at once: a
// stream cut in the middle. A refused client's connection is closed after
// the answer.
//
// Stop() (and the destructor) ends a relay in progress at once and joins the
// thread. The object cannot be copied.
#ifndef TUGLINE_TESTING_CONNECT_PROXY_H
#define TUGLINE_TESTING_CONNECT_PROXY_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ConnectProxyOptions {
  // The whole value, such as "Basic dXNlcjpwdw=="; "" requires none.
  std::string RequiredAuthorization;
  int RefuseWith = 0;
  long long CutAfterBytes = -1;
};

class ConnectProxy {
 public:
  explicit ConnectProxy(ConnectProxyOptions options = {});
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int Port() const { return port_; }
  void Stop();
  // The request heads received so far, each up to and with its empty line.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void ServeConnection(int client);
  // The head, with what came after it in `rest`; false when the client
  // left or the proxy is stopping.
  bool ReadHead(int client, std::string& head, std::string& rest);
  // The status to answer the head with, 200 with the target connected.
  int Decide(const std::string& head, int& target);
  void Relay(int client, int target, const std::string& early_bytes);
  // Waits until one of fds is readable (its index) or the proxy stops (-1).
  int WaitReadable(const std::vector<int>& fds);

  ConnectProxyOptions options_;
  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

#endif  // TUGLINE_TESTING_CONNECT_PROXY_H
