// The end of a reception: numbered names, DOPRINT.SH and FAXIN.LOG, failed
// calls with their files and errorlevels, and the remote's identity.
#include <dirent.h>

#include <fstream>

#include "completion.h"
#include "fax_file.h"
#include "reception_fixture.h"
#include "strings.h"

namespace {

// Adds helpers that fill and list the fax directory, so each test can check which names the
// reception steps produced.
class Completion : public ReceptionFixture {
 protected:
  // Creates a one-byte file with the given name in the fax directory; the numbering tests only
  // care that the name exists.
  void Touch(const std::string& name) { std::ofstream(FaxPath(name)) << "x"; }
  // A closed temporary file of the current type, ready to be named.
  void MakeTempFile() {
    CreateFaxFile();
    CloseFaxFile();
  }
  // Skips every entry whose name starts with a dot, which drops . and .. as well. It sorts the
  // rest so the result can be compared with a fixed vector whatever order readdir returns.
  std::vector<std::string> FaxDirNames() {
    std::vector<std::string> names;
    DIR* d = ::opendir(TheRun().config.FaxDir.c_str());
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Pins every column of one FAXIN.LOG record. The date loses its year and the time its seconds.
// Then come the elapsed time, file size and bit rate, a mark and the bare file name, the remote id
// padded to 20, the page count and the status, 79 characters in all.
TEST_F(Completion, FaxInLogRecordIsExact) {
  ::Run& run = TheRun();
  run.logs.DateStamp = "12-10-26";
  run.logs.TimeStamp = "14:03:41";
  run.panel.ElapsedText = "01:23";
  CallState& call = run.call;
  call.FileSize = 45678;
  call.fax.BitRate = 9600;
  call.fax.ImageFlags = 1;
  call.RemoteId = FitWidth("+1 555 0100", 20);
  call.PagesReceived = 3;
  call.DocumentComplete = true;
  // The record keeps only the file name; the directory that FaxPath adds does not appear.
  std::string record = FaxInLogRecord(FaxPath("FAX0007.QFX"));
  EXPECT_EQ(record, "12-10 14:03 01:23   45678  9600*FAX0007.QFX  +1 555 0100            3  Finished");
  EXPECT_EQ(record.size(), 79u);
  // Flags and completeness change together here, so the '#' mark is tied to this pair of values
  // and not to either one alone.
  call.DocumentComplete = false;
  call.fax.ImageFlags = 3;
  // The 12 characters starting at index 31 are the mark followed by the 11-character name.
  EXPECT_EQ(FaxInLogRecord(FaxPath("FAX0007.FAX")).substr(31, 12), "#FAX0007.FAX");
  // A name given without a directory produces the same tail, and an unfinished document ends the
  // record with Not Done.
  EXPECT_TRUE(FaxInLogRecord("FAX0007.FAX").ends_with("3  Not Done"));
}

// Two receptions in a row append to FAXIN.LOG and DOPRINT.SH. DOPRINT.SH is then run by a real
// shell, which proves that the paths it holds reach the print script whole and are never run as
// commands.
TEST_F(Completion, RecordsGoToFaxInLogAndDoprint) {
  ::Run& run = TheRun();
  // Directories that a shell would read specially must not change what runs.
  run.config.HomeDir = MakeTempDir("completion") + "/home dir's";
  ::mkdir(run.config.HomeDir.c_str(), 0755);
  // The fax directory's name contains a command substitution. If DOPRINT.SH left it unquoted,
  // running it with the home directory as working directory would create a file named pwned there.
  run.config.FaxDir = run.config.HomeDir + "/fax $(touch pwned)";
  ::mkdir(run.config.FaxDir.c_str(), 0755);
  // EXEPRINT.SH appends its first argument to a file named printed beside the script, so the test
  // sees exactly which paths DOPRINT.SH passed to it.
  WriteFile(JoinPath(run.config.HomeDir, "EXEPRINT.SH"),
            "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/printed\"\n");

  MakeTempFile();
  // Naming leaves the final path in LastResponse, and the test captures it before the next
  // reception overwrites it.
  NameReceivedFile("FAX");
  std::string first = run.state.LastResponse;
  WriteCompletionRecords();
  MakeTempFile();
  NameReceivedFile("FAX");
  std::string second = run.state.LastResponse;
  WriteCompletionRecords();
  EXPECT_EQ(first, run.config.FaxDir + "/FAX0001.FAX");
  EXPECT_EQ(second, run.config.FaxDir + "/FAX0002.FAX");

  // The heading and the 79-dash rule appear only once, followed by one record per reception, so
  // two receptions give four lines.
  std::vector<std::string> faxin = SplitLines(ReadFile(JoinPath(run.config.HomeDir, "FAXIN.LOG")));
  ASSERT_EQ(faxin.size(), 4u);
  EXPECT_EQ(faxin[0], FaxInLogHeading);
  EXPECT_EQ(faxin[1], std::string(79, '-'));
  // The bare name starts at index 32, one past the mark.
  EXPECT_EQ(faxin[2].substr(32, 11), "FAX0001.FAX");
  EXPECT_EQ(faxin[3].substr(32, 11), "FAX0002.FAX");

  std::string doprint = JoinPath(run.config.HomeDir, "DOPRINT.SH");
  std::vector<std::string> lines = SplitLines(ReadFile(doprint));
  ASSERT_EQ(lines.size(), 2u);
  // One line per reception, each starting with sh followed by a single-quoted word.
  EXPECT_TRUE(lines[0].starts_with("sh '")) << lines[0];
  ProgramRun sh;
  sh.program = "/bin/sh";
  sh.args = {doprint};
  sh.workDir = run.config.HomeDir;
  ProgramResult ran = RunProgram(sh);
  EXPECT_EQ(ran.exitCode, 0) << ran.output;
  // The print order matches the reception order, and the space, apostrophe and $( ) in the paths
  // arrive intact.
  EXPECT_EQ(ReadFile(JoinPath(run.config.HomeDir, "printed")), first + "\n" + second + "\n");
  EXPECT_FALSE(FileExists(JoinPath(run.config.HomeDir, "pwned")));

  // Plain paths are written as they are.
  EXPECT_EQ(ShellWord("/home/bbs/fax/FAX0001.QFX"), "/home/bbs/fax/FAX0001.QFX");
  // An apostrophe closes the quote, is written escaped, and the quote reopens, so it's becomes
  // 'it'\''s'.
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
}

// The next number is one above the highest among ordinary files that carry the prefix and a fax
// extension, whichever extension. Here FAX0009.FAX gives 10 even though the new file is .QFX.
TEST_F(Completion, NumbersFollowTheHighestOfEachPrefix) {
  ::Run& run = TheRun();
  Touch("FAX0001.QFX");
  Touch("FAX0009.FAX");
  Touch("FAX00A1.QFX");  // not a number: counts as 0
  Touch("FAX0050.TXT");  // not a fax file
  ::mkdir(FaxPath("FAX0040.QFX").c_str(), 0755);  // not an ordinary file
  // Type Q gives the new name a .QFX extension.
  run.config.FaxType = 'Q';
  MakeTempFile();
  NameReceivedFile("FAX");
  EXPECT_EQ(run.state.LastResponse, FaxPath("FAX0010.QFX"));
  EXPECT_TRUE(FileExists(FaxPath("FAX0010.QFX")));
  // The temporary file is gone afterwards, so naming moved it rather than copied it.
  EXPECT_FALSE(FileExists(TempFaxFileName()));
  EXPECT_NE(ScreenText().find("Fax saved [" + FaxPath("FAX0010.QFX") + "]"), std::string::npos);
  EXPECT_NE(LogText().find("fax saved [" + FaxPath("FAX0010.QFX") + "]"), std::string::npos);

  // A new prefix has no files yet, so numbering starts at 0001, and type Z gives .FAX.
  run.config.FaxType = 'Z';
  MakeTempFile();
  NameReceivedFile("BAD");
  EXPECT_EQ(run.state.LastResponse, FaxPath("BAD0001.FAX"));
}

// Once 9999 is taken, the smallest number not used under either extension is chosen. 0001 and 0003
// (as .QFX) are taken, so the result is 2.
TEST_F(Completion, PastNumber9999TheLowestFreeNumberIsUsed) {
  Touch("FAX9999.FAX");
  Touch("FAX0001.FAX");
  Touch("FAX0003.QFX");
  EXPECT_EQ(NextFaxNumber(TheRun().config.FaxDir, "FAX"), 2);
  // This fills 2 to 9998, so every number from 1 to 9999 is taken, and NextFaxNumber then returns
  // 0.
  for (int n = 2; n < 9999; ++n) Touch("FAX" + ZeroPad(NumberToText(n), 4) + ".FAX");
  EXPECT_EQ(NextFaxNumber(TheRun().config.FaxDir, "FAX"), 0);

  // Every number taken: the rename fails and the received file stays.
  MakeTempFile();
  // The run ends with code 0, the log holds error 17 from the rename, and the received temporary
  // file stays in place.
  EXPECT_EQ(EndCode([] { NameReceivedFile("FAX"); }), 0);
  EXPECT_NE(LogText().find("error [17] renaming fax file."), std::string::npos);
  EXPECT_TRUE(FileExists(TempFaxFileName()));
}

// A session that fails after two pages keeps them: the call file is renamed with the BAD prefix,
// and its pages decode back to the original pictures.
TEST_F(Completion, FailedRearEndReceptionKeepsItsPagesAsBad) {
  Bitmap first = TestPicture(10, 21), second = TestPicture(16, 22);
  CreateFaxFile();
  ReceivePage(ModemStream(CodePage(first, 5), true) + DleEtx);
  ReceivePage(ModemStream(CodePage(second, 5), true) + DleEtx);
  // This response holds a 1Ah byte, which the log further down is expected to show as '!'.
  TheRun().state.LastResponse = "+FHS:\x1A" "02";
  // A timeout failure ends the run with 1 when extended results are not switched on.
  EXPECT_EQ(EndCode([] { FailSession(FailTimeout); }), 1);

  EXPECT_EQ(FaxDirNames(), std::vector<std::string>{"BAD0001.FAX"});
  std::vector<uint8_t> file = ReadBytes(FaxPath("BAD0001.FAX"));
  FaxFileHeader header;
  ASSERT_EQ(ReadFaxFileHeader(file, header), HeaderStatus::Ok);
  EXPECT_EQ(header.pageCount, 2);
  // The 16-byte header is skipped, and the pages are split as one-dimensional data.
  FaxPages pages = SplitPages(std::vector<uint8_t>(file.begin() + 16, file.end()), false);
  ASSERT_EQ(pages.pages.size(), 2u);
  EXPECT_EQ(Difference(first, DecodePage(pages.pages[0], false)), "");
  EXPECT_EQ(Difference(second, DecodePage(pages.pages[1], false)), "");

  std::string log = LogText();
  EXPECT_NE(log.find("40 second timeout"), std::string::npos);
  EXPECT_NE(log.find("debug [+FHS:!02]"), std::string::npos);
  EXPECT_NE(ScreenText().find(" <<< Timeout >>> "), std::string::npos);
}

// When a failure comes before any page data, the call file is removed instead of kept as BAD. This
// holds for both file types and in host mode.
TEST_F(Completion, FailedReceptionWithoutPageDataLeavesNoFile) {
  for (char type : {'Z', 'Q'}) {
    SCOPED_TRACE(type);
    // Each pass starts from a fresh run, so files and log text from the earlier pass cannot
    // satisfy its checks.
    ResetRun();
    SetUp();
    TheRun().config.FaxType = type;
    TheRun().config.ExtendedResults = true;
    CreateFaxFile();
    TheRun().state.LastResponse = "no dcs";
    EXPECT_EQ(EndCode([] { FailSession(FailNoDcs); }), 1);
    EXPECT_EQ(FaxDirNames(), std::vector<std::string>{});
    EXPECT_NE(LogText().find("never got dcs from remote"), std::string::npos);
  }
  // In host mode too.
  ResetRun();
  SetUp();
  TheRun().state.RunMode = HostMode;
  CreateFaxFile();
  EXPECT_EQ(EndCode([] { FailSession(FailHdlcTimeout); }), 1);
  EXPECT_EQ(FaxDirNames(), std::vector<std::string>{});
}

// Each failure reason has a plain errorlevel (1 throughout this table), an extended one, a log
// phrase, and a short note that reaches faxOutNote in send mode.
TEST_F(Completion, EveryReasonHasItsErrorlevelAndTexts) {
  struct Case {
    uint8_t reason;
    int plain, extended;
    std::string log, faxOut;
  };
  const Case cases[] = {
      {FailTimeout, 1, 14, "40 second timeout", "Timeout"},
      {FailHdlcTimeout, 1, 14, "hdlc frame timeout", "No HDLC"},
      {FailZyxelSync, 1, 14, "zyxel sync timeout", "No Sync"},
      {FailNoMcf, 1, 15, "eop: never got mcf", "No MCF"},
      {FailGotDcn, 1, 15, "eop: got dcn", "Got DCN"},
      {FailNoFine, 1, 16, "", "HR kill"},
      {FailNo2d, 1, 17, "", "2D kill"},
      {FailNoDcs, 1, 1, "never got dcs from remote", ""},
  };
  // The variable is static so that the captureless lambda stored in faxOutNote can write to it.
  static std::string note;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.reason));
    EXPECT_EQ(FailErrorlevel(c.reason, false), c.plain);
    ResetRun();
    SetUp();
    note.clear();
    TheRun().steps.faxOutNote = [](const std::string& n) { note = n; };
    TheRun().state.RunMode = SendMode;
    TheRun().config.ExtendedResults = true;
    // FrameText and LastResponse get different values, so the last debug line shows which of them
    // was logged.
    TheRun().call.FrameText = "255.19";
    TheRun().state.LastResponse = "why";
    EXPECT_EQ(EndCode([&] { FailSession(c.reason); }), c.extended);
    EXPECT_EQ(note, c.faxOut);
    std::string log = LogText();
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos);
    }
    // Reasons from 50 show their text on the console; the last line logged
    // is the frame for an HDLC time-out, nothing for a ZyXEL one.
    std::string last = c.reason == FailHdlcTimeout ? "255.19" : c.reason >= 50 || c.reason == FailZyxelSync ? "" : "why";
    EXPECT_NE(log.find("debug [" + last + "]"), std::string::npos) << log;
    if (c.reason >= 50) {
      EXPECT_NE(ScreenText().find(" why "), std::string::npos);
    }
  }
  // The callback is cleared so it does not outlive this test.
  TheRun().steps.faxOutNote = nullptr;
}

// Covers the remote's identity from a Class 2 +FTSI report, from an empty report and from a Class
// 1 frame, including how each is shown and logged.
TEST_F(Completion, RemoteIdentity) {
  ::Run& run = TheRun();
  run.state.LastResponse = "+FTSI: \" ABC \"";
  // 6 is the length of "+FTSI:". The quotes and surrounding spaces are stripped, and the id is
  // padded to 20.
  TakeRemoteId(6);
  EXPECT_EQ(run.call.RemoteId, "ABC" + std::string(17, ' '));
  EXPECT_EQ(RowText(2).substr(54, 20), run.call.RemoteId);
  // A real identity is shown with attribute 27; the null case below uses 28.
  EXPECT_EQ(CellAt(55, 2).attr, 27);
  EXPECT_NE(LogText().find("remote identity [ABC]"), std::string::npos);

  // A report with nothing after the colon stores Null Fax ID and shows Null ID Received.
  run.state.LastResponse = "+FTSI:";
  TakeRemoteId(6);
  EXPECT_EQ(run.call.RemoteId, "Null Fax ID" + std::string(9, ' '));
  EXPECT_EQ(RowText(2).substr(54, 16), "Null ID Received");
  EXPECT_EQ(CellAt(55, 2).attr, 28);
  EXPECT_NE(LogText().find("null id received"), std::string::npos);

  // Class 1: the identity travels last character first, and text from the
  // remote cannot break a log line.
  run.config.Class1 = true;
  std::string id = "AB\r\nfake line";
  std::string reversed(id.rbegin(), id.rend());
  // The frame carries 20 identity characters: padding spaces first, then the reversed id, so
  // reading it backward gives the id followed by spaces.
  std::string fif = std::string(20 - id.size(), ' ') + reversed;
  // The identity fills bytes 3 to 22 after FF 03 43, and DLE ETX at bytes 23 and 24 closes the
  // 25-byte frame.
  run.call.FrameBuffer = {0xFF, 0x03, 0x43};
  std::copy(fif.begin(), fif.end(), run.call.FrameBuffer.begin() + 3);
  run.call.FrameBuffer[23] = 0x10;
  run.call.FrameBuffer[24] = 0x03;
  run.call.FrameLength = 25;
  TakeRemoteId(0);
  // CR and LF each become '?', so text from the remote cannot begin a new log line.
  EXPECT_EQ(run.call.RemoteId, FitWidth("AB??fake line", 20));
  std::vector<std::string> log = SplitLines(LogText());
  EXPECT_TRUE(log.back().ends_with("  remote identity [AB??fake line]")) << log.back();
}

}  // namespace
