// The lock that keeps two runs from writing one file: an advisory write lock
// on the whole file, taken without waiting. It belongs to the open file
// description of the descriptor it is taken on (fcntl F_OFD_SETLK), so it is
// held by whoever owns that descriptor, goes when the last descriptor of
// that description is closed, and goes with the process, however it ends;
// threads of one process that open the file anew are kept out like another
// process. Only programs that ask for the lock see it: reading, and writing
// by one that does not ask, are not kept out.
#ifndef TUGLINE_FILE_OUTPUT_LOCK_H
#define TUGLINE_FILE_OUTPUT_LOCK_H

enum class WriteLock {
  kHeld,         // taken: no other description of the file can have it now
  kBusy,         // another description holds it (another run writes the file)
  kUnavailable,  // the file system or kernel has no such locks; nothing was taken
};

// Takes the lock on the file open for writing on fd.
WriteLock TakeWriteLock(int fd);

#endif  // TUGLINE_FILE_OUTPUT_LOCK_H
