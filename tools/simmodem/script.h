// The simulated modem's script: a text file of steps, one per line, that the
// modem follows in order (see README.md for the language).
#pragma once
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace simmodem {

enum class Op {
  ExpectLine,     // a command line up to CR: exact text, pattern or any
  ExpectBytes,    // exactly these bytes
  ExpectUntil,    // any bytes up to a terminator
  ExpectCount,    // a number of bytes of any value
  ExpectData,     // DLE-escaped data up to DLE and an end byte
  ExpectSilence,  // nothing at all for a while
  ExpectDtr,
  ExpectRate,
  ExpectClose,    // the client closed the connection
  Send,           // result lines, each framed CR LF ... CR LF
  Raw,            // bytes as written
  Data,           // bytes DLE-escaped, then DLE and the end byte
  SetLine,        // carrier, cts, dsr, ri on or off
  RiPulse,
  Pause,
  Timeout,        // default time limit of the expectations that follow
  Echo,
  Log,
  End,
};

enum class ModemLine { Carrier, Cts, Dsr, Ri };

struct Step {
  Op op = Op::End;
  int line = 0;         // line number in the script
  std::string source;   // the script line, for messages

  std::string text;     // ExpectLine exact text, Log note
  bool anyLine = false;
  bool hasPattern = false;
  std::string patternText;
  std::shared_ptr<std::regex> pattern;

  // ExpectBytes/Raw/Data payload, ExpectUntil terminator, ExpectData content.
  std::string bytes;
  bool hasContent = false;
  std::vector<std::string> lines;  // Send
  std::string endBytes = "\x03";   // bytes that may follow DLE to end data

  std::string save, append, same;  // files for stream expectations
  long size = -1, min = -1, max = -1;
  long count = 0;

  double seconds = 0;
  double grace = 0;     // ExpectSilence: time allowed for bytes in flight
  bool on = false;
  ModemLine modemLine = ModemLine::Carrier;
  uint32_t rate = 0;
  bool loose = false;   // End: input left over is no fault
};

struct Script {
  std::string name;     // file name, for messages
  std::vector<Step> steps;
};

// Parses script text; relative file names are taken from baseDir. On a
// syntax error returns false with "name:line: reason" in error.
bool ParseScript(const std::string& text, const std::string& name, const std::string& baseDir,
                 Script& script, std::string& error);

// Bytes as a readable text: printable characters as they are, control
// characters by name in angle brackets ("<CR><LF>", "<DLE><ETX>"), others in
// hex ("<FF>"); cut after max characters of output.
std::string Show(const std::string& bytes, std::size_t max = 160);

}  // namespace simmodem
