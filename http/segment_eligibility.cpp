#include "http/segment_eligibility.h"

#include "http/tunnel.h"

const char* ReasonForOneConnection(const Route& route, const ResponseHead& answer,
                                   const FileOrigin& version) {
  if (NeedsTunnel(route)) return "the request goes through a tunnel";
  if (answer.Chunked || answer.HeadersCut || version.Length < 0) {
    return "the server announced no total length";
  }
  if (version.Validator().Length() == 0) return "the answer names no strong validator";
  return nullptr;
}
