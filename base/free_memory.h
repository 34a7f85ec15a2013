// What the system can still give: RASTRON and GLYPHOS show it as they work.
#pragma once
#include <cstdint>

// The system's available memory in bytes (what "free memory" reports).
int64_t FreeMemory();
