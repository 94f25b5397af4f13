#include "http/netrc.h"

#include <utility>
#include <vector>

#include "url/url.h"

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Unescaped(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return c;
  }
}

// A token of a line and where it ends.
struct Token {
  std::string Text;
  size_t End;
};

// The token in double quotes whose opening quote is line[at]: it ends past
// the closing quote, or at the line's end when there is none.
Token QuotedToken(const std::string& line, size_t at) {
  std::string text;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) {
      text += Unescaped(line[++at]);
    } else {
      text += line[at];
    }
  }
  return {text, at < line.size() ? at + 1 : at};
}

std::vector<std::string> LineTokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  for (;;) {
    while (at < line.size() && IsSeparator(line[at])) ++at;
    if (at == line.size()) return tokens;
    if (line[at] == '"') {
      const Token quoted = QuotedToken(line, at);
      tokens.push_back(quoted.Text);
      at = quoted.End;
      continue;
    }
    const size_t start = at;
    while (at < line.size() && !IsSeparator(line[at])) ++at;
    tokens.push_back(line.substr(start, at - start));
  }
}

struct Entry {
  enum Kind { kMachine, kDefault } Is = kMachine;
  std::string Machine;
  NetrcLogin Login;
};

// The entries of the text, line by line: a keyword's value may stand on a
// later line, and "macdef" (as a keyword, not as a value) skips the rest of
// its line and the lines after it up to an empty one.
class EntryReader {
 public:
  std::vector<Entry> Read(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      TakeLine(text.substr(at, end - at));
      at = end + 1;
    }
    return std::move(entries_);
  }

 private:
  enum class Expect { kKeyword, kMachine, kLogin, kPassword };

  void TakeLine(const std::string& line) {
    if (in_macro_) {
      in_macro_ = !(line.empty() || line == "\r");
      return;
    }
    if (!line.empty() && line[0] == '#') return;
    for (const std::string& token : LineTokens(line)) {
      if (expect_ == Expect::kKeyword && token == "macdef") {
        in_macro_ = true;
        return;
      }
      TakeToken(token);
    }
  }

  void TakeToken(const std::string& token) {
    const Expect expected = expect_;
    expect_ = Expect::kKeyword;
    switch (expected) {
      case Expect::kMachine:
        entries_.push_back({Entry::kMachine, token, {}});
        return;
      case Expect::kLogin:
        // A login or password before any entry belongs to none.
        if (!entries_.empty()) entries_.back().Login.Login = token.c_str();
        return;
      case Expect::kPassword:
        if (!entries_.empty()) entries_.back().Login.Password = token.c_str();
        return;
      case Expect::kKeyword:
        break;
    }
    if (token == "machine") expect_ = Expect::kMachine;
    if (token == "login") expect_ = Expect::kLogin;
    if (token == "password") expect_ = Expect::kPassword;
    if (token == "default") entries_.push_back({Entry::kDefault, "", {}});
  }

  std::vector<Entry> entries_;
  Expect expect_ = Expect::kKeyword;
  bool in_macro_ = false;
};

// An entry without a login gives nothing to send.
NetrcLogin LoginOf(const Entry& entry) {
  if (entry.Login.Login.Length() == 0) return NetrcLogin();
  NetrcLogin login = entry.Login;
  login.Found = true;
  return login;
}

}  // namespace

NetrcLogin FindNetrcLogin(const std::string& text, const Estring& host) {
  const Estring wanted = AddressText(host);
  const std::vector<Entry> entries = EntryReader().Read(text);
  for (const Entry& entry : entries) {
    if (entry.Is == Entry::kMachine && wanted == entry.Machine.c_str()) return LoginOf(entry);
  }
  for (const Entry& entry : entries) {
    if (entry.Is == Entry::kDefault) return LoginOf(entry);
  }
  return NetrcLogin();
}

Estring NetrcUserInfo(const NetrcLogin& login) {
  return login.Found ? login.Login + ":" + login.Password : Estring("");
}
