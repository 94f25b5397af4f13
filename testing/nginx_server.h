// NginxServer: a private nginx for integration tests, on loopback ports the
// system hands out.
//
// Start() writes nginx.conf into a fresh folder of its own (pid file, logs and
// every temporary path inside it), runs nginx in the foreground ("daemon off;")
// as a child process and returns once every server block accepts connections
// on 127.0.0.1 (or [::1]). Each entry of server_blocks is the body of one server block,
// without a listen line; in it "{port0}", "{port1}", ... stand for the ports of
// the blocks (so a proxy block can name its target) and "{dir}" for the folder.
// Start() returns false with the reason in Error() (nginx's error log
// included); a port taken by someone else in the meantime is retried with
// other ports. Stop() and the destructor end nginx and reap it; should the
// test process die first, nginx is told to stop by the kernel.
//
// ListenOnIpv6Loopback() makes a block listen on [::1] instead of
// 127.0.0.1. UseTls() makes a block serve TLS (listen ... ssl) with a certificate and
// key in PEM files, which nginx reads at its start.
//
// Run as root, nginx's workers switch to an unprivileged user, so the folder
// and the folders from MakeFolder() are world-readable (755): serve files
// from there. The object cannot be copied.
#ifndef TUGLINE_TESTING_NGINX_SERVER_H
#define TUGLINE_TESTING_NGINX_SERVER_H

#include <map>
#include <string>
#include <vector>

#include "testing/server_process.h"

class NginxServer {
 public:
  // The nginx executable (/usr/sbin/nginx, else nginx on PATH); "" when
  // there is none.
  static std::string FindBinary();

  NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  const std::string& Dir() const { return process_.Dir(); }
  // Creates Dir()/name, readable by nginx's workers, and returns its path.
  std::string MakeFolder(const std::string& name) const { return process_.MakeFolder(name); }

  bool Start(const std::vector<std::string>& server_blocks);
  // From the next Start() on, block serves TLS with these files.
  void UseTls(size_t block, const std::string& certificate_file, const std::string& key_file);
  // From the next Start() on, block listens on [::1] only.
  void ListenOnIpv6Loopback(size_t block) { ipv6_blocks_.push_back(block); }
  void Stop() { process_.Stop(); }
  int Port(size_t block) const { return process_.Port(block); }
  const std::string& Error() const { return process_.Error(); }

 private:
  std::string ServerBlocks(const std::vector<std::string>& server_blocks,
                           const std::vector<int>& ports) const;

  ServerProcess process_;
  struct TlsFiles {
    std::string Certificate;
    std::string Key;
  };
  std::map<size_t, TlsFiles> tls_;
  std::vector<size_t> ipv6_blocks_;
};

// Writes dir/nginx.conf, with everything nginx writes inside dir and the
// server blocks given whole (listen lines included), and returns the command
// that runs nginx (the executable at binary) on it in the foreground.
ServerCommand NginxCommand(const std::string& binary, const std::string& dir,
                           const std::string& servers);

#endif  // TUGLINE_TESTING_NGINX_SERVER_H
