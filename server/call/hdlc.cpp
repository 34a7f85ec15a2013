#include "hdlc.h"

#include <algorithm>

#include "clock.h"
#include "completion.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "fax_params.h"
#include "modem.h"
#include "run.h"
#include "serial_port.h"
#include "strings.h"

namespace {

// Longest wait for a frame byte between checks of the clock.
constexpr int PollMs = 50;
// Seconds a frame may take from the start of its byte wait.
constexpr long FrameSeconds = 6;
constexpr std::size_t IdLength = 20;
// Times a carrier command answered "OK" is sent again.
constexpr int MaxRetakes = 3;

struct NamedFcf {
  uint8_t fcf;
  const char* name;
};
constexpr NamedFcf FrameNames[] = {
    {0x20, "NSF"}, {0x2F, "EOP"}, {0x40, "CSI"}, {0x43, "TSI"}, {0x44, "FTT"}, {0x4C, "RTN"}, {0x4F, "MPS"}, {0x80, "DIS"},
    {0x83, "DCS"}, {0x84, "CFR"}, {0x8C, "MCF"}, {0x8F, "EOM"}, {0xCC, "RTP"}, {0xFA, "dcn"}, {0xFB, "DCN"},
};

bool LineIs(const std::string& line, const char* a, const char* b) { return line == a || line == b; }

// Stores a received byte; a frame longer than the buffer keeps its first
// bytes and its closing pair, so the end is still found and named.
void StoreFrameByte(CallState& call, uint8_t byte) {
  if (call.FrameLength < FrameBufferSize) {
    call.FrameBuffer[call.FrameLength++] = byte;
  } else {
    call.FrameBuffer[FrameBufferSize - 2] = call.FrameBuffer[FrameBufferSize - 1];
    call.FrameBuffer[FrameBufferSize - 1] = byte;
  }
}

// The bytes of one frame up to the modem's DLE ETX. Inside a frame the
// modem doubles a data DLE; it is stored once, so the FIF octets keep
// their places and a data DLE before a 0x03 cannot end the frame early.
void ReadFrameBytes() {
  CallState& call = TheRun().call;
  const long start = SecondsOfDay();
  bool dlePending = false;
  for (;;) {
    uint8_t byte;
    if (!PortReceive(byte)) {
      if (ElapsedSeconds(start, SecondsOfDay()) > FrameSeconds) FailSession(FailHdlcTimeout);
      PortWaitForInput(PollMs);
      continue;
    }
    // A frame begins with its address octet; what comes before it is the
    // modem's text (the line feed of its "CONNECT", or a second "CONNECT"
    // from a modem that went on receiving the next frame by itself).
    if (call.FrameLength == 0 && byte != FrameAddress) continue;
    bool closing = false;
    if (dlePending) {
      dlePending = false;
      if (byte == Dle) continue;  // the second of a doubled DLE
      closing = byte == Etx;
    } else if (byte == Dle) {
      dlePending = true;
    }
    ConsoleWrite(NumberToText(byte) + " ");
    StoreFrameByte(call, byte);
    if (!call.FrameText.empty()) call.FrameText += ".";
    call.FrameText += NumberToText(byte);
    if (closing) return;
    if (ElapsedSeconds(start, SecondsOfDay()) > FrameSeconds) FailSession(FailHdlcTimeout);
  }
}

}  // namespace

std::string FrameName(uint8_t fcf) {
  for (const NamedFcf& n : FrameNames)
    if (n.fcf == fcf) return n.name;
  return "???";
}

void LoadFrame(std::span<const uint8_t> bytes) {
  CallState& call = TheRun().call;
  std::size_t n = std::min(bytes.size(), FrameBufferSize);
  std::copy_n(bytes.begin(), n, call.FrameBuffer.begin());
  call.FrameLength = static_cast<uint8_t>(n);
}

void StartFrameTransmit() {
  std::string& line = TheRun().state.LastResponse;
  int retakes = 0;
  ModemSendFresh("AT+FTH=3\r");
  for (;;) {
    ModemResponse();
    if (IsErrorLine(line)) {
      ModemSend("AT+FTH=3\r");
      continue;
    }
    if (LineIs(line, "CONNECT", "1")) return;
    // "OK" is no leave to send: frame bytes would go to the command
    // interpreter. A modem that keeps answering "OK" runs into the
    // response time-out.
    if (DataCommandNotTaken(line) && retakes++ < MaxRetakes) ModemSendFresh("AT+FTH=3\r");
  }
}

void SendFrame(const std::string& name) {
  Run& run = TheRun();
  CallState& call = run.call;
  ConsoleWrite("Sending <" + name + "> HDLC frame [");
  call.FrameText.clear();
  for (std::size_t i = 0; i < call.FrameLength; ++i) {
    uint8_t byte = call.FrameBuffer[i];
    PortSend(byte);
    // The closing DLE ETX is the only DLE the modem may see alone.
    if (byte == Dle && i + 2 < call.FrameLength) PortSend(byte);
    call.FrameText += NumberToText(byte) + " ";
  }
  PortFlush();
  if (!call.FrameText.empty()) call.FrameText.pop_back();
  SetColour(ColourEmphasis);
  ConsoleWrite(call.FrameText);
  SetColour(ColourText);
  ConsoleWriteLine("]");
  if (run.config.DebugLog) DebugEvent("hs=" + name + ":[" + call.FrameText + "]");
}

void SendIdFrame(const std::string& kind) {
  Run& run = TheRun();
  CallState& call = run.call;
  if (kind == "TSI") StartFrameTransmit();
  const std::string id = CutTo(run.config.StationId, IdLength);
  std::size_t n = 0;
  call.FrameBuffer[n++] = FrameAddress;
  call.FrameBuffer[n++] = FrameControlMore;
  call.FrameBuffer[n++] = static_cast<uint8_t>(kind == "TSI" ? Fcf::TSI : Fcf::CSI);
  for (std::size_t i = id.size(); i < IdLength; ++i) call.FrameBuffer[n++] = ' ';
  for (auto c = id.rbegin(); c != id.rend(); ++c) call.FrameBuffer[n++] = static_cast<uint8_t>(*c);
  call.FrameBuffer[n++] = Dle;
  call.FrameBuffer[n++] = Etx;
  call.FrameLength = static_cast<uint8_t>(n);
  SendFrame(kind);
  ModemResponse();
  std::string& line = run.state.LastResponse;
  if (!LineIs(line, "CONNECT", "1")) {
    line = "no CONNECT for <CSI>";
    ConsoleWriteLine(line);
    LogEvent(line);
    Terminate(Errorlevel::CallFailed);
  }
}

void ReceiveFrame(bool command) {
  Run& run = TheRun();
  CallState& call = run.call;
  std::string& line = run.state.LastResponse;
  int retakes = 0;
  for (;;) {
    run.modem.ResponseArrived = true;
    call.FrameText.clear();
    call.FrameBuffer.fill(0);
    if (command) {
      ModemSend("AT+FRH=3\r");
      // A modem that answers "NO CARRIER" again and again is asked for no
      // longer than a frame may take.
      const long asked = SecondsOfDay();
      for (;;) {
        ModemResponse();
        if (!run.modem.ResponseArrived) return;
        if (LineIs(line, "NO CARRIER", "3")) {
          if (ElapsedSeconds(asked, SecondsOfDay()) > FrameSeconds) FailSession(FailHdlcTimeout);
          ConsoleWriteLine("Carrier not present, retrying...");
          ModemSend("AT+FRH=3\r");
          continue;
        }
        if (DataCommandNotTaken(line) && retakes++ < MaxRetakes) {
          ModemSend("AT+FRH=3\r");
          continue;
        }
        if (LineIs(line, "CONNECT", "1")) break;
      }
    }
    call.FrameLength = 0;
    ConsoleWrite("Receiving HDLC frame [");
    SetColour(ColourFrame);
    CurrentPort().TransferMode = true;
    ReadFrameBytes();
    CurrentPort().TransferMode = false;
    std::string name = FrameName(call.FrameBuffer[FcfOctet]);
    if (run.config.DebugLog) DebugEvent("hr=" + name + ":[" + call.FrameText + "]");
    if (name == "???") LogEvent("UNKNOWN T.30 FRAME");
    SetColour(ColourText);
    ConsoleWriteLine("\b]");
    // The frame is in: its "OK" or "ERROR" follows at once. Under the short
    // wait a frame with neither fails the call instead of being waited for
    // again and again.
    do {
      ModemResponse();
      if (!run.modem.ResponseArrived) FailSession(FailHdlcTimeout);
    } while (!IsOkLine(line) && !IsErrorLine(line));
    if (IsOkLine(line)) {
      ConsoleWriteLine("Received <" + name + "> frame.");
      return;
    }
    command = true;
  }
}

void AbortSession() {
  Run& run = TheRun();
  if (run.config.Class1) {
    StartFrameTransmit();
    LoadFrame(BuildShortFrame(Fcf::DCN));
    SendFrame("DCN");
    do ModemResponse();
    while (!IsOkLine(run.state.LastResponse));
    return;
  }
  ModemCommand(run.config.Class20 ? "AT+FKS" : "AT+FK");
}
