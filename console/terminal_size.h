// The width of the terminal that the progress display fills, kept up to date
// while the terminal is resized.
//
// The size is read from the terminal (TIOCGWINSZ) when first asked for and
// again after each SIGWINCH, whose handler only notes that it came. The
// handler is installed with SA_RESTART, so that a resize does not cut a
// write or a connect short; the network waits hold SIGWINCH back while they
// wait (net_tcp_socket.cpp), as a wait cut by a signal would end the run.
#ifndef TUGLINE_CONSOLE_TERMINAL_SIZE_H
#define TUGLINE_CONSOLE_TERMINAL_SIZE_H

// Columns of the terminal on fd: kAssumedColumns when it tells none.
int TerminalColumns(int fd);
constexpr int kAssumedColumns = 80;

// Installs the SIGWINCH handler; once per process is enough.
void WatchTerminalSize();

#endif  // TUGLINE_CONSOLE_TERMINAL_SIZE_H
