/*
 * Turns server block bodies into an nginx configuration and runs nginx on it through process_.
 * Start hands process_ a callback that makes a command for a given set of ports: ServerBlocks adds
 * the listen lines and fills in the ports, then NginxCommand completes the template and writes it
 * to the folder. TLS and IPv6 choices are kept by block index and read only in that callback, so
 * they must be made before Start.
 */
#include "testing/nginx_server.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "testing/run_program.h"

namespace {

// Everything nginx writes stays in {dir}; no mime.types, so every file is
// served as application/octet-stream.
constexpr char kConfiguration[] = R"(daemon off;
{user}worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events { worker_connections 256; }
http {
  access_log {dir}/access.log;
  server_tokens off;
  default_type application/octet-stream;
  client_body_temp_path {dir}/client_body_temp;
  proxy_temp_path {dir}/proxy_temp;
  fastcgi_temp_path {dir}/fastcgi_temp;
  uwsgi_temp_path {dir}/uwsgi_temp;
  scgi_temp_path {dir}/scgi_temp;
{servers}}
)";

// As root, nginx's workers switch user; name one that exists here, with its
// own group (Debian has no group "nobody", nginx's default).
std::string UserDirective() {
  // Only a master process running as root can switch its workers' user, so otherwise the directive
  // is left out.
  if (geteuid() != 0) return "";
  for (const char* name : {"www-data", "nobody"}) {
    const passwd* user = getpwnam(name);
    if (user == nullptr) continue;
    const group* user_group = getgrgid(user->pw_gid);
    if (user_group == nullptr) continue;
    // Ends its own line, because {user} stands directly before worker_processes in the template.
    return std::string("user ") + name + " " + user_group->gr_name + ";\n";
  }
  return "";
}

}  // namespace

ServerCommand NginxCommand(const std::string& binary, const std::string& dir,
                           const std::string& servers) {
  std::string config = kConfiguration;
  ReplaceAll(config, "{user}", UserDirective());
  ReplaceAll(config, "{servers}", servers);
  // Comes after {servers}, so that each "{dir}" inside the server blocks is replaced as well.
  ReplaceAll(config, "{dir}", dir);
  std::string config_path = dir + "/nginx.conf";
  WriteFile(config_path, config);
  // nginx writes its pid file only after it has bound every listening
  // socket, so ports that accept while the file exists are nginx's own.
  std::string error_log = dir + "/error.log";
  // The -e option covers the time before the configuration is read, when nginx would otherwise use
  // its built-in log path.
  return {{binary, "-e", error_log, "-p", dir + "/", "-c", config_path},
          {},
          dir + "/nginx.pid",
          {error_log}};
}

std::string NginxServer::FindBinary() { return FindProgram("nginx", {"/usr/sbin/nginx"}); }

NginxServer::NginxServer() : process_("nginx") {}

bool NginxServer::Start(const std::vector<std::string>& server_blocks) {
  return process_.Start(server_blocks.size(),
                        [this, &server_blocks](const std::vector<int>& ports, std::string* error) {
                          std::string binary = FindBinary();
                          if (binary.empty()) {
                            *error =
                                "nginx is not installed (looked for /usr/sbin/nginx and nginx on "
                                "PATH)";
                            return ServerCommand();
                          }
                          return NginxCommand(binary, Dir(), ServerBlocks(server_blocks, ports));
                        });
}

void NginxServer::UseTls(size_t block, const std::string& certificate_file,
                         const std::string& key_file) {
  // A second call for the same block replaces its files. The index is not checked here; one beyond
  // the blocks given to Start is never looked up.
  tls_[block] = {certificate_file, key_file};
}

std::string NginxServer::ServerBlocks(const std::vector<std::string>& server_blocks,
                                      const std::vector<int>& ports) const {
  std::string servers;
  for (size_t i = 0; i < server_blocks.size(); ++i) {
    auto tls = tls_.find(i);
    bool ipv6 = std::find(ipv6_blocks_.begin(), ipv6_blocks_.end(), i) != ipv6_blocks_.end();
    // Left without its semicolon, since a TLS block still has to add " ssl" to the same directive.
    std::string listen =
        std::string("    listen ") + (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(ports[i]);
    if (tls == tls_.end()) {
      listen += ";\n";
    } else {
      listen += " ssl;\n    ssl_certificate " + tls->second.Certificate +
                ";\n    ssl_certificate_key " + tls->second.Key + ";\n";
    }
    servers += "  server {\n" + listen + server_blocks[i] + "\n  }\n";
  }
  // Runs once all blocks are joined, so a block can name the port of a later one. The closing
  // brace is part of the token, which keeps "{port1}" from matching inside "{port10}".
  for (size_t i = 0; i < ports.size(); ++i)
    ReplaceAll(servers, "{port" + std::to_string(i) + "}", std::to_string(ports[i]));
  return servers;
}
