#pragma once

#include <string>
#include <string_view>

// Connection passwords the user chose to remember, one secret item per dial target, and the
// "RememberConnectionPasswords" preference. Nothing here reports failure: a store error looks
// like a target without a saved password. Passwords never reach the log. Safe from any thread.
namespace vorlyn::savedpw {

// The item key of a dial target: digits, "." and ":" kept, blanks and "-" dropped, ASCII
// letters lowered, other bytes kept. "123 456 789" and "123456789" share one item.
std::string NormalizeTarget(std::string_view target);

// The saved password, or empty (none, an empty target key, or the store refused). Does not
// consult RememberEnabled(); callers do.
std::string Get(const std::string& target);
// Updates or creates the item; an empty password removes it; an empty target key does nothing.
void Save(const std::string& target, const std::string& password);
// Forgets the item; an empty target key or a missing item does nothing.
void Remove(const std::string& target);

// Whether passwords are saved and used; true until the user turns it off.
bool RememberEnabled();
void SetRememberEnabled(bool enabled);

}  // namespace vorlyn::savedpw
