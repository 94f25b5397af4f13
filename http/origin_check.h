// How an answer relates to the origin recorded on the output file: whether
// the answer to a resumed request continues the bytes already there, whether
// it shows that the resource has changed since, and what to record on the
// file when an answer's body is about to go into it.
//
// A version of the resource is known by its strong entity tag, else by its
// Last-Modified date, each compared byte for byte; with both recorded, an
// answer that names the tag but another date is of another version. Bytes
// are appended only on proof that they are the recorded version's; a
// change is only shown by an answer that names another version.
#ifndef TUGLINE_HTTP_ORIGIN_CHECK_H
#define TUGLINE_HTTP_ORIGIN_CHECK_H

#include "file/file_origin.h"
#include "file/output_file.h"
#include "http/response_head.h"
#include "text/estring.h"

// For a 206 to a resumed request of a file that holds resume_size bytes: a
// single part (not multipart/byteranges) that continues those bytes, whose
// Content-Range, if any, is whole (ContentRangeIsWhole). To a file without record, a Content-Range,
// if any, must start at resume_size. A file with a record takes only a 206 that proves it is the
// rest of the recorded version, from whichever URL it comes: a Content-Range that starts at
// resume_size, whose total is the recorded length when one is kept, and the recorded validator (the
// strong entity tag, else the date) when one is kept, with no other date than a recorded one.
// Silence proves nothing: a server that ignores If-Range answers 206 with whatever version it has.
bool FitsRecordedOrigin(const ResponseHead& values, const FileOrigin& recorded,
                        int64_t resume_size);

// For a 200 to a resumed request: the whole of the recorded version, from
// a server that ignores ranges. It names the recorded validator as If-Range
// named it (the strong entity tag, else the date, byte for byte, and no
// other date than a recorded one), and no other length than a recorded one
// (its Content-Length, unless chunked). A cut or overlong head proves
// nothing.
bool ProvesRecordedVersion(const ResponseHead& values, const FileOrigin& recorded);

// For the answer to a request of a file being resumed: the bytes at the
// start of its body that the file holds already and that are read past
// (received, not written), the file's size, for a 200 that proves the
// recorded version (ProvesRecordedVersion) of which the file holds less
// than its length (or of unknown length); else 0.
int64_t BytesToReadPast(const ResponseHead& head, const OutputFile& file);

// For the answer to a resumed request of a file that holds file_size bytes:
// the file already is the whole recorded version. A 200 that proves that
// version (ProvesRecordedVersion) and whose length (its own, else the
// recorded one) is file_size says so. So does a 416: the record keeps that
// length, the answer's Content-Range ("bytes */TOTAL") names it too, and
// the answer names no other validator than the recorded one (an entity tag
// that is not the recorded one byte for byte, weak ones included, or
// another date than the recorded one). So does a 206 of the file's last
// byte alone (a list run asks for it, as its 416 may name no length): the
// record keeps that length, the answer's range is that byte of that total,
// and it fits the recorded version as a resumed range must
// (FitsRecordedOrigin).
bool ConfirmsCompleteFile(const ResponseHead& values, const FileOrigin& recorded,
                          int64_t file_size);

// For the answer to a resumed request: an answer that carries no rest of
// the file, a whole header block with a 416 (the file already reaches the
// resource's end, or lies past it) or a 200 (a server that ignores ranges
// sends the whole resource instead). The file as it stands may then be
// whole already. A cut header block says nothing.
bool CarriesNoRestOfResumedFile(const ResponseHead& values);

// For the answer to a resumed request that carried If-Range (the recorded
// validator), of a whole header block: the server has another version. A
// 200 shows it when it does not name that validator, or names another
// length than the recorded one; a 200 that names both came from a server
// that ignores ranges, which says nothing about a change. A 206 or a 416
// shows it only by naming another one: an entity tag that is not the
// recorded one byte for byte (a weak one included), another date than the
// recorded one, or a Content-Range total other than the recorded length;
// silence proves nothing.
bool ShowsChangedOrigin(const ResponseHead& values, const FileOrigin& recorded);

// Whether an answer of a whole header block names the version of recorded,
// which holds a validator: that validator (as If-Range names it, and no
// other date), and no other length than a recorded one (a 200's
// Content-Length, unless chunked; else the Content-Range total).
bool NamesVersion(const ResponseHead& values, const FileOrigin& recorded);

// The full length of the resource that the answer's body belongs to: a
// 200's Content-Length, unless chunked; a resumed 206's Content-Range
// total; for a resumed answer that names neither, the recorded length. -1
// when unknown.
int64_t FullLengthOfAnswer(const ResponseHead& values, const FileOrigin& recorded, bool resumed);

// What the file's record becomes once the answer's body goes into it: url,
// the answer's strong entity tag and its Last-Modified, and the full length
// (a 200's Content-Length, unless chunked; a 206's total). A resumed answer
// that names no tag, no date or no total keeps the recorded one.
FileOrigin OriginOfAnswer(const ResponseHead& values, const FileOrigin& recorded, bool resumed,
                          const Estring& url);

// Whether the body belongs in the file: not HEAD, and 200 for a fresh
// download or, for a resumed one, an answer that continues the file's bytes
// (ResumedAnswerFits).
bool BodyIsDue(const ResponseHead& head, bool head_only, const OutputFile& file);

// A resumed download takes only its own missing bytes, of its own version
// (FitsRecordedOrigin), or the whole of that version from a server that
// ignores ranges, whose first bytes it reads past (BytesToReadPast). A
// header block that the stream cut brings no body, and its last values may
// be cut too: they are no evidence of another version.
bool ResumedAnswerFits(const ResponseHead& head, const OutputFile& file);

#endif  // TUGLINE_HTTP_ORIGIN_CHECK_H
