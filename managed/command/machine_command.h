#pragma once

namespace vorlyn::machine {

// The `--machine` command line. When the first argument is exactly "--machine" it runs one command and
// returns its exit code (0 or more); otherwise it returns -1 at once without side effects.
//
// Commands: "status" and "health" (anyone), "retry", "diagnose-enrolment", "disable" and "prepare-upgrade"
// (root), and "configure", "migrate", "enrol" and "recover" (root) with a secret taken from standard input
// ("--stdin") or from a protected file ("--protected-file" PATH) that is consumed. Secrets never travel as
// arguments. The command is sent as one request to the service and the reply body is printed as one line
// on standard output; the exit code is the reply's code. Usage errors and an unreadable secret exit 64, a
// user other than root 77 (decided by the real user id, before any secret is read).
int RunCLI(int argc, char** argv);

}  // namespace vorlyn::machine
