/*
 * Scans /proc/meminfo for the MemAvailable line and converts its kilobytes to bytes, giving 0 when
 * the file or line is missing.
 */
#include "free_memory.h"

#include <cstdio>

int64_t FreeMemory() {
  FILE* info = std::fopen("/proc/meminfo", "r");
  if (!info) return 0;
  char line[256];
  long long kilobytes = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, info))
    found = std::sscanf(line, "MemAvailable: %lld", &kilobytes) == 1;
  std::fclose(info);
  return found ? kilobytes * 1024 : 0;
}
