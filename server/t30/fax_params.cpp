#include "fax_params.h"

#include <algorithm>

#include "strings.h"

namespace {

void SetCode(std::string& codes, std::size_t at, char value) { codes[at] = value; }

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

}  // namespace

char ParamField(std::string_view codes, std::size_t at) { return at < codes.size() ? codes[at] : '9'; }


uint16_t BitRateOf(int bitRateCode) {
  std::string_view name = SpeedNames[static_cast<std::size_t>(bitRateCode)];
  return static_cast<uint16_t>(TextToNumber(name.substr(0, name.find(' '))));
}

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
  if (params.BitRateCode < SpeedCount) o2 |= DcsRateBits[params.BitRateCode];
  // Unlimited length, extension octet follows.
  uint8_t o3 = static_cast<uint8_t>(0x88 | DcsScanBits(params.ScanTimeMs));
  return {o2, o3};
}

std::vector<uint8_t> BuildDcsFrame(const FaxParams& params) {
  auto [o2, o3] = EncodeDcsOctets(params);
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
  for (char c : line.substr(std::min(skip, line.size())))
    if (c != ' ') codes += c;
  return CutTo(codes, 42);
}

std::string ParamCodesFromZyxel(std::string_view line) {
  std::string codes(EmptyParamCodes);
  auto at = [&](std::size_t position) { return position <= line.size() ? line[position - 1] : '9'; };
  std::string_view rate = line.size() >= 6 ? line.substr(2, 4) : std::string_view{};
  static constexpr std::array<std::string_view, SpeedCount> Rates = {"2400", "4800", "7200", "9600", "1200", "1440"};
  for (std::size_t i = 0; i < Rates.size(); ++i)
    if (rate == Rates[i]) SetCode(codes, BrAt, static_cast<char>('0' + i));
  if (line.size() >= 8) SetCode(codes, VrAt, at(8) == '0' ? '0' : '1');
  SetCode(codes, DfAt, at(10));
  SetCode(codes, WdAt, at(12));
  SetCode(codes, LnAt, at(14));
  SetCode(codes, StAt, at(16));
  return codes;
}

char ImageMark(uint16_t imageFlags) {
  static constexpr char Marks[] = {' ', '*', '%', '#'};
  return Marks[imageFlags & 3];
}
