// The fax image file pieces on their own: the end-of-line detector, the QFX
// header layout, what a reader takes from a file's first bytes, the pages a
// sender cuts and the banner record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "banner_record.h"
#include "bytes.h"
#include "eol_scan.h"
#include "fax_file.h"
#include "page_finder.h"

namespace {

// Bytes of a bit string written in line order ("0" and "1", first bit first),
// packed least significant bit first as in a fax file; padded with zeros.
std::vector<uint8_t> Bits(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  return out;
}

const std::string Eol = "000000000001";

struct Scan {
  EolScanner scanner;
  std::vector<bool> ended;  // per byte
  int rtcByte = -1;         // index of the byte that completed the RTC
  void Run(const std::vector<uint8_t>& bytes, bool twoDim) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      ended.push_back(scanner.ScanEolBits(bytes[i], twoDim));
      if (scanner.RtcSeen && rtcByte < 0) rtcByte = static_cast<int>(i);
    }
  }
};

TEST(EolScanner, SixEolsInARowAreTheRtcOnTheByteOfTheSixthOneBit) {
  Scan scan;
  std::string bits;
  for (int i = 0; i < 6; ++i) bits += Eol;  // 72 bits: the sixth one bit is bit 71, in byte 8
  bits += "0000000011111111";
  scan.Run(Bits(bits), false);
  EXPECT_EQ(scan.rtcByte, 8);
  EXPECT_EQ(scan.scanner.PageLines, 0u);
}

TEST(EolScanner, CodedLinesAreCountedWithoutTheRtc) {
  // Ten lines, each after its EOL and holding data bits (a white run of 2:
  // 0111), then the RTC; fill bits before one EOL.
  std::string bits;
  for (int i = 0; i < 10; ++i) bits += (i == 4 ? "000" : "") + Eol + "0111";
  for (int i = 0; i < 6; ++i) bits += Eol;
  Scan scan;
  scan.Run(Bits(bits), false);
  EXPECT_TRUE(scan.scanner.RtcSeen);
  EXPECT_EQ(scan.scanner.PageLines, 10u);
  EXPECT_EQ(scan.scanner.TotalLines, 10u);
}

TEST(EolScanner, DataBetweenEolsBreaksTheRun) {
  std::string bits;
  for (int i = 0; i < 5; ++i) bits += Eol;
  bits += "0111" + Eol;  // data after five EOLs: the run starts again
  Scan scan;
  scan.Run(Bits(bits), false);
  EXPECT_FALSE(scan.scanner.RtcSeen);
  EXPECT_EQ(scan.scanner.ConsecutiveEols, 1u);
}

TEST(EolScanner, TwoDimensionalEolEndingInBit7IsCountedOnceThere) {
  // Four zeros of fill, then the EOL: its one bit is bit 7 of byte 1; the
  // tag bit is bit 0 of byte 2.
  std::vector<uint8_t> bytes = Bits("0000" + Eol + "1" + "0111111");
  Scan scan;
  scan.Run(bytes, true);
  EXPECT_EQ(scan.ended, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(scan.scanner.PageLines, 1u);
  // Elsewhere in a byte the EOL counts once its tag bit has passed.
  Scan mid;
  mid.Run(Bits(Eol + "1" + "0111"), true);
  EXPECT_EQ(mid.ended, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(mid.scanner.PageLines, 1u);
}

// The byte-at-a-time path against the bit-by-bit one on streams dense in
// EOLs, RTCs, fill and tag bits: every byte's answer and every counter agree.
TEST(EolScanner, FastPathAgreesWithTheBitByBitScanOnRandomStreams) {
  std::mt19937 random(1995);
  for (int stream = 0; stream < 400; ++stream) {
    bool twoDim = stream % 2;
    std::string bits;
    while (bits.size() < 4000) {
      switch (random() % 4) {
        case 0: bits += std::string(random() % 24, '0') + "1"; break;  // zeros, maybe an EOL
        case 1: bits += Eol + (twoDim ? "1" : ""); break;
        case 2: for (int i = 0; i < 6; ++i) bits += Eol + (twoDim ? std::to_string(random() % 2) : ""); break;
        default: for (int i = 0; i < 16; ++i) bits += (random() % 3) ? "1" : "0"; break;
      }
    }
    std::vector<uint8_t> bytes = Bits(bits);
    bytes.insert(bytes.end(), 5, 0);
    // The stretch scanners, run over the same stream, stop at the same
    // bytes and end in the same state.
    EolScanner block, copy, copySlow;
    std::vector<uint8_t> stored(bytes.size());
    std::vector<std::size_t> stops, copyStops, slowStops;
    static constexpr auto Same = [] {
      std::array<uint8_t, 256> t{};
      for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
      return t;
    }();
    for (std::size_t at = 0; at < bytes.size();) {
      bool ended;
      at += block.ScanToEol(bytes.data() + at, bytes.size() - at, twoDim, ended);
      if (ended) stops.push_back(at);
    }
    for (std::size_t at = 0; at < bytes.size();) {
      bool ended;
      at += copy.CopyToEol(bytes.data() + at, stored.data() + at, Same.data(), bytes.size() - at, twoDim, ended);
      if (ended) copyStops.push_back(at);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at)
      if (copySlow.ScanBitByBit(bytes[at], twoDim)) slowStops.push_back(at + 1);
    EXPECT_EQ(stops, slowStops) << stream;
    EXPECT_EQ(copyStops, slowStops) << stream;
    EXPECT_EQ(stored, bytes) << stream;
    EXPECT_EQ(block.TotalLines, copySlow.TotalLines);
    EXPECT_EQ(block.ZeroRun, copySlow.ZeroRun);
    EXPECT_EQ(block.ConsecutiveEols, copySlow.ConsecutiveEols);
    EXPECT_EQ(copy.TotalLines, copySlow.TotalLines);

    EolScanner fast, slow;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bool ended = slow.ScanBitByBit(bytes[i], twoDim);
      ASSERT_EQ(fast.ScanEolBits(bytes[i], twoDim), ended) << stream << "@" << i;
      if (ended) {
        ASSERT_EQ(fast.EolBit, slow.EolBit);
        ASSERT_EQ(fast.ZerosBeforeEol, slow.ZerosBeforeEol);
      }
      ASSERT_EQ(fast.ZeroRun, slow.ZeroRun);
      ASSERT_EQ(fast.TagPending, slow.TagPending);
      ASSERT_EQ(fast.ConsecutiveEols, slow.ConsecutiveEols);
      ASSERT_EQ(fast.RtcSeen, slow.RtcSeen);
      ASSERT_EQ(fast.PageLines, slow.PageLines);
      ASSERT_EQ(fast.TotalLines, slow.TotalLines);
      if (fast.RtcSeen && random() % 2) {
        fast.StartPage();
        slow.StartPage();
      }
    }
  }
}

TEST(EolScanner, TwoDimensionalRtcIsSixEolsWithTagBits) {
  std::string bits = Eol + "1" + "0111";
  for (int i = 0; i < 6; ++i) bits += Eol + "1";
  Scan scan;
  scan.Run(Bits(bits), true);
  EXPECT_TRUE(scan.scanner.RtcSeen);
  EXPECT_EQ(scan.scanner.PageLines, 1u);
}

TEST(QfxHeader, LayoutAndTable) {
  QfxHeader header;
  header.resolution = QfxNormal;
  EXPECT_TRUE(QfxRecordPage(header, 1, 1068, 1068, 40000));
  QfxHeaderBytes bytes = EncodeQfxHeader(header);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QLIIFAX ");
  EXPECT_EQ(GetLe16(bytes, 8), 1);
  EXPECT_EQ(GetLe16(bytes, 10), 1068);
  EXPECT_EQ(GetLe32(bytes, 12), 1068u);
  EXPECT_EQ(GetLe16(bytes, 16), 2);
  EXPECT_EQ(GetLe16(bytes, 18), 1);
  for (std::size_t i = 20; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(GetLe32(bytes, 32), 1536u);
  EXPECT_EQ(GetLe32(bytes, 36), 40000u);
  for (std::size_t i = 2; i < QfxTableEntries; ++i) EXPECT_EQ(GetLe32(bytes, 32 + 4 * i), 0u) << i;

  QfxHeader back;
  ASSERT_TRUE(DecodeQfxHeader(bytes, back));
  EXPECT_EQ(back.offsets, header.offsets);
}

TEST(QfxHeader, PagesBeyondTheTableAreCountedButNotIndexed) {
  QfxHeader header;
  EXPECT_TRUE(QfxRecordPage(header, 375, 10, 3750, 900000));
  EXPECT_FALSE(QfxRecordPage(header, 376, 10, 3760, 902000));
  EXPECT_EQ(header.pageCount, 376);
  EXPECT_EQ(header.totalLines, 3760u);
  EXPECT_EQ(header.offsets[375], 900000u);
}

TEST(FaxFileHeader, FormatFromTheFirstByte) {
  ZfaxHeader z;
  z.pageCount = 3;
  z.flags = 3;
  ZfaxHeaderBytes zb = EncodeZfaxHeader(z);
  FaxFileHeader h;
  ASSERT_EQ(ReadFaxFileHeader(zb, h), HeaderStatus::Ok);
  EXPECT_EQ(h.format, FaxFormat::Zfax);
  EXPECT_EQ(h.headerSize, 16u);
  EXPECT_EQ(h.pageCount, 3);
  EXPECT_EQ(h.imageFlags, 3);

  struct Case {
    uint16_t resolution, flags;
    bool known;
  };
  for (Case c : {Case{1, 1, true}, Case{2, 0, true}, Case{7, 0, false}}) {
    QfxHeader q;
    q.pageCount = 2;
    q.resolution = c.resolution;
    QfxHeaderBytes qb = EncodeQfxHeader(q);
    ASSERT_EQ(ReadFaxFileHeader(qb, h), HeaderStatus::Ok);
    EXPECT_EQ(h.format, FaxFormat::Qfx);
    EXPECT_EQ(h.pageCount, 2);
    EXPECT_EQ(h.imageFlags, c.flags) << c.resolution;
    EXPECT_EQ(h.flagsKnown, c.known) << c.resolution;
  }

  std::vector<uint8_t> other = {'P', 0, 0};
  EXPECT_EQ(ReadFaxFileHeader(other, h), HeaderStatus::BadType);
  std::vector<uint8_t> shortQfx(100, 0);
  shortQfx[0] = 'Q';
  EXPECT_EQ(ReadFaxFileHeader(shortQfx, h), HeaderStatus::Short);
}

TEST(FaxFileHeader, PagesAreCountedByTheirRtc) {
  std::string page = Eol + "0111";
  for (int i = 0; i < 6; ++i) page += Eol;
  EXPECT_EQ(CountFaxPages(Bits(page + page + Eol + "0111"), false), 2);
}

TEST(FaxFileHeader, AKnownFormatIsReadWhateverTheMagicSays) {
  ZfaxHeader z;
  z.pageCount = 4;
  z.pageWidth = 2048;
  z.flags = ZfaxFlags(true, true);
  ZfaxHeaderBytes zb = EncodeZfaxHeader(z);
  EXPECT_TRUE(HasZfaxMagic(zb));
  EXPECT_FALSE(HasQfxMagic(zb));
  zb[0] = 'z';  // a sender told the format reads the file all the same
  EXPECT_FALSE(HasZfaxMagic(zb));
  FaxFileHeader h;
  EXPECT_EQ(ReadFaxFileHeader(zb, h), HeaderStatus::BadType);
  ASSERT_EQ(DecodeFaxFileHeader(FaxFormat::Zfax, zb, h), HeaderStatus::Ok);
  EXPECT_EQ(h.headerSize, ZfaxHeaderSize);
  EXPECT_EQ(h.pageCount, 4);
  EXPECT_EQ(h.pageWidth, 2048);
  EXPECT_EQ(h.imageFlags, 3);
  ZfaxHeader back;
  EXPECT_FALSE(DecodeZfaxHeader(zb, back));

  QfxHeader q;
  q.pageCount = 9;
  q.resolution = QfxFine;
  QfxHeaderBytes qb = EncodeQfxHeader(q);
  EXPECT_TRUE(HasQfxMagic(qb));
  EXPECT_FALSE(HasZfaxMagic(qb));
  EXPECT_FALSE(HasQfxMagic(std::span<const uint8_t>(qb).first(7)));
  ASSERT_EQ(DecodeFaxFileHeader(FaxFormat::Qfx, qb, h), HeaderStatus::Ok);
  EXPECT_EQ(h.headerSize, QfxHeaderSize);
  EXPECT_EQ(h.pageCount, 9);
  EXPECT_EQ(h.imageFlags, 1);
  EXPECT_EQ(DecodeFaxFileHeader(FaxFormat::Qfx, std::span<const uint8_t>(qb).first(QfxHeaderSize - 1), h),
            HeaderStatus::Short);
  EXPECT_EQ(DecodeFaxFileHeader(FaxFormat::Zfax, std::span<const uint8_t>(zb).first(15), h), HeaderStatus::Short);
}

// Pages as the sender cuts them, on small files: offsets are in the file,
// whose coded data starts after a 16-byte header.
TEST(PageFinder, PagesEndAtTheirRtcAndTheirDataAtTheLastOneBitBeforeIt) {
  std::string rtc, rtc2D;
  for (int i = 0; i < 6; ++i) rtc += Eol, rtc2D += Eol + "1";
  struct Case {
    const char* name;
    std::string bits;
    bool twoDim;
    std::vector<PageBounds> pages;
  };
  const std::vector<Case> cases = {
      {"nothing", "", false, {}},
      {"five EOLs are no RTC", Eol + "01" + Eol + Eol + Eol + Eol + Eol, false, {}},
      // The last data bit is bit 13: byte 1, bits 0..5 kept. The RTC's last
      // one bit is bit 85, in byte 10.
      {"one page", Eol + "01" + rtc, false, {{16, 18, 0x3F}}},
      {"an RTC alone holds no data", rtc, false, {{16, 16, 0xFF}}},
      // Page 2 starts in byte 11 (file offset 27), after the fill that
      // follows the RTC; its line's last one bit is bit 105 (byte 13, bit
      // 1). An unfinished third page is no page.
      {"two pages and a scrap",
       Eol + "01" + rtc + "0000" + Eol + "0111" + rtc + Eol + "0111",
       false,
       {{16, 18, 0x3F}, {27, 30, 0x03}}},
      // 2D: the tag bits belong to the EOLs; the data bit 16 is bit 0 of
      // byte 2, and the RTC's last tag bit is bit 94, in byte 11.
      {"two-dimensional", Eol + "1" + "0111" + rtc2D, true, {{16, 19, 0x01}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = Bits(c.bits);
    EXPECT_EQ(CountFaxPages(data, c.twoDim), c.pages.size()) << c.name;
    // Whole, and a byte at a time as if each were a block of its own: the
    // same pages.
    for (std::size_t block : {data.size() + 1, std::size_t{1}}) {
      EolScanner scanner;
      PageFinder finder(scanner, c.twoDim, 16);
      std::vector<PageBounds> found;
      for (std::size_t at = 0; at < data.size();) {
        bool ended;
        std::span<const uint8_t> next = std::span<const uint8_t>(data).subspan(at);
        at += finder.ScanToPageEnd(next.first(std::min(block, next.size())), ended);
        EXPECT_EQ(finder.Position(), 16 + at) << c.name;
        if (ended) found.push_back(finder.Page());
      }
      ASSERT_EQ(found.size(), c.pages.size()) << c.name << " block " << block;
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].start, c.pages[i].start) << c.name << " page " << i + 1;
        EXPECT_EQ(found[i].dataEnd, c.pages[i].dataEnd) << c.name << " page " << i + 1;
        EXPECT_EQ(found[i].dataEndMask, c.pages[i].dataEndMask) << c.name << " page " << i + 1;
        uint32_t nextStart = i + 1 < found.size() ? found[i + 1].start : finder.NextPageStart();
        EXPECT_GT(nextStart, found[i].dataEnd) << c.name << " page " << i + 1;
      }
    }
  }
}

TEST(BannerRecord, HeadLayoutAndRoundTrip) {
  BannerRecordHeadBytes bytes = EncodeBannerRecordHead(0x12345678);
  EXPECT_EQ(bytes, (BannerRecordHeadBytes{0x1A, 0x1A, 0x78, 0x56, 0x34, 0x12}));
  BannerRecordHead head = DecodeBannerRecordHead(bytes);
  EXPECT_TRUE(head.marked);
  EXPECT_EQ(head.end, 0x12345678u);
  EXPECT_EQ(DecodeBannerRecordHead(EncodeBannerRecordHead(0)).end, 0u);

  EXPECT_FALSE(DecodeBannerRecordHead(std::span<const uint8_t>(bytes).first(5)).marked);
  for (std::size_t mark : {0, 1}) {
    BannerRecordHeadBytes broken = bytes;
    broken[mark] = 0x1B;
    EXPECT_FALSE(DecodeBannerRecordHead(broken).marked) << mark;
  }
}

TEST(BannerRecord, AReaderFollowsOnlyARecordThatEndsPastItsHeadAndWithinTheFile) {
  struct Case {
    bool marked;
    uint32_t end;
    uint64_t position, fileSize;
    bool fits;
  };
  for (Case c : {Case{true, 100, 0, 100, true}, Case{true, 7, 0, 100, true}, Case{true, 6, 0, 100, false},
                 Case{true, 101, 0, 100, false}, Case{true, 300, 200, 400, true},
                 Case{true, 206, 200, 400, false}, Case{false, 100, 0, 100, false}}) {
    BannerRecordHead head{c.marked, c.end};
    EXPECT_EQ(head.Fits(c.position, c.fileSize), c.fits) << c.end << " at " << c.position;
  }
}

}  // namespace
