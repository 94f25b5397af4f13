// How an answer relates to the origin recorded on the output file: whether
// the answer to a resumed request continues the bytes already there, whether
// it shows that the resource has changed since, and what to record on the
// file when an answer's body is about to go into it.
//
// A version of the resource is known by its strong entity tag, else by its
// Last-Modified date, each compared byte for byte; a value that the answer
// or the record lacks is evidence neither way.
#ifndef TUGLINE_DRIVER_ORIGIN_CHECK_H
#define TUGLINE_DRIVER_ORIGIN_CHECK_H

#include "driver/file_origin.h"
#include "driver/response.h"
#include "text/estring.h"

// For a 206 to a resumed request: a single part (not multipart/byteranges),
// whose Content-Range total and validator agree with the recorded ones.
bool FitsRecordedOrigin(const ResponseValues& values, const FileOrigin& recorded);

// For the answer to a resumed request that carried If-Range (the recorded
// validator): a 200 that does not name that validator, that is, the server
// has another version. A 200 that names it came from a server that ignores
// ranges, which says nothing about a change.
bool ShowsChangedOrigin(const ResponseValues& values, const FileOrigin& recorded);

// What the file's record becomes once the answer's body goes into it: url,
// the answer's validator (a strong entity tag, else Last-Modified) and the
// full length (a 200's Content-Length, unless chunked; a 206's total). A
// resumed answer that names no validator, or no total, keeps the recorded
// one.
FileOrigin OriginOfAnswer(const ResponseValues& values, const FileOrigin& recorded, bool resumed,
                          const Estring& url);

#endif  // TUGLINE_DRIVER_ORIGIN_CHECK_H
