// What stands at the far end of the line: a fax machine or a data caller.
#pragma once

#include <cstdint>
#include <string>

namespace vline {

class FarEnd {
 public:
  virtual ~FarEnd() = default;
  // The call is up; calling: the far end dialled.
  virtual void Start(bool calling) = 0;
  virtual void Transmit(int16_t* amp, int len) = 0;
  virtual void Receive(int16_t* amp, int len) = 0;
  // The line went dead: the far end stops where it stands.
  virtual void Terminate() = 0;
  // Its part of the call is over; it hangs up.
  virtual bool finished() const = 0;
  // It did what it came for.
  virtual bool succeeded() const = 0;
  // What it did, for the summary line ("far end sent 1 page at ...").
  virtual std::string Describe() const = 0;
  // Why it failed, once finished without success.
  virtual std::string FailureReason() const = 0;
};

}  // namespace vline
