#pragma once

#include <string>

namespace vorlyn {

// This Mac's device ID as plain nine digits and in its grouped display form ("123 456 789").
// The application shell writes both from the device identity at start-up, before the service
// threads start; readers take them without a lock. Until then they hold placeholders.
extern std::string g_my_device_id_str;
extern std::string g_my_display_id_str;

}  // namespace vorlyn
