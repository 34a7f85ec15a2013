// Class 1 control frames through the modem's HDLC commands: the modem adds
// flags and the frame check on sending and checks them on receiving; TARNO
// handles address, control, FCF and FIF, closed by DLE ETX. The frame in
// hand lives in the call state (FrameBuffer, FrameLength, FrameText), and
// every frame is traced on the console byte by byte.
#pragma once
#include <cstdint>
#include <span>
#include <string>

// The three-letter name of a frame by its FCF for the trace; "???" for an
// FCF this station does not know.
std::string FrameName(uint8_t fcf);
// Puts bytes (DLE ETX included) into FrameBuffer and sets FrameLength.
void LoadFrame(std::span<const uint8_t> bytes);

// "AT+FTH=3" until the modem is ready to send (repeated after "ERROR").
void StartFrameTransmit();
// Sends FrameBuffer[0 .. FrameLength-1]; name is for the trace and the
// debug log ("hs=").
void SendFrame(const std::string& name);
// Builds and sends the CSI or TSI from StationId; kind is "CSI" or "TSI".
// A TSI starts its own transmission, a CSI goes out in the one running.
// The modem must then say it takes the next frame, or the run ends.
void SendIdFrame(const std::string& kind);
// Receives one frame into FrameBuffer, with "AT+FRH=3" first when command
// is set; a frame the modem finds damaged is received anew. Under the
// modem's ShortWait it may return with ResponseArrived false and no frame.
// No complete frame within six seconds fails the call.
void ReceiveFrame(bool command);
// Ends the fax session with the remote: DCN in Class 1, otherwise the
// modem's own session abort command.
void AbortSession();
