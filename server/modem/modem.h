// Talking to the modem in command mode: sending commands, insisting on OK,
// and reading response lines during a call. Nothing here ends the run: a
// wait reports what ended it, and the caller decides (ModemCommand and
// ModemResponse in modem_response.h keep the run's answers to each case).
#pragma once
#include <cstdint>
#include <string>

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

// One command sent until the modem answers "OK": up to three tries, each
// waiting a little over three seconds ("ERROR" ends a try at once). A key
// press pauses the tries; TryCommand then goes on where it stopped.
struct CommandTries {
  std::string command;
  int attempt = 0;
  long start = 0;         // second of day the current try was sent
  bool sent = false;      // a try is under way
  bool keyTaken = false;  // paused for a key: go on without looking at the clock
};
enum class CommandEvent : uint8_t {
  Ok,      // the modem answered "OK"
  Failed,  // three tries without it (logged)
  Key,     // a key is waiting; the caller takes it and calls again
};
CommandEvent TryCommand(CommandTries& tries);

// One wait for a response line, from the moment StartResponseWait reads the
// clock. A key press pauses it; ReadResponse then goes on with the same
// start, the same partial line and the same count of wrong-speed bytes.
struct ResponseWait {
  uint16_t start = 0;     // panel's ElapsedSeconds at the start
  int wildBytes = 0;      // bytes above 127, a port at the wrong speed
  bool keyTaken = false;  // paused for a key: the time checks come first
};
enum class ResponseEvent : uint8_t {
  Line,        // a whole line, echoed, in LastResponse
  LiveAbort,   // "RING" or "ERROR" with LiveAbort set, echoed, in LastResponse
  Key,         // a key is waiting; the caller takes it and calls again
  NoResponse,  // a ShortWait passed OkWaitSeconds without a line
  Timeout,     // ResponseTimeout passed without a line
};
// Empties LastResponse and reads the clock.
ResponseWait StartResponseWait();
ResponseEvent ReadResponse(ResponseWait& wait);

void EchoResponse(const std::string& text, uint8_t bracketColour, uint8_t textColour);
