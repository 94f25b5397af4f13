#include "testing/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "testing/loopback_port.h"
#include "testing/run_program.h"

namespace {

constexpr int kStartAttempts = 5;
constexpr auto kStartTimeLimit = std::chrono::seconds(10);
constexpr auto kStopTimeLimit = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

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

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Ports that were free a moment ago: all bound at once so they differ, then
// released for nginx to take.
std::vector<int> FreePorts(size_t count) {
  std::vector<std::unique_ptr<LoopbackPort>> held;
  std::vector<int> ports;
  for (size_t i = 0; i < count; ++i) {
    held.push_back(std::make_unique<LoopbackPort>(LoopbackPort::kRefusing));
    ports.push_back(held.back()->Port());
  }
  return ports;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = LoopbackAddress(port);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// As root, nginx's workers switch user; name one that exists here, with its
// own group (Debian has no group "nobody", nginx's default).
std::string UserDirective() {
  if (geteuid() != 0) return "";
  for (const char* name : {"www-data", "nobody"}) {
    const passwd* user = getpwnam(name);
    if (user == nullptr) continue;
    const group* user_group = getgrgid(user->pw_gid);
    if (user_group == nullptr) continue;
    return std::string("user ") + name + " " + user_group->gr_name + ";\n";
  }
  return "";
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "nginx exited with status " + std::to_string(WEXITSTATUS(status));
  return "nginx ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

std::string NginxServer::FindBinary() { return FindProgram("nginx", {"/usr/sbin/nginx"}); }

NginxServer::NginxServer() { chmod(Dir().c_str(), 0755); }

NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::MakeFolder(const std::string& name) const {
  std::string path = dir_.File(name);
  mkdir(path.c_str(), 0755);
  chmod(path.c_str(), 0755);
  return path;
}

bool NginxServer::Start(const std::vector<std::string>& server_blocks) {
  Stop();
  std::string binary = FindBinary();
  if (binary.empty()) {
    error_ = "nginx is not installed (looked for /usr/sbin/nginx and nginx on PATH)";
    return false;
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (TryStart(binary, server_blocks)) return true;
    Stop();
  }
  return false;
}

bool NginxServer::TryStart(const std::string& binary,
                           const std::vector<std::string>& server_blocks) {
  ports_ = FreePorts(server_blocks.size());
  std::string config_path = dir_.File("nginx.conf");
  WriteFile(config_path, Configuration(server_blocks));
  unlink(dir_.File("nginx.pid").c_str());

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::string prefix = Dir() + "/";
  std::string error_log = dir_.File("error.log");
  std::string startup_log = dir_.File("startup.log");
  std::vector<std::string> words = {binary, "-e", error_log, "-p", prefix, "-c", config_path};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    int log_fd = open(startup_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(log_fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return WaitUntilServing();
}

void NginxServer::UseTls(size_t block, const std::string& certificate_file,
                         const std::string& key_file) {
  tls_[block] = {certificate_file, key_file};
}

std::string NginxServer::Configuration(const std::vector<std::string>& server_blocks) const {
  std::string servers;
  for (size_t i = 0; i < server_blocks.size(); ++i) {
    auto tls = tls_.find(i);
    std::string listen = "    listen 127.0.0.1:" + std::to_string(ports_[i]);
    if (tls == tls_.end()) {
      listen += ";\n";
    } else {
      listen += " ssl;\n    ssl_certificate " + tls->second.Certificate +
                ";\n    ssl_certificate_key " + tls->second.Key + ";\n";
    }
    servers += "  server {\n" + listen + server_blocks[i] + "\n  }\n";
  }
  std::string config = kConfiguration;
  ReplaceAll(config, "{user}", UserDirective());
  ReplaceAll(config, "{servers}", servers);
  for (size_t i = 0; i < ports_.size(); ++i)
    ReplaceAll(config, "{port" + std::to_string(i) + "}", std::to_string(ports_[i]));
  ReplaceAll(config, "{dir}", Dir());
  return config;
}

// nginx writes its pid file only after it has bound every listening socket,
// so a port that accepts while the pid file exists and nginx still runs is
// nginx's own.
bool NginxServer::WaitUntilServing() {
  auto deadline = std::chrono::steady_clock::now() + kStartTimeLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Exited()) return false;
    bool serving = FileExists(dir_.File("nginx.pid"));
    for (size_t i = 0; serving && i < ports_.size(); ++i) serving = Accepts(ports_[i]);
    if (serving && !Exited()) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  error_ = "nginx did not accept connections in time\n" + ErrorLog();
  return false;
}

bool NginxServer::Exited() {
  if (pid_ < 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  error_ = ExitText(status) + "\n" + ErrorLog();
  return true;
}

void NginxServer::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopTimeLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string NginxServer::ErrorLog() const {
  return ReadFile(dir_.File("startup.log")) + ReadFile(dir_.File("error.log"));
}
