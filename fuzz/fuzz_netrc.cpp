// FindNetrcLogin on a host and a netrc text taken from the input: the host
// is the bytes before the first line feed, the text the bytes after it.
//
// Besides surviving every input, the lookup must:
//   - find an entry only with a login, and give nothing else when it finds
//     none;
//   - give one result for a host in upper and in lower case;
//   - make of what it found "login:password" (NetrcUserInfo), and of nothing
//     an empty text;
//   - find the login of a machine line for the host put before the text
//     (and a machine line for another host, which takes the words of the
//     text that come before an entry of their own), whatever the text says
//     after it: the first machine wins.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "http/netrc.h"

namespace {

std::string CaseFolded(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A host that stands as one plain token of a netrc line.
bool IsPlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-';
    if (!plain) return false;
  }
  return true;
}

bool Same(const NetrcLogin& one, const NetrcLogin& other) {
  return one.Found == other.Found && ExactlyEqual(one.Login, other.Login) &&
         ExactlyEqual(one.Password, other.Password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string host = std::string(input.substr(0, line_end).c_str());
  const std::string text = line_end == std::string::npos ? "" : input.substr(line_end + 1);

  const NetrcLogin login = FindNetrcLogin(text, host.c_str());
  FuzzCheck(login.Found == (login.Login.Length() > 0), "an entry is found only with a login");
  FuzzCheck(login.Found || login.Password.Length() == 0, "nothing found gives no password");
  const Estring user_info = NetrcUserInfo(login);
  FuzzCheck(login.Found ? ExactlyEqual(user_info, login.Login + ":" + login.Password)
                        : user_info.Length() == 0,
            "what was found is login:password, nothing an empty text");
  FuzzCheck(Same(login, FindNetrcLogin(text, CaseFolded(host, true).c_str())) &&
                Same(login, FindNetrcLogin(text, CaseFolded(host, false).c_str())),
            "the host is looked up in any letter case");
  if (IsPlainHost(host)) {
    // Words of the text that belong to no entry of their own go to the
    // second machine, which names another host.
    const NetrcLogin first = FindNetrcLogin(
        "machine " + host + " login first-login password p\nmachine " + host + "-other\n" + text,
        host.c_str());
    FuzzCheck(first.Found && ExactlyEqual(first.Login, "first-login"), "the first machine wins");
  }
  return 0;
}
