/*
 * Writes collect in sent and are passed to onWrite, and reads drain incoming. SetRate logs every
 * request but refuses zero and listed rates, keeping the old rate.
 */
#include <algorithm>

#include "host_line.h"

void MemoryLine::Read(std::string& received) {
  received += incoming;
  incoming.clear();
}

void MemoryLine::Write(std::string_view bytes) {
  sent.append(bytes);
  if (onWrite) onWrite(*this, bytes);
}

bool MemoryLine::SetRate(uint32_t r) {
  rateRequests.push_back(r);
  if (r == 0 || std::find(refusedRates.begin(), refusedRates.end(), r) != refusedRates.end()) return false;
  rate = r;
  return true;
}

void MemoryLine::SetDtr(bool on) {
  dtr = on;
  dtrChanges.push_back(on);
}

std::string MemoryLine::TakeSent() {
  std::string out;
  // The swap leaves sent empty for the next call.
  out.swap(sent);
  return out;
}
