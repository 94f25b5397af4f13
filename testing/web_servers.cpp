/*
 * Builds the command that runs one real server or proxy for a test. Where a server reads a
 * configuration, its function starts from a template, appends the TLS part when the site has a
 * certificate and fills in the placeholders; the result is written into dir or, for nginx, handed
 * to NginxCommand. Node, Python, PHP and Perl take root and port as arguments instead.
 * kStockServers puts six of the site functions into a table.
 */
#include "testing/web_servers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "testing/nginx_server.h"
#include "testing/run_program.h"

namespace {

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

bool HasTls(const Site& site) { return !site.Certificate.empty(); }

// Fills {dir}, {root}, {plain}, {tls}, {certificate} and {key} in.
std::string Filled(std::string text, const std::string& dir, const Site& site,
                   const std::vector<int>& ports) {
  // Later calls also search what earlier ones put in, so dir and the paths of the site must not
  // hold a placeholder themselves.
  ReplaceAll(text, "{dir}", dir);
  ReplaceAll(text, "{root}", site.Root);
  // at() throws when the list has no such port; the second port is asked for only with a
  // certificate, so an http site can pass just one.
  ReplaceAll(text, "{plain}", Loopback(ports.at(0)));
  if (HasTls(site)) {
    ReplaceAll(text, "{tls}", Loopback(ports.at(1)));
    ReplaceAll(text, "{certificate}", site.Certificate);
    ReplaceAll(text, "{key}", site.Key);
  }
  return text;
}

// The account a server run as root switches to, with its group; "" when not
// root or when there is none.
std::string UnprivilegedUserAndGroup() {
  if (geteuid() != 0) return "";
  const passwd* user = getpwnam("www-data");
  if (user == nullptr) return "";
  const group* user_group = getgrgid(user->pw_gid);
  if (user_group == nullptr) return "";
  // Both records are in storage of the C library that later lookups may overwrite, so the names
  // are copied into the result, as in "www-data www-data".
  return std::string(user->pw_name) + " " + user_group->gr_name;
}

constexpr char kNginxServers[] = R"(  server {
    listen {plain};
    root {root};
  }
)";

constexpr char kNginxTlsServer[] = R"(  server {
    listen {tls} ssl;
    ssl_certificate {certificate};
    ssl_certificate_key {key};
    root {root};
  }
)";

// {user} stands right before Listen because its text brings its own line end or is empty.
// ApacheSite fills in {user} and {modules}, Filled the rest. The Mutex line puts the lock files
// into dir as well.
constexpr char kApacheConfiguration[] = R"(ServerRoot {dir}
ServerName 127.0.0.1
PidFile {dir}/apache.pid
ErrorLog {dir}/error.log
Mutex file:{dir}
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authz_core_module {modules}/mod_authz_core.so
{user}Listen {plain}
DocumentRoot {root}
<Directory {root}>
  Require all granted
</Directory>
)";

// Goes after kApacheConfiguration; the module must be loaded before its SSL directives are read,
// and the virtual host takes DocumentRoot from the main configuration.
constexpr char kApacheTls[] = R"(LoadModule ssl_module {modules}/mod_ssl.so
Listen {tls}
<VirtualHost {tls}>
  SSLEngine on
  SSLCertificateFile {certificate}
  SSLCertificateKeyFile {key}
</VirtualHost>
)";

// Without a type for a file lighttpd leaves out ETag and Last-Modified, so
// every file gets one.
constexpr char kLighttpdConfiguration[] = R"(server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = {plain_port}
server.errorlog = "{dir}/error.log"
mimetype.assign = ( "" => "application/octet-stream" )
)";

// The socket condition opens a second listener with TLS on it alone; document root and file types
// come from the settings before it.
constexpr char kLighttpdTls[] = R"(server.modules += ( "mod_openssl" )
$SERVER["socket"] == "{tls}" {
  ssl.engine = "enable"
  ssl.pemfile = "{certificate}"
  ssl.privkey = "{key}"
}
)";

// HTTP/3 would take a UDP port as well; the tests speak HTTP/1.1 only.
constexpr char kCaddyConfiguration[] = R"({
  admin off
  auto_https off
  storage file_system {dir}/caddy-storage
  servers {
    protocols h1 h2
  }
}
http://{plain} {
  root * {root}
  file_server
}
)";

constexpr char kCaddyTls[] = R"(https://{tls} {
  tls {certificate} {key}
  root * {root}
  file_server
}
)";

// Its default rules are replaced whole, so CONNECT
// reaches only the ports named.
constexpr char kSquidConfiguration[] = R"(http_port {plain}
pid_filename {dir}/squid.pid
cache_log {dir}/cache.log
access_log {dir}/access.log
cache_store_log none
coredump_dir {dir}
cache deny all
cache_mem 1 MB
pinger_enable off
shutdown_lifetime 0 seconds
visible_hostname tugline-test
acl CONNECT method CONNECT
acl tunnelled_ports port {connect_ports}
http_access deny CONNECT !tunnelled_ports
http_access allow localhost
http_access deny all
)";

}  // namespace

ServerCommand NginxSite(const std::string& binary, const std::string& dir, const Site& site,
                        const std::vector<int>& ports) {
  std::string servers = kNginxServers;
  if (HasTls(site)) servers += kNginxTlsServer;
  return NginxCommand(binary, dir, Filled(servers, dir, site, ports));
}

ServerCommand ApacheSite(const std::string& binary, const std::string& dir, const Site& site,
                         const std::vector<int>& ports) {
  std::string config = kApacheConfiguration;
  if (HasTls(site)) config += kApacheTls;
  std::string user = UnprivilegedUserAndGroup();
  if (!user.empty()) {
    // "www-data www-data" becomes the lines "User www-data" and "Group www-data"; without an
    // account {user} is replaced by nothing.
    size_t space = user.find(' ');
    user = "User " + user.substr(0, space) + "\nGroup " + user.substr(space + 1) + "\n";
  }
  ReplaceAll(config, "{user}", user);
  ReplaceAll(config, "{modules}", "/usr/lib/apache2/modules");
  std::string config_path = dir + "/apache.conf";
  WriteFile(config_path, Filled(config, dir, site, ports));
  // Apache writes its pid file once it has bound its ports.
  return {
      {binary, "-f", config_path, "-DFOREGROUND"}, {}, dir + "/apache.pid", {dir + "/error.log"}};
}

ServerCommand LighttpdSite(const std::string& binary, const std::string& dir, const Site& site,
                           const std::vector<int>& ports) {
  std::string config = kLighttpdConfiguration;
  if (HasTls(site)) config += kLighttpdTls;
  // lighttpd takes address and port apart, so the port goes in alone, as "8080". Filled would not
  // touch {plain_port}, since it looks for {plain} with its closing brace.
  ReplaceAll(config, "{plain_port}", std::to_string(ports.at(0)));
  std::string config_path = dir + "/lighttpd.conf";
  WriteFile(config_path, Filled(config, dir, site, ports));
  return {{binary, "-D", "-f", config_path}, {}, "", {dir + "/error.log"}};
}

ServerCommand CaddySite(const std::string& binary, const std::string& dir, const Site& site,
                        const std::vector<int>& ports) {
  std::string config = kCaddyConfiguration;
  if (HasTls(site)) config += kCaddyTls;
  std::string config_path = dir + "/Caddyfile";
  WriteFile(config_path, Filled(config, dir, site, ports));
  std::string home = dir + "/caddy-home";
  return {{binary, "run", "--config", config_path, "--adapter", "caddyfile"},
          {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home},
          "",
          {}};
}

ServerCommand NodeSite(const std::string& binary, const std::string& dir, const Site& site,
                       const std::vector<int>& ports) {
  (void)dir;
  ServerCommand command;
  command.Arguments = {binary, NodeFileServerScript(), site.Root, std::to_string(ports.at(0))};
  if (HasTls(site)) {
    // The script gets root and port, then for https three arguments more: port, certificate and
    // key.
    std::vector<std::string> tls = {std::to_string(ports.at(1)), site.Certificate, site.Key};
    command.Arguments.insert(command.Arguments.end(), tls.begin(), tls.end());
  }
  return command;
}

ServerCommand PythonSite(const std::string& binary, const std::string& dir, const Site& site,
                         const std::vector<int>& ports) {
  (void)dir;
  // Certificate and Key are not read here, nor in PhpSite and PerlSite, so a site that has them is
  // still served over http only, on the first port.
  return {{binary, "-m", "http.server", "--bind", "127.0.0.1", "--directory", site.Root,
           std::to_string(ports.at(0))},
          {},
          "",
          {}};
}

ServerCommand PhpSite(const std::string& binary, const std::string& dir, const Site& site,
                      const std::vector<int>& ports) {
  (void)dir;
  return {{binary, "-S", Loopback(ports.at(0)), "-t", site.Root}, {}, "", {}};
}

ServerCommand PerlSite(const std::string& binary, const std::string& dir, const Site& site,
                       const std::vector<int>& ports) {
  (void)dir;
  return {{binary, PerlFileServerScript(), site.Root, std::to_string(ports.at(0))}, {}, "", {}};
}

ServerCommand SquidCommand(const std::string& binary, const std::string& dir,
                           const std::vector<int>& ports, const std::vector<int>& connect_ports) {
  std::string config = kSquidConfiguration;
  std::string port_list;
  // For the ports 443 and 8443 the list is "443 8443", with a space only between two ports.
  for (int port : connect_ports) port_list += (port_list.empty() ? "" : " ") + std::to_string(port);
  // The first http_access rule that matches decides in Squid, so a CONNECT to another port is
  // denied before localhost is allowed.
  ReplaceAll(config, "{connect_ports}", port_list);
  std::string config_path = dir + "/squid.conf";
  WriteFile(config_path, Filled(config, dir, Site(), ports));
  return {{binary, "-N", "-f", config_path}, {}, dir + "/squid.pid", {dir + "/cache.log"}};
}

// The size stands in the header's declaration too, so a new row means raising both. That extern
// declaration also gives this const array external linkage.
const StockServer kStockServers[6] = {
    {"nginx", "nginx", NginxSite},
    {"Apache", "apache2", ApacheSite},
    {"lighttpd", "lighttpd", LighttpdSite},
    {"Caddy", "caddy", CaddySite},
    {"Node", "node", NodeSite},
    {"Python", "python3", PythonSite},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StockServer.
void PrintTo(const StockServer& row, std::ostream* out) { *out << row.Name; }

// /usr/sbin is named outright because the PATH of an ordinary user often lacks it.
std::string FindServerProgram(const std::string& program) {
  return FindProgram(program, {"/usr/sbin/" + program, "/usr/bin/" + program});
}

std::string NodeFileServerScript() {
  return std::string(TUGLINE_SOURCE_DIR) + "/testing/file_server.js";
}

std::string PerlFileServerScript() {
  return std::string(TUGLINE_SOURCE_DIR) + "/testing/file_daemon.pl";
}
