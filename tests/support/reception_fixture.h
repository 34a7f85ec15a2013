// A reception in process: the modem fixture's memory line and clock, a fax
// directory, a rear-end run, and coded test pages.
#pragma once
#include <sys/stat.h>

#include <random>

#include "call_state.h"
#include "faxcheck.h"
#include "faxwriter.h"
#include "modem_fixture.h"
#include "page_receive.h"

class ReceptionFixture : public ModemFixture {
 protected:
  void SetUp() override {
    ModemFixture::SetUp();
    ::Run& run = TheRun();
    run.config.FaxDir = run.config.HomeDir + "/fax";
    ::mkdir(run.config.FaxDir.c_str(), 0755);
    run.state.RunMode = RearFax;
    // A hang-up that needs no modem answers.
    run.config.SwitchDteForFax = false;
  }

  // One page as the page exchange runs it: the page's bytes as the modem
  // sends them, then the header of the file brought up to date.
  void ReceivePage(const std::string& modemBytes) {
    ResetPageData();
    BeginReceivedPage();
    line_->Feed(modemBytes);
    ReceivePageData();
    UpdateFaxFileAfterPage();
  }

  std::vector<uint8_t> FileBytes(const std::string& path) { return ReadBytes(path); }
  std::string FaxPath(const std::string& name) { return TheRun().config.FaxDir + "/" + name; }
};

// A picture of random runs, so that the coded bytes take many values.
inline Bitmap TestPicture(int rows, unsigned seed) {
  Bitmap picture(FaxImageWriter::LineWidth, rows);
  std::mt19937 random(seed);
  for (int y = 0; y < rows; ++y) {
    if (y % 7 == 3) continue;  // an all-white line now and then
    bool white = true;
    for (int x = 0; x < picture.width;) {
      int run = std::uniform_int_distribution<int>(1, y % 2 ? 30 : 300)(random);
      for (int i = 0; i < run && x < picture.width; ++i, ++x) picture.Set(x, y, white);
      white = !white;
    }
  }
  return picture;
}

// An EOL in file bit order with fill before it, ending a byte (2D: with its tag bit 1).
inline std::vector<uint8_t> EolBytes(bool twoDim) { return {0x00, static_cast<uint8_t>(twoDim ? 0xC0 : 0x80)}; }

// The page's coded lines in file bit order: a leading EOL, then each line
// followed by its EOL. rtcEols more EOLs follow the last line's (5 make it
// the six of an RTC).
inline std::vector<uint8_t> CodePage(const Bitmap& picture, int rtcEols, bool twoDim = false) {
  std::vector<uint8_t> bytes = EolBytes(twoDim);
  FaxImageWriter writer(twoDim, [&](std::span<const uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); });
  Bitmap copy = picture;
  for (int y = 0; y < picture.height; ++y) writer.EncodeScanLine(copy.Row(y), picture.RowBytes(), true);
  writer.Flush();
  for (int i = 0; i < rtcEols; ++i) {
    std::vector<uint8_t> eol = EolBytes(twoDim);
    bytes.insert(bytes.end(), eol.begin(), eol.end());
  }
  return bytes;
}

// Bytes as a modem sends them: bit order turned when asked, DLE doubled.
inline std::string ModemStream(const std::vector<uint8_t>& fileBytes, bool reverse) {
  std::string out;
  for (uint8_t b : fileBytes) {
    uint8_t sent = reverse ? ReverseBits(b) : b;
    out += static_cast<char>(sent);
    if (sent == 0x10) out += '\x10';
  }
  return out;
}

inline const std::string DleEtx = "\x10\x03";
