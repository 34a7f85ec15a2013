// Talking to the modem in command mode: sending commands, insisting on OK,
// and reading response lines during a call.
#pragma once
#include <cstdint>
#include <string>

// Flags of the current call that the response reader obeys.
struct ModemFlags {
  bool ShortWait = false;        // a wait that may legitimately see no answer
  bool ResponseArrived = true;   // false after a ShortWait that saw none
  bool LiveAbort = false;        // "RING" or "ERROR" mid-call ends the run
  bool LastCommandOk = false;    // result of the last set-up command
  uint8_t lastByte = 0;          // last byte received, kept between calls
};

// Line classification.
bool IsOkLine(const std::string& line);     // "OK" or numeric "0"
bool IsErrorLine(const std::string& line);  // "ERROR" or numeric "4"
bool IsLiveAbortLine(const std::string& line);  // exactly "RING" or "ERROR"
// Adds a received byte to line; true when a carriage return completed a
// non-empty line. CR and LF are never stored.
bool AssembleByte(std::string& line, uint8_t byte);

void ModemSend(const std::string& text);
// ModemSend for a command that starts a carrier: lines the modem sent
// before it (a "CONNECT" for flags still heard) are dropped first, so
// they are not taken for its answer.
void ModemSendFresh(const std::string& text);
// "OK" to a command that starts a carrier: the modem took it for the end
// of a reception still running and did not start; it is sent again.
bool DataCommandNotTaken(const std::string& line);
bool ModemCommand(const std::string& command);
void ModemResponse();
void EchoResponse(const std::string& text, uint8_t bracketColour, uint8_t textColour);
