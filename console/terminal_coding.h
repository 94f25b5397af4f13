// The coding in which the terminal reads the bytes from 0x80 up, as the
// locale's name says: the first set and non-empty of LC_ALL, LC_CTYPE and
// LANG, the order in which setlocale(LC_CTYPE, "") picks it. The name is
// read, not looked up with setlocale and nl_langinfo(CODESET): the program
// keeps the C locale for its own text (text/ascii.h), and what matters is
// how the user's terminal reads, which a name says also where that locale
// is not installed (a session over ssh, say). Only a codeset of UTF-8, in
// any spelling the C library takes ("UTF-8", "utf8"), gives kUtf8; "C",
// "POSIX", no name, a name without a codeset and every other codeset give
// kEightBit, the side that escapes more.
#ifndef TUGLINE_CONSOLE_TERMINAL_CODING_H
#define TUGLINE_CONSOLE_TERMINAL_CODING_H

#include "text/escape.h"

// The coding that the values of LC_ALL, LC_CTYPE and LANG name; null for a
// variable that is not set.
TerminalCoding CodingOfLocale(const char* lc_all, const char* lc_ctype, const char* lang);

// The coding that this process's environment names, read once.
TerminalCoding CodingOfEnvironment();

#endif  // TUGLINE_CONSOLE_TERMINAL_CODING_H
