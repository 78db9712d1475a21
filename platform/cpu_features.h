#pragma once

namespace vorlyn::platform {

// True when the processor has AVX2 and the system saves its registers; looked up once.
bool HasAvx2();

}  // namespace vorlyn::platform
