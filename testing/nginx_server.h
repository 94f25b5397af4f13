// NginxServer: a private nginx for integration tests, on loopback ports the
// system hands out.
//
// Start() writes nginx.conf into a fresh folder of its own (pid file, logs and
// every temporary path inside it), runs nginx in the foreground ("daemon off;")
// as a child process and returns once every server block accepts connections
// on 127.0.0.1. Each entry of server_blocks is the body of one server block,
// without a listen line; in it "{port0}", "{port1}", ... stand for the ports of
// the blocks (so a proxy block can name its target) and "{dir}" for the folder.
// Start() returns false with the reason in Error() (nginx's error log
// included); a port taken by someone else in the meantime is retried with
// other ports. Stop() and the destructor end nginx and reap it; should the
// test process die first, nginx is told to stop by the kernel.
//
// UseTls() makes a block serve TLS (listen ... ssl) with a certificate and
// key in PEM files, which nginx reads at its start.
//
// Run as root, nginx's workers switch to an unprivileged user, so the folder
// and the folders from MakeFolder() are world-readable (755): serve files
// from there. The object cannot be copied.
#ifndef TUGLINE_TESTING_NGINX_SERVER_H
#define TUGLINE_TESTING_NGINX_SERVER_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

class NginxServer {
 public:
  // The nginx executable (/usr/sbin/nginx, else nginx on PATH); "" when
  // there is none.
  static std::string FindBinary();

  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  const std::string& Dir() const { return dir_.Path(); }
  // Creates Dir()/name, readable by nginx's workers, and returns its path.
  std::string MakeFolder(const std::string& name) const;

  bool Start(const std::vector<std::string>& server_blocks);
  // From the next Start() on, block serves TLS with these files.
  void UseTls(size_t block, const std::string& certificate_file, const std::string& key_file);
  void Stop();
  int Port(size_t block) const { return ports_.at(block); }
  const std::string& Error() const { return error_; }

 private:
  // One attempt with freshly chosen ports; false when nginx did not come up.
  bool TryStart(const std::string& binary, const std::vector<std::string>& server_blocks);
  std::string Configuration(const std::vector<std::string>& server_blocks) const;
  bool WaitUntilServing();
  bool Exited();
  std::string ErrorLog() const;

  TempDir dir_;
  struct TlsFiles {
    std::string Certificate;
    std::string Key;
  };
  std::map<size_t, TlsFiles> tls_;
  std::vector<int> ports_;
  pid_t pid_ = -1;
  std::string error_;
};

#endif  // TUGLINE_TESTING_NGINX_SERVER_H
