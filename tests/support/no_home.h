#pragma once

namespace vorlyn::test {

// Whether BecomeUserWithoutHome can work here: switching users needs root.
bool CanRunWithoutHome();

// For a death-test child only (the change cannot be undone): becomes a user without an entry
// in the password database and clears HOME and the XDG base variables, so that no home folder
// can be found. Exits with status 2 when the switch fails.
void BecomeUserWithoutHome();

}  // namespace vorlyn::test
