/*
 * Turns the parameters the modem reported into the call's FaxParams, the session box of the panel
 * and the log. DecodeSessionParams takes the code string from the Class 1 frame, a Class 2 or 2.0
 * report in LastResponse, or a ZyXEL response. It then decodes the fields in a fixed order:
 * resolution, bit rate and scan time, and for a negotiated session page size and coding too. The
 * scan time needs the fine flag and the bit rate set before it, and the coding adds its flag to
 * what the resolution left. For the remote's capabilities only the checks that can refuse the call
 * are made.
 */
#include "session_params.h"

#include "completion.h"
#include "console.h"
#include "errorlevels.h"
#include "exits.h"
#include "fax_params.h"
#include "hdlc.h"
#include "page_receive.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "strings.h"

namespace {

// Panel fields of the session box (column 55 unless stated).
// Widest text of each field, so that a shorter one covers an older one.
constexpr int SpeedWidth = 16, ResolutionWidth = 16, DimensionsWidth = 22, CodingWidth = 5;
constexpr int ScanTimeWidth = 8;  // ends in column 78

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
  char vr = ParamField(codes, VrAt);
  if (vr == '0' || vr == '1') {
    if (!negotiated) {
      if (vr == '0' && (p.ImageFlags & ImageFine))
        Refuse("remote does not accept " + std::string(ResolutionLogFine) + " documents", 52);
      return;
    }
    bool fine = vr == '1';
    LogEvent(std::string(fine ? ResolutionLogFine : ResolutionLogNormal));
    ShowField(SessionField::Resolution, ColourText,
            FitWidth(fine ? ResolutionPanelFine : ResolutionPanelNormal, ResolutionWidth));
    p.QfxResolution = fine ? 1 : 2;
    // Assigned, not added: an earlier two-dimensional flag is dropped here and put back by
    // DecodeCoding, which runs after this in a negotiated session.
    p.ImageFlags = fine ? ImageFine : 0;
    return;
  }
  // Any code other than 0 or 1 is logged and shown as a warning, and the session goes on as normal
  // resolution.
  LogEvent("bad resolution code [" + codes + "]");
  ShowField(SessionField::Resolution, ColourWarning, FitWidth("Cannot determine", ResolutionWidth));
  p.QfxResolution = 2;
  p.ImageFlags = 0;
}

void DecodeBitRate(const std::string& codes) {
  FaxParams& p = Params();
  char br = ParamField(codes, BrAt);
  // Codes 0 to 5 index SpeedNames; anything else ends the run, even when only capabilities are
  // being read.
  if (br < '0' || br > '5') {
    ShowField(SessionField::Speed, ColourWarning, FitWidth("Cannot determine", SpeedWidth));
    LogEvent("bad fax dce code [" + codes + "]");
    Terminate(Errorlevel::CallFailed);
  }
  p.BitRateCode = static_cast<uint8_t>(br - '0');
  ShowField(SessionField::Speed, ColourText, FitWidth(SpeedNames[p.BitRateCode], SpeedWidth));
  p.BitRate = BitRateOf(p.BitRateCode);
  // Logged only when the rate changes, so a session that keeps its speed page after page logs it
  // once.
  if (p.BitRate != p.LastBitRateLogged) {
    LogEvent("fax dce [" + NumberToText(p.BitRate) + "]");
    p.LastBitRateLogged = p.BitRate;
  }
}

void DecodeScanTime(const std::string& codes) {
  FaxParams& p = Params();
  bool fine = p.ImageFlags & ImageFine;
  switch (ParamField(codes, StAt)) {
    case '0': p.ScanTimeMs = 0; break;
    case '1': p.ScanTimeMs = 5; break;
    // Codes 2, 4 and 6 give the shorter time of their pair at fine resolution, so DecodeResolution
    // must run first.
    case '2': p.ScanTimeMs = fine ? 5 : 10; break;
    case '3': p.ScanTimeMs = 10; break;
    case '4': p.ScanTimeMs = fine ? 10 : 20; break;
    case '5': p.ScanTimeMs = 20; break;
    case '6': p.ScanTimeMs = fine ? 20 : 40; break;
    case '7': p.ScanTimeMs = 40; break;
    default: break;  // stays as it was
  }
  // Bytes sent in the scan time, plus one when not zero: at a BitRate of 9600 and 20 ms, 192000 /
  // 8000 = 24, so MinLineBytes is 25; a scan time of 0 gives 0.
  uint32_t quotient = static_cast<uint32_t>(p.ScanTimeMs) * p.BitRate / 8000;
  p.MinLineBytes = static_cast<uint16_t>(quotient + (quotient != 0 ? 1 : 0));
  std::string text = NumberToText(p.ScanTimeMs) + " ms/ln";
  ShowField(SessionField::ScanTime, ColourText, BlankPad(text, ScanTimeWidth));
}

void DecodePageSize(const std::string& codes) {
  FaxParams& p = Params();
  static constexpr std::array<uint16_t, 5> Widths = {1728, 2048, 2432, 1216, 864};
  char wd = ParamField(codes, WdAt);
  std::string text;
  if (wd >= '0' && wd <= '4') {
    p.PageWidth = Widths[static_cast<std::size_t>(wd - '0')];
    text = NumberToText(p.PageWidth) + " pixels";
  } else {
    text = "???? pixels";
    LogEvent("bad page width code [" + codes + "]");
    p.PageWidth = 1728;
  }
  text += "/";
  switch (ParamField(codes, LnAt)) {
    case '0': text += "A4"; break;
    case '1': text += "B4"; break;
    case '2': text += "any length"; break;
    default:
      // A bad length replaces the whole text, the width included.
      text = "????";
      LogEvent("bad page length code [" + codes + "]");
  }
  ShowField(SessionField::Dimensions, ColourText, FitWidth(text, DimensionsWidth));
}

void DecodeCoding(const std::string& codes) {
  FaxParams& p = Params();
  char df = ParamField(codes, DfAt);
  if (df != '0' && df != '1') {
    // A coding this receiver cannot store (MMR and the like): shown as unknown.
    ShowField(SessionField::Coding, ColourWarning, "?????");
    return;
  }
  ShowField(SessionField::Coding, ColourText, FitWidth(CodingNames[df == '1'], CodingWidth));
  if (df == '0') return;
  // Added only while the flags are below ImageTwoDim, so flags already at or above it are not
  // raised again.
  if (p.ImageFlags < ImageTwoDim) p.ImageFlags += ImageTwoDim;
  LogEvent("two dimensional encoding");
  Config& config = TheRun().config;
  // QFX cannot hold two-dimensional pages, so the run's configured fax type becomes ZFAX.
  if (config.FaxType != 'Z') {
    LogEvent("switched to zfax file format");
    SetColour(ColourWarning);
    ConsoleWriteLine("WARNING: QFX FORMAT DOES NOT SUPPORT 2D ENCODING");
    SetColour(ColourText);
    config.FaxType = 'Z';
  }
  // Called for each two-dimensional session, also when the type was ZFAX already.
  MatchFaxFileToType();
}

}  // namespace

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
    // A report in Class 2.0 form switches the run to Class 2.0 once; later reports find the flag
    // already set.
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

  DecodeResolution(codes, negotiated);
  DecodeBitRate(codes);
  DecodeScanTime(codes);
  if (!negotiated) {
    // Flags above 1 mark the page as two-dimensional; a remote offering only one-dimensional
    // coding makes the call fail with reason 53.
    if (Params().ImageFlags > 1 && ParamField(codes, DfAt) == '0') Refuse("remote does not accept 2d faxes", 53);
    return;
  }
  DecodePageSize(codes);
  DecodeCoding(codes);
}

