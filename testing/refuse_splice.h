// For ChildOptions::BeforeExec: from then on, every splice(2) of the process
// (and of the program it executes) fails with the named error, as on a
// system that cannot splice. A seccomp filter; the process can never undo it.
#ifndef TUGLINE_TESTING_REFUSE_SPLICE_H
#define TUGLINE_TESTING_REFUSE_SPLICE_H

void RefuseSpliceWithEinval();
void RefuseSpliceWithEnosys();

#endif  // TUGLINE_TESTING_REFUSE_SPLICE_H
