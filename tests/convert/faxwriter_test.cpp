// The encoder on its own: exact bytes where T.4 fixes them, and coded lines
// read back by netpbm's decoder.
#include <gtest/gtest.h>

#include <random>

#include "faxcheck.h"
#include "faxwriter.h"

namespace {

struct Coded {
  std::vector<uint8_t> bytes;
  FaxImageWriter writer;
  explicit Coded(bool twoDim)
      : writer(twoDim, [this](std::span<const uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }) {}
  // Ends the page and cuts it out of the stream, behind a leading EOL as in a file.
  FaxPages Page(bool finalPage) {
    writer.WriteRtc(finalPage);
    writer.Flush();
    std::vector<uint8_t> data = {0x00, 0x80};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return SplitPages(data, false);
  }
};

std::vector<uint8_t> Row(int count, uint8_t value) { return std::vector<uint8_t>(count, value); }

TEST(FaxImageWriter, AllWhiteLineIsMakeUpTerminatorFillAndEol) {
  for (bool twoDim : {false, true}) {
    Coded coded(twoDim);
    std::vector<uint8_t> white = Row(216, 0xFF);
    coded.writer.EncodeScanLine(white.data(), 216, true);
    coded.writer.Flush();
    uint8_t last = twoDim ? 0xC0 : 0x80;  // EOL's 1 (and the tag bit) end in bit 7
    EXPECT_EQ(coded.bytes, (std::vector<uint8_t>{0xB2, 0x59, 0x01, last})) << "2D " << twoDim;
  }
}

TEST(FaxImageWriter, BlankLinesMatchAnEncodedWhiteLine) {
  Coded blank(false), encoded(false);
  blank.writer.WriteBlankLines(3);
  std::vector<uint8_t> white = Row(10, 0xFF);
  for (int i = 0; i < 3; ++i) encoded.writer.EncodeScanLine(white.data(), 10, true);
  blank.writer.Flush();
  encoded.writer.Flush();
  EXPECT_EQ(blank.bytes, encoded.bytes);
  EXPECT_EQ(blank.writer.scanLineCount, 3);
}

TEST(FaxImageWriter, FinalPageEndsWithSixEolsOthersWithSeven) {
  for (bool final : {false, true}) {
    Coded coded(false);
    coded.writer.WriteBlankLines(1);
    FaxPages pages = coded.Page(final);
    ASSERT_EQ(pages.rtcEols.size(), 1u);
    EXPECT_EQ(pages.rtcEols[0], final ? 6 : 7);
  }
}

// Lines of every kind of run, coded in PCX mode and read back by g3topbm:
// the decoded page must be the picture, each row continued to pixel 1728 in
// the colour of its last pixel.
TEST(FaxImageWriter, CodedLinesDecodeToThePicture) {
  std::mt19937 random(1995);
  std::vector<std::vector<uint8_t>> rows = {
      Row(216, 0xFF), Row(216, 0x00), Row(216, 0x55), Row(216, 0xAA),
      Row(80, 0xFE),  // 640 pixels ending black: stretched black
      Row(80, 0x7F),  // starts black
      Row(1, 0x00),   Row(27, 0x0F),
  };
  auto runsRow = [](const std::vector<int>& runs, bool white) {
    std::vector<uint8_t> row = Row(216, 0xFF);
    int x = 0;
    for (int run : runs) {
      for (int i = x; i < std::min(x + run, 1728); ++i) {
        if (!white) row[i / 8] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
      }
      x += run;
      white = !white;
    }
    return row;
  };
  std::vector<int> shortRuns;  // every terminating code of both colours
  for (int run = 1; run <= 58; ++run) shortRuns.push_back(run);
  rows.push_back(runsRow(shortRuns, true));
  rows.push_back(runsRow(shortRuns, false));
  for (int k = 1; k <= 26; ++k) {  // every make-up code of both colours
    rows.push_back(runsRow({64 * k + k % 64, 1}, true));
    rows.push_back(runsRow({64 * k + k % 64, 1}, false));
  }
  for (int n = 0; n < 60; ++n) {  // random runs from 1 to 1500 pixels
    std::vector<uint8_t> row = Row(216, 0xFF);
    int x = 0;
    bool white = random() % 2;
    while (x < 1728) {
      int run = 1 + static_cast<int>(random() % (n < 30 ? 70 : 1500));
      for (int i = x; i < std::min(x + run, 1728); ++i) {
        if (!white) row[i / 8] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
      }
      x += run;
      white = !white;
    }
    rows.push_back(row);
  }
  Coded coded(false);
  Bitmap expected(1728, static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    coded.writer.EncodeScanLine(rows[y].data(), static_cast<int>(rows[y].size()), true);
    int width = static_cast<int>(rows[y].size()) * 8;
    bool lastWhite = rows[y].back() & 1;
    for (int x = 0; x < 1728; ++x) {
      bool white = x < width ? (rows[y][x / 8] & (0x80 >> (x % 8))) != 0 : lastWhite;
      expected.Set(x, static_cast<int>(y), white);
    }
  }
  FaxPages pages = coded.Page(true);
  ASSERT_EQ(pages.pages.size(), 1u);
  Bitmap decoded = DecodePage(pages.pages[0], false);
  EXPECT_EQ(Difference(expected, decoded), "");
}

TEST(FaxImageWriter, TextModePutsTheMarginInFront) {
  Coded coded(false);
  std::vector<uint8_t> line = {0x00, 0xFF, 0xF0};  // starts black, ends black
  coded.writer.EncodeScanLine(line.data(), 3, false);
  Bitmap decoded = DecodePage(coded.Page(true).pages.at(0), false);
  ASSERT_EQ(decoded.height, 1);
  for (int x = 0; x < 1728; ++x) {
    int p = x - 63;
    bool white = p < 0 || (p >= 8 && p < 20);  // margin; 8 black, 12 white, then black to the edge
    ASSERT_EQ(decoded.White(x, 0), white) << "pixel " << x;
  }
}

}  // namespace
