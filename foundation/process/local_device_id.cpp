#include "foundation/process/local_device_id.h"

namespace vorlyn {

std::string g_my_device_id_str = "123456789";
std::string g_my_display_id_str = "123 456 789";

}  // namespace vorlyn
