#pragma once

#include <string>

namespace vorlyn::ui {

// A 9-digit device ID as three groups of three digits separated by single spaces ("123 456 789");
// any other text comes back unchanged.
std::string GroupId(const std::string& text);

}  // namespace vorlyn::ui
