#include "foundation/process/local_device_id.h"

namespace vorlyn {

std::string g_my_device_id_str;
std::string g_my_display_id_str;

}  // namespace vorlyn
