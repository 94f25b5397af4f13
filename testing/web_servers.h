// Configurations of real web servers and of Squid for the tests, each one a
// command that ServerProcess (testing/server_process.h) runs.
//
// A site function writes its server's configuration into dir and returns the
// command that runs the server, found at binary, in the foreground: it serves
// the files under Root at "/" over http on ports[0] and, when the site has a
// Certificate (PEM files), over https on ports[1]. Everything the server
// writes stays in dir. A missing file is 404.
//
// SquidCommand runs Squid as a forward proxy on ports[0] for requests from
// loopback, caching nothing, that tunnels CONNECT to the ports given and to
// no other. Run as root, Squid switches to its own user (proxy), so dir
// must be writable by that user.
#ifndef TUGLINE_TESTING_WEB_SERVERS_H
#define TUGLINE_TESTING_WEB_SERVERS_H

#include <ostream>
#include <string>
#include <vector>

#include "testing/server_process.h"

struct Site {
  std::string Root;
  std::string Certificate;  // "" serves http only
  std::string Key;
};

using SiteCommand = ServerCommand (*)(const std::string& binary, const std::string& dir,
                                      const Site& site, const std::vector<int>& ports);

ServerCommand NginxSite(const std::string& binary, const std::string& dir, const Site& site,
                        const std::vector<int>& ports);
// Apache httpd with only the modules it needs from /usr/lib/apache2/modules.
ServerCommand ApacheSite(const std::string& binary, const std::string& dir, const Site& site,
                         const std::vector<int>& ports);
ServerCommand LighttpdSite(const std::string& binary, const std::string& dir, const Site& site,
                           const std::vector<int>& ports);
// Caddy without its admin endpoint and automatic https; its home and data
// folders are in dir.
ServerCommand CaddySite(const std::string& binary, const std::string& dir, const Site& site,
                        const std::vector<int>& ports);
// testing/file_server.js on Node's http and https modules.
ServerCommand NodeSite(const std::string& binary, const std::string& dir, const Site& site,
                       const std::vector<int>& ports);
// Python's http.server, which has no https and ignores Range.
ServerCommand PythonSite(const std::string& binary, const std::string& dir, const Site& site,
                         const std::vector<int>& ports);
// PHP's built-in server (php -S), which has no https, ignores Range and
// names no validator.
ServerCommand PhpSite(const std::string& binary, const std::string& dir, const Site& site,
                      const std::vector<int>& ports);
// testing/file_daemon.pl on Perl's HTTP::Daemon, which has no https,
// ignores Range and names Last-Modified.
ServerCommand PerlSite(const std::string& binary, const std::string& dir, const Site& site,
                       const std::vector<int>& ports);

// The web servers the tests run, each the same way: a table row per server.
struct StockServer {
  const char* Name;     // the test's name
  const char* Program;  // looked for in /usr/sbin and /usr/bin, then on PATH
  SiteCommand Command;
};

extern const StockServer kStockServers[6];

// A row by its name, as GoogleTest shows a parameter.
void PrintTo(const StockServer& row, std::ostream* out);

// Where program is installed (FindProgram, run_program.h); "" when it is not.
std::string FindServerProgram(const std::string& program);

ServerCommand SquidCommand(const std::string& binary, const std::string& dir,
                           const std::vector<int>& ports, const std::vector<int>& connect_ports);

// The paths of testing/file_server.js and testing/file_daemon.pl in the
// source tree.
std::string NodeFileServerScript();
std::string PerlFileServerScript();

#endif  // TUGLINE_TESTING_WEB_SERVERS_H
