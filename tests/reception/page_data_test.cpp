// Page data from the modem into the fax file: DLE handling, bit order, RTC
// detection and repair, the end of a page, and the file's headers, with the
// stored pages read back by independent decoders.
#include <algorithm>

#include "bytes.h"
#include "fax_file.h"
#include "reception_fixture.h"
#include "session_params.h"

namespace {

class PageData : public ReceptionFixture {
 protected:
  // The page data of the closed call file.
  std::vector<uint8_t> StoredData() {
    CallState& call = TheRun().call;
    CloseFaxFile();
    std::vector<uint8_t> bytes = ReadBytes(call.TempFaxFile.Path());
    return {bytes.begin() + static_cast<long>(HeaderSize(call.FileFormat)), bytes.end()};
  }
  // A call file of format type, one page of modemBytes received into it.
  std::vector<uint8_t> ReceiveInto(char type, const std::string& modemBytes) {
    TheRun().config.FaxType = type;
    CreateFaxFile();
    ReceivePage(modemBytes);
    return StoredData();
  }
  void ExpectDecodes(const std::vector<uint8_t>& data, const Bitmap& picture, bool twoDim = false) {
    FaxPages pages = SplitPages(data, twoDim);
    ASSERT_EQ(pages.pages.size(), 1u);
    EXPECT_EQ(Difference(picture, DecodePage(pages.pages[0], twoDim)), "");
  }
};

TEST_F(PageData, Class2PageIsStoredUpToItsRtcAndDecodesToThePicture) {
  Bitmap picture = TestPicture(30, 7);
  std::vector<uint8_t> page = CodePage(picture, 5);
  std::string stream = ModemStream(page, true);
  ASSERT_NE(stream.find("\x10\x10"), std::string::npos) << "the test page must hold a DLE";
  ASSERT_NE(stream.find('\r'), std::string::npos) << "the test page must hold a CR";
  // Five bytes after the RTC (one of them a doubled DLE), then the end.
  stream += std::string("\x11\x22\x10\x10\x33\x44") + DleEtx;

  std::vector<uint8_t> data = ReceiveInto('Q', stream);
  EXPECT_EQ(data, page);
  ExpectDecodes(data, picture);
  std::string log = LogText();
  EXPECT_NE(log.find("page [#1]  size [" + std::to_string(page.size()) + "]  cps ["), std::string::npos) << log;
  EXPECT_NE(log.find("]  lines [30]"), std::string::npos) << log;
  EXPECT_NE(log.find("extra bytes [5]"), std::string::npos) << log;
  EXPECT_EQ(log.find("no rtc"), std::string::npos);

  // One normal-resolution page in QFX: counts, resolution and the page table.
  std::vector<uint8_t> file = ReadBytes(TheRun().call.TempFaxFile.Path());
  EXPECT_EQ(GetLe16(file, 8), 1);
  EXPECT_EQ(GetLe16(file, 10), 30);
  EXPECT_EQ(GetLe32(file, 12), 30u);
  EXPECT_EQ(GetLe16(file, 16), 2);
  EXPECT_EQ(GetLe32(file, 32), 1536u);
  EXPECT_EQ(GetLe32(file, 36), file.size());
  for (std::size_t i = 2; i < QfxTableEntries; ++i) ASSERT_EQ(GetLe32(file, 32 + 4 * i), 0u) << i;
  EXPECT_EQ(TheRun().call.FileSize, file.size());
}

TEST_F(PageData, PageWithoutRtcIsCompletedWithEols) {
  Bitmap picture = TestPicture(12, 3);
  std::vector<uint8_t> whole = CodePage(picture, 5);
  // The last line's EOL alone, and that EOL with two more: one and three
  // EOLs in a row when the page ends.
  for (int extraEols : {0, 2}) {
    SCOPED_TRACE(extraEols);
    ResetRun();
    SetUp();
    std::vector<uint8_t> cut = CodePage(picture, extraEols);
    std::vector<uint8_t> data = ReceiveInto('Z', ModemStream(cut, true) + DleEtx);
    EXPECT_EQ(data, whole);  // exactly the pairs that were missing
    ExpectDecodes(data, picture);
    EXPECT_NE(LogText().find("no rtc at end of page; ceol=" + std::to_string(1 + extraEols)), std::string::npos);
    EXPECT_NE(ScreenText().find("WARNING: RTC not detected at end of page"), std::string::npos);
  }
}

TEST_F(PageData, DleEscapesAndBitOrder) {
  struct Case {
    const char* name;
    bool class1, class20, usr, exar;
    std::string sent;
    std::vector<uint8_t> stored;
    std::string console, log;
  };
  const Case cases[] = {
      {"DLE DLE is one 10h", true, false, false, false, "\x41\x10\x10\x42", {0x41, 0x10, 0x42}, "", ""},
      {"Exar keeps an unknown escape", true, false, false, true, "\x10\x41\x42", {0x10, 0x41, 0x42},
       "Exar DLE processing mode.", "exar modem"},
      {"unknown escape dropped", true, false, false, false, "\x10\x41\x42", {0x42}, "DLE/error -> {65}",
       "unknown dle escape sequence [65]"},
      {"Class 2 reverses", false, false, false, false, "\x80", {0x01}, "", ""},
      {"Class 2.0 keeps", false, true, false, false, "\x80", {0x80}, "", ""},
      {"Class 2.0 on USR firmware reverses", false, true, true, false, "\x80", {0x01}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRun();
    SetUp();
    ClearConsole();
    Config& config = TheRun().config;
    config.Class1 = c.class1;
    config.Class20 = c.class20;
    config.UsrFirmware = c.usr;
    config.ExarDle = c.exar;
    // An EOL (the same in either bit order) ends the line the bytes begin;
    // the page is then cut after it and its RTC completed.
    std::vector<uint8_t> data = ReceiveInto('Z', c.sent + std::string("\x00\x00\x81", 3) + DleEtx);
    ASSERT_EQ(data.size(), c.stored.size() + 3 + 10);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(c.stored.size())), c.stored);
    std::string log = LogText();
    EXPECT_NE(log.find("no rtc at end of page"), std::string::npos);
    EXPECT_NE(log.find(c.log), std::string::npos);
    EXPECT_NE(ScreenText().find(c.console), std::string::npos);
  }
}

TEST_F(PageData, BytesAfterTheRtcAreCountedNotStored) {
  std::vector<uint8_t> rtc;
  for (int i = 0; i < 6; ++i) rtc.insert(rtc.end(), {0x00, 0x80});
  std::vector<uint8_t> data = ReceiveInto('Z', ModemStream(rtc, true) + std::string(300, '\x55') + DleEtx);
  EXPECT_EQ(data, rtc);
  EXPECT_NE(LogText().find("extra bytes [300]"), std::string::npos);
  EXPECT_NE(ScreenText().find("NOTICE: TruncatedByte=300"), std::string::npos);
}

TEST_F(PageData, SilenceEndsThePageAndKeepsWhatArrived) {
  Bitmap picture = TestPicture(8, 11);
  // The lines arrive, then the modem falls silent before RTC and DLE ETX;
  // a DLE waiting for its second byte does not wait longer than that.
  std::string stream = ModemStream(CodePage(picture, 0), true) + "\x10";
  double start = ClockSeconds();
  std::vector<uint8_t> data = ReceiveInto('Z', stream);
  EXPECT_GE(ClockSeconds() - start, 10.0);
  EXPECT_LT(ClockSeconds() - start, 11.0);
  EXPECT_TRUE(TheRun().call.SessionDone);
  EXPECT_NE(LogText().find("fax image timeout"), std::string::npos);
  EXPECT_NE(ScreenText().find("UHOH!!"), std::string::npos);
  ExpectDecodes(data, picture);
}

TEST_F(PageData, ZyxelPageEndsAtItsRtcOnceTheLineSettles) {
  TheRun().config.ZyxelMode = true;
  line_->carrier = true;
  Bitmap picture = TestPicture(10, 5);
  std::vector<uint8_t> page = CodePage(picture, 5);
  // No DLE processing: these bytes are data, and what follows the RTC is dropped.
  std::string stream(page.begin(), page.end());
  stream += "\x10\x03\x10 trailing";
  double start = ClockSeconds();
  std::vector<uint8_t> data = ReceiveInto('Z', stream);
  EXPECT_EQ(data, page);
  EXPECT_GE(ClockSeconds() - start, 1.5);
  EXPECT_FALSE(TheRun().call.SessionDone);
  EXPECT_NE(ScreenText().find("Waiting for line to settle."), std::string::npos);

  // Carrier gone in the middle of the next page.
  line_->carrier = false;
  TheRun().config.FaxType = 'Z';
  CreateFaxFile();
  ReceivePage("");
  EXPECT_TRUE(TheRun().call.SessionDone);
  EXPECT_NE(LogText().find("loss of fax carrier"), std::string::npos);
}

// A modem that goes on sending after a ZyXEL page's RTC does not keep the
// call waiting for ever: the page is whole, the call goes on.
TEST_F(PageData, ZyxelLineThatNeverSettlesIsNotWaitedForWithoutEnd) {
  struct ChatteringClock : ManualClock {
    MemoryLine* line = nullptr;
    void Idle(int ms) override {
      ManualClock::Idle(ms);
      line->Feed("noise");
    }
  } chattering;
  TheRun().config.ZyxelMode = true;
  TheRun().config.FaxType = 'Z';
  line_->carrier = true;
  CreateFaxFile();
  Bitmap picture = TestPicture(10, 5);
  std::vector<uint8_t> page = CodePage(picture, 5);
  ResetPageData();
  BeginReceivedPage();
  line_->Feed(std::string(page.begin(), page.end()));
  chattering.Set(clock_.Now());
  chattering.line = line_;
  SetClock(&chattering);
  double start = ClockSeconds();
  ReceivePageData();
  double waited = ClockSeconds() - start;
  SetClock(&clock_);
  UpdateFaxFileAfterPage();
  std::vector<uint8_t> data = StoredData();
  EXPECT_EQ(data, page);
  EXPECT_GE(waited, 60.0);
  EXPECT_LT(waited, 62.0);
  EXPECT_FALSE(TheRun().call.SessionDone);
}

TEST_F(PageData, TwoDimensionalQfxCallIsWrittenAsZfaxWithItsFlags) {
  ::Run& run = TheRun();
  run.config.FaxType = 'Q';
  CreateFaxFile();  // a QFX header, as the Class 1 DCS comes later
  run.state.LastResponse = "+FDCS:1,3,0,2,1,0,0,0";
  DecodeSessionParams(true);
  EXPECT_EQ(run.config.FaxType, 'Z');
  EXPECT_NE(ScreenText().find("WARNING: QFX FORMAT DOES NOT SUPPORT 2D ENCODING"), std::string::npos);

  Bitmap picture = TestPicture(20, 9);
  std::vector<uint8_t> page = CodePage(picture, 5, true);
  ReceivePage(ModemStream(page, true) + DleEtx);
  CloseFaxFile();
  std::vector<uint8_t> file = ReadBytes(run.call.TempFaxFile.Path());
  FaxFileHeader header;
  ASSERT_EQ(ReadFaxFileHeader(file, header), HeaderStatus::Ok);
  EXPECT_EQ(header.format, FaxFormat::Zfax);
  EXPECT_EQ(header.pageCount, 1);
  EXPECT_EQ(header.imageFlags, 3);
  EXPECT_EQ(header.pageWidth, 1728);
  std::vector<uint8_t> data(file.begin() + 16, file.end());
  EXPECT_EQ(data, page);
  EXPECT_EQ(CountFaxPages(data, true), 1);
  ExpectDecodes(data, picture, true);
  EXPECT_NE(LogText().find("]  lines [20]"), std::string::npos);
}

TEST_F(PageData, FineClass1PageGetsItsResolutionIntoTheQfxHeader) {
  ::Run& run = TheRun();
  run.config.Class1 = true;
  run.config.FaxType = 'Q';
  CreateFaxFile();
  // The DCS of a Class 1 call arrives after the file was made.
  run.call.FrameBuffer = {0xFF, 0x13, 0x83, 0x00, 0x46, 0x00, 0x00, 0x10, 0x03};
  DecodeSessionParams(true);
  std::vector<uint8_t> page = CodePage(TestPicture(4, 1), 5);
  ReceivePage(ModemStream(page, false) + DleEtx);
  CloseFaxFile();
  std::vector<uint8_t> file = ReadBytes(run.call.TempFaxFile.Path());
  EXPECT_EQ(GetLe16(file, 16), 1);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 1536, file.end()), page);
}

}  // namespace
