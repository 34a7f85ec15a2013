/*
 * Turns the fax parameters a modem reports into the shared FaxParams and builds the Class 1 frames
 * that carry them. DecodeSessionParams picks the source by class: the frame bytes in FrameBuffer
 * for Class 1, the "+FDIS"/"+FDCS" or "+FIS"/"+FCS" report text otherwise, or the ZyxelMode line,
 * and first turns each into one digit string laid out like the report text. The Decode functions
 * then read fixed positions of that string and update FaxParams and the panel, in an order that
 * matters. With negotiated false the codes are the remote's capabilities and are only checked
 * against the file; with negotiated true they are applied, page size and coding included.
 */
#include "fax_params.h"

#include "call_state.h"
#include "completion.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "hdlc.h"
#include "page_receive.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

// Positions of the fields in ParamCodes.
constexpr std::size_t VrAt = 0, BrAt = 2, WdAt = 4, LnAt = 6, DfAt = 8, StAt = 14;

// Panel fields of the session box (column 55 unless stated).
constexpr int FieldColumn = 55;
constexpr int SpeedRow = 3, ResolutionRow = 4, DimensionsRow = 5;
constexpr int CodingColumn = 74;
// Widest text of each field, so that a shorter one covers an older one.
constexpr int SpeedWidth = 16, ResolutionWidth = 16, DimensionsWidth = 22, CodingWidth = 5;
constexpr int ScanTimeWidth = 8;  // ends in column 78

// Past the end of the string the field reads '9', which no decoder accepts as a known value.
char Field(const std::string& codes, std::size_t at) { return at < codes.size() ? codes[at] : '9'; }

// No bounds check: at must lie inside codes.
void SetCode(std::string& codes, std::size_t at, char value) { codes[at] = value; }

// Some bit patterns give a different code for a negotiated value than for a capability; unknown
// patterns give '9', which DecodeBitRate rejects.
char RateCodeFromBits(uint8_t bits, bool negotiated) {
  switch (bits) {
    case 0x00: return '0';
    case 0x08: return '1';
    case 0x0C: return negotiated ? '2' : '3';
    case 0x2C: return negotiated ? '2' : '5';
    case 0x04: return '3';
    case 0x24: return negotiated ? '3' : '9';
    case 0x1C: return negotiated ? '9' : '3';
    case 0x18:
    case 0x28: return negotiated ? '4' : '9';
    case 0x10:
    case 0x20: return negotiated ? '5' : '9';
    default: return '9';
  }
}

// Any pattern not listed gives '0'.
char ScanCodeFromBits(uint8_t bits, bool negotiated) {
  switch (bits) {
    case 0x00: return '5';
    case 0x10: return '1';
    case 0x20: return '3';
    case 0x30: return negotiated ? '9' : '4';
    case 0x40: return '7';
    case 0x50: return negotiated ? '9' : '6';
    case 0x60: return negotiated ? '9' : '2';
    default: return '0';  // 0x70
  }
}

FaxParams& Params() { return TheRun().call.fax; }

// The remote cannot take what the sender means to send: end the fax
// session with it and fail the call with reason.
[[noreturn]] void Refuse(const std::string& text, uint8_t reason) {
  AbortSession();
  TheRun().state.LastResponse = text;
  LogEvent(text);
  FailSession(reason);
}

void DecodeResolution(const std::string& codes, bool negotiated) {
  FaxParams& p = Params();
  char vr = Field(codes, VrAt);
  // As a capability, only a remote with code '0' while the file is fine is refused; any other
  // valid code changes nothing.
  if (vr == '0' || vr == '1') {
    if (!negotiated) {
      if (vr == '0' && (p.ImageFlags & ImageFine))
        Refuse("remote does not accept " + std::string(ResolutionLogFine) + " documents", 52);
      return;
    }
    bool fine = vr == '1';
    LogEvent(std::string(fine ? ResolutionLogFine : ResolutionLogNormal));
    WriteAt(FieldColumn, ResolutionRow, ColourText,
            FitWidth(fine ? ResolutionPanelFine : ResolutionPanelNormal, ResolutionWidth));
    // Fine is stored as 1 and normal as 2; ImageFlags is reset outright, clearing the
    // two-dimensional bit until DecodeCoding sets it again.
    p.QfxResolution = fine ? 1 : 2;
    p.ImageFlags = fine ? ImageFine : 0;
    return;
  }
  LogEvent("bad resolution code [" + codes + "]");
  WriteAt(FieldColumn, ResolutionRow, ColourWarning, FitWidth("Cannot determine", ResolutionWidth));
  // An unknown code falls back to normal resolution.
  p.QfxResolution = 2;
  p.ImageFlags = 0;
}

void DecodeBitRate(const std::string& codes) {
  FaxParams& p = Params();
  char br = Field(codes, BrAt);
  // A rate code outside '0' to '5' ends the run, leaving FaxParams unchanged.
  if (br < '0' || br > '5') {
    WriteAt(FieldColumn, SpeedRow, ColourWarning, FitWidth("Cannot determine", SpeedWidth));
    LogEvent("bad fax dce code [" + codes + "]");
    Terminate(Errorlevel::CallFailed);
  }
  p.BitRateCode = static_cast<uint8_t>(br - '0');
  WriteAt(FieldColumn, SpeedRow, ColourText, FitWidth(SpeedNames[p.BitRateCode], SpeedWidth));
  p.BitRate = BitRateOf(p.BitRateCode);
  // The rate is logged only when it differs from the last one logged.
  if (p.BitRate != p.LastBitRateLogged) {
    LogEvent("fax dce [" + NumberToText(p.BitRate) + "]");
    p.LastBitRateLogged = p.BitRate;
  }
}

void DecodeScanTime(const std::string& codes) {
  FaxParams& p = Params();
  // The scan time depends on the resolution decided just before, e.g. code '2' is 5 ms for fine
  // and 10 ms for normal.
  bool fine = p.ImageFlags & ImageFine;
  switch (Field(codes, StAt)) {
    case '0': p.ScanTimeMs = 0; break;
    case '1': p.ScanTimeMs = 5; break;
    case '2': p.ScanTimeMs = fine ? 5 : 10; break;
    case '3': p.ScanTimeMs = 10; break;
    case '4': p.ScanTimeMs = fine ? 10 : 20; break;
    case '5': p.ScanTimeMs = 20; break;
    case '6': p.ScanTimeMs = fine ? 20 : 40; break;
    case '7': p.ScanTimeMs = 40; break;
    default: break;  // stays as it was
  }
  // MinLineBytes is the scan time in bytes at the bit rate, plus one when nonzero: 20 ms at 9600
  // gives 192000 / 8000 = 24, stored as 25; 0 ms gives 0.
  uint32_t quotient = static_cast<uint32_t>(p.ScanTimeMs) * p.BitRate / 8000;
  p.MinLineBytes = static_cast<uint16_t>(quotient + (quotient != 0 ? 1 : 0));
  std::string text = NumberToText(p.ScanTimeMs) + " ms/ln";
  WriteAt(79 - ScanTimeWidth, SpeedRow, ColourText, BlankPad(text, ScanTimeWidth));
}

void DecodePageSize(const std::string& codes) {
  FaxParams& p = Params();
  static constexpr std::array<uint16_t, 5> Widths = {1728, 2048, 2432, 1216, 864};
  char wd = Field(codes, WdAt);
  std::string text;
  if (wd >= '0' && wd <= '4') {
    // Width codes '0' to '4' index the table; any other code falls back to 1728 pixels.
    p.PageWidth = Widths[static_cast<std::size_t>(wd - '0')];
    text = NumberToText(p.PageWidth) + " pixels";
  } else {
    text = "???? pixels";
    LogEvent("bad page width code [" + codes + "]");
    p.PageWidth = 1728;
  }
  text += "/";
  switch (Field(codes, LnAt)) {
    case '0': text += "A4"; break;
    case '1': text += "B4"; break;
    case '2': text += "any length"; break;
    default:
      // A bad length code replaces the whole text, width part included.
      text = "????";
      LogEvent("bad page length code [" + codes + "]");
  }
  WriteAt(FieldColumn, DimensionsRow, ColourText, FitWidth(text, DimensionsWidth));
}

void DecodeCoding(const std::string& codes) {
  FaxParams& p = Params();
  char df = Field(codes, DfAt);
  if (df != '0' && df != '1') {
    // A coding this receiver cannot store (MMR and the like): shown as unknown.
    WriteAt(CodingColumn, ResolutionRow, ColourWarning, "?????");
    return;
  }
  WriteAt(CodingColumn, ResolutionRow, ColourText, FitWidth(CodingNames[df == '1'], CodingWidth));
  if (df == '0') return;
  // The bit is added only while ImageFlags is below ImageTwoDim, so it is never added twice.
  if (p.ImageFlags < ImageTwoDim) p.ImageFlags += ImageTwoDim;
  LogEvent("two dimensional encoding");
  Config& config = TheRun().config;
  // A non-Zfax type is switched to Zfax, then the fax file is matched to the new type.
  if (config.FaxType != 'Z') {
    LogEvent("switched to zfax file format");
    SetColour(ColourWarning);
    ConsoleWriteLine("WARNING: QFX FORMAT DOES NOT SUPPORT 2D ENCODING");
    SetColour(ColourText);
    config.FaxType = 'Z';
  }
  MatchFaxFileToType();
}

}  // namespace

// The rate is the number before the first space of the speed's name; bitRateCode must be a valid
// index into SpeedNames.
uint16_t BitRateOf(int bitRateCode) {
  std::string_view name = SpeedNames[static_cast<std::size_t>(bitRateCode)];
  return static_cast<uint16_t>(TextToNumber(name.substr(0, name.find(' '))));
}

// Scan times without a case here, 0 among them, give 0x70.
uint8_t DcsScanBits(uint8_t scanTimeMs) {
  switch (scanTimeMs) {
    case 5: return 0x10;
    case 10: return 0x20;
    case 20: return 0x00;
    case 40: return 0x40;
    default: return 0x70;
  }
}

std::array<uint8_t, 2> EncodeDcsOctets(const FaxParams& params) {
  uint8_t o2 = FifT4Receiver;
  if (params.ImageFlags & ImageFine) o2 |= FifFine;
  if (params.ImageFlags & ImageTwoDim) o2 |= FifTwoDim;
  // A code outside the table leaves the rate bits clear.
  if (params.BitRateCode < SpeedCount) o2 |= DcsRateBits[params.BitRateCode];
  // Unlimited length, extension octet follows.
  uint8_t o3 = static_cast<uint8_t>(0x88 | DcsScanBits(params.ScanTimeMs));
  return {o2, o3};
}

std::vector<uint8_t> BuildDcsFrame(const FaxParams& params) {
  auto [o2, o3] = EncodeDcsOctets(params);
  // Address, control, FCF, the FIF octets between two zero octets, then DLE ETX to close the
  // frame.
  return {FrameAddress, FrameControlFinal, static_cast<uint8_t>(Fcf::DCS), 0x00, o2, o3, 0x00, Dle, Etx};
}

std::vector<uint8_t> BuildDisFrame(uint8_t disCapabilityByte) {
  // FIF octet 3: width 1728 only, unlimited length, 0 ms scan time, extension.
  return {FrameAddress, FrameControlFinal, static_cast<uint8_t>(Fcf::DIS), 0x00, disCapabilityByte, 0xF8, 0x00,
          Dle,          Etx};
}

std::vector<uint8_t> BuildShortFrame(Fcf fcf) {
  return {FrameAddress, FrameControlFinal, static_cast<uint8_t>(fcf), Dle, Etx};
}

// Starts from EmptyParamCodes; a width or length field of 3 leaves that position at its default.
std::string ParamCodesFromFrame(uint8_t fifOctet2, uint8_t fifOctet3, bool negotiated) {
  std::string codes(EmptyParamCodes);
  SetCode(codes, VrAt, (fifOctet2 & FifFine) ? '1' : '0');
  SetCode(codes, DfAt, (fifOctet2 & FifTwoDim) ? '1' : '0');
  SetCode(codes, BrAt, RateCodeFromBits(fifOctet2 & FifRateMask, negotiated));
  uint8_t width = fifOctet3 & FifWidthMask;
  if (width != 3) SetCode(codes, WdAt, static_cast<char>('0' + width));
  uint8_t length = (fifOctet3 & FifLengthMask) >> 2;
  if (length != 3) SetCode(codes, LnAt, static_cast<char>('0' + length));
  SetCode(codes, StAt, ScanCodeFromBits(fifOctet3 & FifScanMask, negotiated));
  return codes;
}

bool IsClass20Report(std::string_view line) { return line.starts_with("+FIS") || line.starts_with("+FCS"); }

std::string ParamCodesFromReport(std::string_view line) {
  // "+FIS:"/"+FCS:" is one character shorter than "+FDIS:"/"+FDCS:".
  std::size_t skip = IsClass20Report(line) ? 5 : 6;
  std::string codes;
  // Spaces are dropped, e.g. "+FDCS: 1,3,0,2,0,0,0,4" becomes "1,3,0,2,0,0,0,4", where VR is '1'
  // at 0, BR '3' at 2, WD '0' at 4, LN '2' at 6, DF '0' at 8 and ST '4' at 14.
  for (char c : line.substr(std::min(skip, line.size())))
    if (c != ' ') codes += c;
  return CutTo(codes, 42);
}

std::string ParamCodesFromZyxel(std::string_view line) {
  std::string codes(EmptyParamCodes);
  // Positions are 1-based; one past the line's end reads '9'.
  auto at = [&](std::size_t position) { return position <= line.size() ? line[position - 1] : '9'; };
  // A rate field of four characters; one missing from the list leaves the default rate code.
  std::string_view rate = line.size() >= 6 ? line.substr(2, 4) : std::string_view{};
  static constexpr std::array<std::string_view, SpeedCount> Rates = {"2400", "4800", "7200", "9600", "1200", "1440"};
  for (std::size_t i = 0; i < Rates.size(); ++i)
    if (rate == Rates[i]) SetCode(codes, BrAt, static_cast<char>('0' + i));
  // Any resolution character other than '0' counts as fine.
  if (line.size() >= 8) SetCode(codes, VrAt, at(8) == '0' ? '0' : '1');
  SetCode(codes, DfAt, at(10));
  SetCode(codes, WdAt, at(12));
  SetCode(codes, LnAt, at(14));
  SetCode(codes, StAt, at(16));
  return codes;
}

void DecodeSessionParams(bool negotiated) {
  Run& run = TheRun();
  Config& config = run.config;
  ShowPhase(4);
  std::string codes;
  if (config.Class1) {
    const auto& frame = run.call.FrameBuffer;
    codes = ParamCodesFromFrame(frame[FifOctet2], frame[FifOctet3], negotiated);
    LogEvent("c1dcsf [" + codes + "]");
  } else if (!config.ZyxelMode) {
    const std::string& line = run.state.LastResponse;
    // A 2.0-style report while the config is not Class 2.0 switches it to Class 2.0 for the rest
    // of the run.
    if (IsClass20Report(line) && !config.Class20) {
      config.Class20 = true;
      ConsoleWriteLine("Switched to Class 2.0 fax mode.");
    }
    codes = ParamCodesFromReport(line);
    LogEvent("c2dcsf [" + codes + "]");
  } else {
    codes = ParamCodesFromZyxel(run.state.LastResponse);
    LogEvent("zydcsf [" + codes + "]");
    TakeRemoteId(17);
  }

  // Resolution and bit rate must come before the scan time: it reads the fine flag and uses
  // BitRate for MinLineBytes.
  DecodeResolution(codes, negotiated);
  DecodeBitRate(codes);
  DecodeScanTime(codes);
  if (!negotiated) {
    // With ImageFlags above 1 and a remote coding code of '0', the session is refused with reason
    // 53.
    if (Params().ImageFlags > 1 && Field(codes, DfAt) == '0') Refuse("remote does not accept 2d faxes", 53);
    return;
  }
  DecodePageSize(codes);
  DecodeCoding(codes);
}

char ImageMark(uint16_t imageFlags) {
  // The two low flag bits pick one of four marks for the log line.
  static constexpr char Marks[] = {' ', '*', '%', '#'};
  return Marks[imageFlags & 3];
}
