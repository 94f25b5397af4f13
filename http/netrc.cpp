#include "http/netrc.h"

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

// Every token of the text but those of comments and macros.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  bool in_macro = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (in_macro) {
      in_macro = !(line.empty() || line == "\r");
      continue;
    }
    if (!line.empty() && line[0] == '#') continue;
    for (const std::string& token : LineTokens(line)) {
      // The macro's name and its lines up to an empty one are not the file's
      // entries.
      if (token == "macdef") {
        in_macro = true;
        break;
      }
      tokens.push_back(token);
    }
  }
  return tokens;
}

struct Entry {
  enum Kind { kNone, kMachine, kDefault } Is = kNone;
  std::string Machine;
  NetrcLogin Login;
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
  const std::vector<std::string> tokens = Tokens(text);
  std::vector<Entry> entries;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    const bool has_value = i + 1 < tokens.size();
    if (token == "machine" && has_value) {
      entries.push_back({Entry::kMachine, tokens[++i], {}});
    } else if (token == "default") {
      entries.push_back({Entry::kDefault, "", {}});
    } else if (token == "login" && has_value && !entries.empty()) {
      entries.back().Login.Login = tokens[++i].c_str();
    } else if (token == "password" && has_value && !entries.empty()) {
      entries.back().Login.Password = tokens[++i].c_str();
    }
  }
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
