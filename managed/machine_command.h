#pragma once

namespace vorlyn::machine {

// The `--machine` command line. When the first argument is exactly "--machine" it runs and returns
// its exit code (0 or more); otherwise it returns -1 at once without side effects. This build has
// no service behind it: it prints the unavailable reply as one JSON line and returns its code.
int RunCLI(int argc, char** argv);

}  // namespace vorlyn::machine
