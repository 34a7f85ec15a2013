// Session parameters from reports, frames and the ZyXEL line; the panel
// fields, refusals and the frames built from the same tables.
#include <algorithm>

#include "fax_params.h"
#include "strings.h"
#include "reception_fixture.h"

namespace {

// Feeds one report line or one Class 1 frame to DecodeSessionParams, then reads back the panel
// fields and the parsed parameters.
class Params : public ReceptionFixture {
 protected:
  // Columns are counted from 1 as on screen, so substr needs column - 1.
  std::string Field(int column, int row, int width) { return RowText(row).substr(column - 1, width); }
  FaxParams& P() { return TheRun().call.fax; }
  // The tests expect -1 when decoding does not end the run.
  int Decode(const std::string& line, bool negotiated) {
    TheRun().state.LastResponse = line;
    return EndCode([&] { DecodeSessionParams(negotiated); });
  }
  // Builds a nine-byte frame: FF 13, then 83h for a negotiated DCS or 80h for a DIS, then a
  // capability field whose octets 2 and 3 alone vary, and DLE ETX at the end.
  int DecodeFrame(uint8_t octet2, uint8_t octet3, bool negotiated) {
    TheRun().config.Class1 = true;
    TheRun().call.FrameBuffer = {0xFF, 0x13, static_cast<uint8_t>(negotiated ? 0x83 : 0x80), 0x00, octet2, octet3,
                                 0x00, 0x10, 0x03};
    return EndCode([&] { DecodeSessionParams(negotiated); });
  }
};

// Covers Class 2 reports with and without spaces after the commas, plus the +FCS form. Each must
// set flags, rate, width, scan time, minimum line bytes and QFX resolution, and fill the panel.
TEST_F(Params, Class2Reports) {
  struct Case {
    std::string line;
    uint16_t imageFlags, bitRate, width;
    uint8_t scanMs;
    uint16_t minLineBytes, qfxResolution;
    std::string speed, resolution, coding, dimensions, scanText;
  };
  const Case cases[] = {
      {"+FDCS:1,3,0,2,0,0,0,0", 1, 9600, 1728, 0, 0, 1, "9600 bps v.29  ", "High, 196 lpi ", "1D-MH",
       "1728 pixels/any length", " 0 ms/ln"},
      {"+FDCS: 1, 3, 0, 2, 0, 0, 0, 0", 1, 9600, 1728, 0, 0, 1, "9600 bps v.29  ", "High, 196 lpi ", "1D-MH",
       "1728 pixels/any length", " 0 ms/ln"},
      {"+FCS:0,5,0,0,1,0,0,5", 2, 14400, 1728, 20, 37, 2, "14400 bps v.17 ", "Normal, 98 lpi", "2D-MR",
       "1728 pixels/A4", "20 ms/ln"},
      {"+FDCS:0,1,7,1,0,0,0,7", 0, 4800, 1728, 40, 25, 2, "4800 bps v27ter", "Normal, 98 lpi", "1D-MH",
       "???? pixels/B4", "40 ms/ln"},
      {"+FDCS:0,0,4,5,0,0,0,3", 0, 2400, 864, 10, 4, 2, "2400 bps v27ter", "Normal, 98 lpi", "1D-MH", "????",
       "10 ms/ln"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(Decode(c.line, true), -1);
    EXPECT_EQ(P().ImageFlags, c.imageFlags);
    EXPECT_EQ(P().BitRate, c.bitRate);
    EXPECT_EQ(P().PageWidth, c.width);
    EXPECT_EQ(P().ScanTimeMs, c.scanMs);
    EXPECT_EQ(P().MinLineBytes, c.minLineBytes);
    EXPECT_EQ(P().QfxResolution, c.qfxResolution);
    EXPECT_EQ(Field(55, 3, 15), c.speed);
    EXPECT_EQ(Field(71, 3, 8), c.scanText);  // ends in column 78
    EXPECT_EQ(Field(55, 4, 14), c.resolution);
    EXPECT_EQ(Field(74, 4, 5), c.coding);
    EXPECT_EQ(TrimRight(Field(55, 5, 24)), c.dimensions);
  }
  std::string log = LogText();
  EXPECT_NE(log.find("c2dcsf [1,3,0,2,0,0,0,0]"), std::string::npos);
  EXPECT_NE(log.find("fax dce [14400]"), std::string::npos);
  EXPECT_NE(log.find("bad page width code [0,1,7,1,0,0,0,7]"), std::string::npos);
  EXPECT_NE(log.find("bad page length code [0,0,4,5,0,0,0,3]"), std::string::npos);
}

// A +FCS report switches the run to Class 2.0. Because that report asks for 2D coding, QFX becomes
// ZFAX. A second identical report must not announce the switch again.
TEST_F(Params, Class20ReportSwitchesOnceAndTurnsQfxIntoZfax) {
  ::Run& run = TheRun();
  run.config.FaxType = 'Q';
  ASSERT_EQ(Decode("+FCS:0,5,0,0,1,0,0,5", true), -1);
  ASSERT_EQ(Decode("+FCS:0,5,0,0,1,0,0,5", true), -1);
  EXPECT_TRUE(run.config.Class20);
  EXPECT_EQ(run.config.FaxType, 'Z');
  std::string screen = ScreenText();
  std::size_t first = screen.find("Switched to Class 2.0 fax mode.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(screen.find("Switched to Class 2.0 fax mode.", first + 1), std::string::npos);
  std::string log = LogText();
  EXPECT_NE(log.find("two dimensional encoding"), std::string::npos);
  EXPECT_NE(log.find("switched to zfax file format"), std::string::npos);
  // The bit rate is logged only when it changes.
  EXPECT_EQ(log.find("fax dce [14400]"), log.rfind("fax dce [14400]"));
}

// Some scan-time codes depend on the first field, the resolution. Code 4 gives 10 ms at fine and
// 20 at normal, code 2 gives 5 at fine, and code 6 gives 40 at normal.
TEST_F(Params, ScanTimeCodesThatDependOnResolution) {
  struct Case {
    std::string line;
    uint8_t ms;
  };
  for (const Case& c : {Case{"+FDCS:1,3,0,2,0,0,0,4", 10}, Case{"+FDCS:0,3,0,2,0,0,0,4", 20},
                        Case{"+FDCS:1,3,0,2,0,0,0,2", 5}, Case{"+FDCS:0,3,0,2,0,0,0,6", 40}}) {
    ASSERT_EQ(Decode(c.line, true), -1);
    EXPECT_EQ(P().ScanTimeMs, c.ms) << c.line;
  }
}

// The DCS octets 46h 00h read as the codes 1,3,0,0,0,0,0,5: fine, 9600, 1728 wide, A4, 20 ms.
TEST_F(Params, Class1Frames) {
  ASSERT_EQ(DecodeFrame(0x46, 0x00, true), -1);
  EXPECT_EQ(P().ImageFlags, 1);
  EXPECT_EQ(P().BitRate, 9600);
  EXPECT_EQ(P().PageWidth, 1728);
  EXPECT_EQ(P().ScanTimeMs, 20);
  EXPECT_EQ(TrimRight(Field(55, 5, 24)), "1728 pixels/A4");
  EXPECT_NE(LogText().find("c1dcsf [1,3,0,0,0,0,0,5]"), std::string::npos);

  // Rate bits 1Ch: 9600 in a DIS, nothing in a DCS.
  P().ImageFlags = 0;
  // As a DIS, rate bits 1Ch give 9600. As a DCS they give rate code 9, which ends the run with 1
  // and shows Cannot determine.
  ASSERT_EQ(DecodeFrame(0x1C, 0x00, false), -1);
  EXPECT_EQ(P().BitRate, 9600);
  EXPECT_EQ(DecodeFrame(0x1C, 0x00, true), 1);
  EXPECT_NE(LogText().find("bad fax dce code [0,9,0,0,0,0,0,5]"), std::string::npos);
  EXPECT_EQ(Field(55, 3, 16), "Cannot determine");
  EXPECT_EQ(CellAt(55, 3).attr, 28);
}

// ParamCodesFromFrame turns octets 2 and 3 into the eight Class 2 codes, and the same bits can
// read differently in a DCS and a DIS.
TEST_F(Params, FrameCodeTables) {
  // DCS and DIS rate and scan bits where the two readings differ.
  EXPECT_EQ(ParamCodesFromFrame(0x2C, 0x30, true), "0,2,0,0,0,0,0,9");
  EXPECT_EQ(ParamCodesFromFrame(0x2C, 0x30, false), "0,5,0,0,0,0,0,4");
  EXPECT_EQ(ParamCodesFromFrame(0x24, 0x60, true), "0,3,0,0,0,0,0,9");
  EXPECT_EQ(ParamCodesFromFrame(0x24, 0x60, false), "0,9,0,0,0,0,0,2");
  EXPECT_EQ(ParamCodesFromFrame(0xE8, 0x7F, true), "1,4,9,9,1,0,0,0");
}

// A single ZyXEL /S line gives the rate (1440 is read as 14400), the parameters and the remote id
// padded to 20.
TEST_F(Params, ZyxelLineGivesParametersAndIdentity) {
  TheRun().config.ZyxelMode = true;
  ASSERT_EQ(Decode("/S1440 1 0 0 2 5 REMOTE ID", true), -1);
  EXPECT_EQ(P().BitRate, 14400);
  EXPECT_EQ(P().ImageFlags, 1);
  EXPECT_EQ(P().ScanTimeMs, 20);
  EXPECT_EQ(TheRun().call.RemoteId, "REMOTE ID           ");
  EXPECT_NE(LogText().find("zydcsf [1,5,0,2,0,0,0,5]"), std::string::npos);
}

// In send mode with extended results, a DIS that lacks fine or 2D when the pages need it ends the
// run with 16 or 17 after AT+FK.
TEST_F(Params, CapabilitiesThatCannotTakeThePagesRefuseTheCall) {
  // Each refusal ends the session with the remote before the call fails.
  Answer({"OK\r\n", "OK\r\n", "OK\r\n"});
  ::Run& run = TheRun();
  run.config.ExtendedResults = true;
  run.state.RunMode = SendMode;

  P().ImageFlags = 1;  // fine pages to send, the remote takes normal only
  EXPECT_EQ(Decode("+FDIS:0,5,0,2,1,0,0,0", false), 16);
  EXPECT_NE(LogText().find("remote does not accept high resolution documents"), std::string::npos);
  OpenLogs();  // the end of the run closed them

  P().ImageFlags = 2;  // two-dimensional pages, the remote takes 1D only
  EXPECT_EQ(Decode("+FDIS:1,5,0,2,0,0,0,0", false), 17);
  EXPECT_NE(LogText().find("remote does not accept 2d faxes"), std::string::npos);
  // One AT+FK per refusal, so two by this point.
  EXPECT_EQ(std::count_if(commands_.begin(), commands_.end(),
                          [](const std::string& c) { return c.find("AT+FK") != std::string::npos; }),
            2);
  OpenLogs();

  P().ImageFlags = 3;  // both accepted: nothing happens
  EXPECT_EQ(Decode("+FDIS:1,5,0,2,1,0,0,0", false), -1);
}

// BuildDcsFrame is checked for each rate code together with varied scan times and flags, and the
// rate code is read back from the built frame.
TEST_F(Params, DcsAndTheFramesTarnoBuilds) {
  struct Case {
    uint8_t rateCode, scanMs;
    uint16_t imageFlags;
    uint8_t o2, o3;
  };
  for (Case c : {Case{0, 0, 0, 0x02, 0xF8}, Case{1, 5, 1, 0x4A, 0x98}, Case{2, 10, 2, 0x8E, 0xA8},
                 Case{3, 20, 3, 0xC6, 0x88}, Case{4, 40, 0, 0x2A, 0xC8}, Case{5, 0, 0, 0x22, 0xF8}}) {
    FaxParams p;
    p.BitRateCode = c.rateCode;
    p.ScanTimeMs = c.scanMs;
    p.ImageFlags = c.imageFlags;
    EXPECT_EQ(BuildDcsFrame(p), (std::vector<uint8_t>{0xFF, 0x13, 0x83, 0x00, c.o2, c.o3, 0x00, 0x10, 0x03}))
        << int(c.rateCode);
    // What the sender builds, the receiver reads back.
    std::string codes = ParamCodesFromFrame(c.o2, c.o3, true);
    // Index 2 of the comma-separated codes is the second code, the bit rate.
    EXPECT_EQ(codes[2], '0' + c.rateCode);
  }
  // 111 goes into octet 2 as 6Fh, and octet 3 is the same as in the rate-0 DCS.
  EXPECT_EQ(BuildDisFrame(111), (std::vector<uint8_t>{0xFF, 0x13, 0x80, 0x00, 0x6F, 0xF8, 0x00, 0x10, 0x03}));
  EXPECT_EQ(BuildShortFrame(Fcf::MCF), (std::vector<uint8_t>{0xFF, 0x13, 0x8C, 0x10, 0x03}));
  // IsDcn takes a raw FCF byte: FAh counts as DCN, the MCF value does not.
  EXPECT_TRUE(IsDcn(0xFA));
  EXPECT_FALSE(IsDcn(static_cast<uint8_t>(Fcf::MCF)));
}

}  // namespace
