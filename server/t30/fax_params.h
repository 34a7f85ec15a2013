// The negotiated T.30 page parameters of a call, the frame codes and DIS/DCS
// bits, and the value tables behind them: one set shared by the receiving
// and the sending side. Nothing here touches the run, the panel or the log.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// T.30 facsimile control field values; the X bit (0x01) is part of the
// value, set in frames from the calling station.
enum class Fcf : uint8_t {
  NSF = 0x20,
  CSI = 0x40,
  DIS = 0x80,
  TSI = 0x43,
  DCS = 0x83,
  CFR = 0x84,
  FTT = 0x44,
  MPS = 0x4F,
  EOP = 0x2F,
  EOM = 0x8F,
  MCF = 0x8C,
  RTN = 0x4C,  // page not received well: retrain, send it again
  RTP = 0xCC,  // page received, but retrain before the next
  DCN = 0xFB,  // as sent; see IsDcn for what is recognised
};
// Any FCF of 0xFA or more counts as DCN.
constexpr bool IsDcn(uint8_t fcf) { return fcf >= 0xFA; }

// Frame octets as the modem delivers them: address, control, FCF, FIF...,
// then the modem's closing DLE ETX.
constexpr uint8_t FrameAddress = 0xFF;
constexpr uint8_t FrameControlMore = 0x03;   // another frame follows (CSI, TSI)
constexpr uint8_t FrameControlFinal = 0x13;  // the last frame of a transmission
constexpr uint8_t Dle = 0x10;
constexpr uint8_t Etx = 0x03;
constexpr std::size_t FcfOctet = 2;
constexpr std::size_t FifOctet2 = 4;  // T.30 bits 9..16, bit 9 = 0x01
constexpr std::size_t FifOctet3 = 5;  // T.30 bits 17..24

// FIF octet 2.
constexpr uint8_t FifT4Receiver = 0x02;  // bit 10, set in every DCS sent
constexpr uint8_t FifRateMask = 0x3C;    // bits 11..14
constexpr uint8_t FifFine = 0x40;        // bit 15
constexpr uint8_t FifTwoDim = 0x80;      // bit 16
// FIF octet 3.
constexpr uint8_t FifWidthMask = 0x03;   // bits 17..18
constexpr uint8_t FifLengthMask = 0x0C;  // bits 19..20
constexpr uint8_t FifScanMask = 0x70;    // bits 21..23
constexpr uint8_t FifExtend = 0x80;      // bit 24

// ImageFlags bits (also the ZFAX header flags).
constexpr uint16_t ImageFine = 1;
constexpr uint16_t ImageTwoDim = 2;

// Index = BitRateCode.
constexpr int SpeedCount = 6;
constexpr std::array<std::string_view, SpeedCount> SpeedNames = {
    "2400 bps v27ter", "4800 bps v27ter", "7200 bps v.29  ",
    "9600 bps v.29  ", "12000 bps v.17 ", "14400 bps v.17 "};
// Class 1 +FRM/+FTM values: for the training check, and for page data.
constexpr std::array<uint8_t, SpeedCount> TrainingModulation = {24, 48, 72, 96, 121, 145};
constexpr std::array<uint8_t, SpeedCount> PageModulation = {24, 48, 72, 96, 122, 146};
// Index = ImageFlags bit 1.
constexpr std::array<std::string_view, 2> CodingNames = {"1D-MH", "2D-MR"};
constexpr std::string_view ResolutionPanelNormal = "Normal, 98 lpi";
constexpr std::string_view ResolutionPanelFine = "High, 196 lpi ";
constexpr std::string_view ResolutionLogNormal = "normal resolution";
constexpr std::string_view ResolutionLogFine = "high resolution";

// The rate bits of a DCS by BitRateCode.
constexpr std::array<uint8_t, SpeedCount> DcsRateBits = {0x00, 0x08, 0x0C, 0x04, 0x28, 0x20};

struct FaxParams {
  uint8_t BitRateCode = 0;
  uint16_t BitRate = 2400;
  uint16_t LastBitRateLogged = 0;
  uint16_t ImageFlags = 0;     // ImageFine | ImageTwoDim
  uint16_t QfxResolution = 2;  // 1 fine, 2 normal
  uint16_t PageWidth = 1728;
  uint8_t ScanTimeMs = 0;
  uint16_t MinLineBytes = 0;
};

// The bit rate a speed name starts with.
uint16_t BitRateOf(int bitRateCode);
// The scan-time bits of a DCS for 0, 5, 10, 20 or 40 ms (others as 0 ms).
uint8_t DcsScanBits(uint8_t scanTimeMs);
// FIF octets 2 and 3 of the DCS the sender builds.
std::array<uint8_t, 2> EncodeDcsOctets(const FaxParams& params);
// Whole frames as sent, DLE ETX included.
std::vector<uint8_t> BuildDcsFrame(const FaxParams& params);
std::vector<uint8_t> BuildDisFrame(uint8_t disCapabilityByte);
std::vector<uint8_t> BuildShortFrame(Fcf fcf);  // CFR, MCF, DCN

// The eight comma-separated one-character fields VR,BR,WD,LN,DF,EC,BF,ST
// from each source; "9" marks a field that stays undetermined.
constexpr std::string_view EmptyParamCodes = "9,9,9,9,9,0,0,9";
std::string ParamCodesFromFrame(uint8_t fifOctet2, uint8_t fifOctet3, bool negotiated);
// A "+FDCS:"/"+FDIS:" or "+FCS:"/"+FIS:" report, blanks allowed anywhere.
std::string ParamCodesFromReport(std::string_view line);
bool IsClass20Report(std::string_view line);
// The ZyXEL "/S" line.
std::string ParamCodesFromZyxel(std::string_view line);
// Positions of the fields in a parameter code text.
constexpr std::size_t VrAt = 0, BrAt = 2, WdAt = 4, LnAt = 6, DfAt = 8, StAt = 14;
// The field at a position; '9' (undetermined) past the end.
char ParamField(std::string_view codes, std::size_t at);

// The mark of the image flags in FAXIN.LOG and FAXOUT.LOG: blank, "*" fine,
// "%" two-dimensional, "#" both.
char ImageMark(uint16_t imageFlags);
