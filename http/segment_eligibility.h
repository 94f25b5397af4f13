// Whether an answer's body can be fetched in segments, byte ranges on
// several connections at once (--connections), as far as HTTP goes: each
// range must be proven to be of the version the answer names, and the
// ranges must add up to a known total. Whether the output file can take
// segments is file/'s word (OutputReasonForOneConnection).
#ifndef TUGLINE_HTTP_SEGMENT_ELIGIBILITY_H
#define TUGLINE_HTTP_SEGMENT_ELIGIBILITY_H

#include "file/file_origin.h"
#include "http/request.h"
#include "http/response_head.h"

// Why the answer to a request on route cannot be fetched in segments
// (version: what the file's record says once its body is due), as the end
// of the line "One connection: ..."; nullptr when it can. A request
// through a tunnel keeps to the one connection that the tunnel took; an
// answer without a total length (chunked, a head the stream cut, no length)
// cannot be cut into ranges, and one without a strong validator cannot have
// them proven.
const char* ReasonForOneConnection(const Route& route, const ResponseHead& answer,
                                   const FileOrigin& version);

#endif  // TUGLINE_HTTP_SEGMENT_ELIGIBILITY_H
