// The netrc file of a run: the one --netrc-file names, else, with --netrc,
// ~/.netrc (in $HOME, or in the home the password database gives the user
// when HOME is not set). It is read once, before anything is sent, and
// only its text is kept: the login of each download's host is looked up in
// it (http/netrc.h). A file that cannot be read, is not a regular file or is
// larger than any netrc file needs to be ends the run with "Error: unable
// to read netrc file NAME".
#ifndef TUGLINE_DRIVER_NETRC_FILE_H
#define TUGLINE_DRIVER_NETRC_FILE_H

#include <string>

#include "driver/command_line.h"
#include "text/estring.h"

struct NetrcFileText {
  bool Read = false;
  std::string Text;
};

// The path the command line asks for; empty without --netrc and
// --netrc-file, or when no home is known.
Estring NetrcPath(const CommandLine& values);

NetrcFileText ReadNetrcFile(const Estring& path);

#endif  // TUGLINE_DRIVER_NETRC_FILE_H
