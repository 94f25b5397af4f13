// Whether the tests run under CI (environment CI=true). There a test must
// not pass by skipping: what it lacks (root, nginx, TLS, user attributes on
// the file system) is a failure instead.
#ifndef TUGLINE_TESTING_UNDER_CI_H
#define TUGLINE_TESTING_UNDER_CI_H

bool UnderCi();

#endif  // TUGLINE_TESTING_UNDER_CI_H
