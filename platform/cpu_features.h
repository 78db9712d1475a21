#pragma once

namespace vorlyn::platform {

// True when the processor has AVX2 and the system saves its registers; looked up once.
bool HasAvx2();
// True when the processor has AVX-512 F, DQ, BW and VL and the system saves their registers.
bool HasAvx512();

}  // namespace vorlyn::platform
