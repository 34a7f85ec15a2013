/*
 * Runs the host-mode wait between calls. HostLoop loads the statistics record, initialises the
 * modem, seeds the box position and draws the status box, then repeats HostPass. HostPass sleeps
 * to the next whole second, redraws the clock, moves the box and runs EventCheck every ten
 * seconds, handles keys and scans the port for a ring. The record lives in TheHost();
 * SaveHostRecord writes it back, and ResetStatistics and EventCheck call it.
 */
#include "host_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "answer.h"
#include "bytes.h"
#include "call_state.h"
#include "console.h"
#include "data_caller.h"
#include "errorlevels.h"
#include "events.h"
#include "exits.h"
#include "modem.h"
#include "modem_setup.h"
#include "modes.h"
#include "panel.h"
#include "run.h"
#include "screen.h"
#include "serial_port.h"
#include "strings.h"

namespace {

constexpr int BoxInnerWidth = 33;
constexpr int BoxInnerHeight = 14;
constexpr uint8_t BoxAttr = 31;
constexpr uint8_t LabelAttr = 30;
constexpr uint8_t ValueAttr = 27;
constexpr uint8_t KeyHelpAttr = 29;
constexpr int HopSeconds = 10;
constexpr int MaxBoxColumn = 46;
// Letters are indexed by scan code minus FirstAltScan, so scan 16 gives Q; a dot stands for a code
// with no letter.
constexpr const char* AltLetters = "QWERTYUIOP....ASDFGHJKL.....ZXCVBNM";
constexpr int FirstAltScan = 16;
constexpr int LastAltScan = 50;
constexpr uint8_t NoExitKey = 1;

constexpr int KeyCtrlA = 0x01;
constexpr int KeyEnter = 0x0D;
constexpr int KeyCtrlR = 0x12;
constexpr int KeyEsc = 0x1B;


std::string Two(int n) { return ZeroPad(NumberToText(n), 2); }

std::string Counter(uint16_t n) { return BlankPad(NumberToText(n), 5); }

HostRecord FreshRecord() {
  LocalTime now = CurrentClock().Now();
  HostRecord record;
  // The counts keep their defaults; only the reset time and date are stamped with now.
  record.resetTime = PackDosTime(now);
  record.resetDate = PackDosDate(now);
  return record;
}

void ShowTime(const LocalTime& t) { WriteAt(TheHost().boxX + 25, TheHost().boxY + 5, ValueAttr, ClockText(t)); }

void Tone() {
  ConsoleWrite("\a");
  DelayMs(200);
}

[[noreturn]] void LocalLogon() {
  Run& run = TheRun();
  FillScreen(ColourPlain, 0xFF);
  HeaderPanel();
  LogPlain("");
  LogEvent("local logon");
  WriteBoardScript({"LOCAL", run.config.PortName, NumberToText(TheHost().nextEventMinutes)});
  BusyOut();
  ExitWithErrorlevel(Errorlevel::LocalLogon);
}

void ExtendedKey(int scan) {
  Run& run = TheRun();
  FillScreen(ColourPlain, 0xFF);
  // The screen is cleared whatever the key. Only a scan code in range whose ExitKeys entry is not
  // NoExitKey ends the run, with that entry as the errorlevel; any other key gets a tone.
  if (scan >= FirstAltScan && scan <= LastAltScan && run.config.ExitKeys[static_cast<std::size_t>(scan)] != NoExitKey) {
    HeaderPanel();
    ConsoleWriteLine(std::string("<Alt-") + AltLetters[scan - FirstAltScan] + "> pressed.");
    Terminate(run.config.ExitKeys[static_cast<std::size_t>(scan)]);
  }
  Tone();
}

void HostKey() {
  int key = ReadKeyCode();
  switch (key) {
    // A zero code introduces an extended key, which is read as the next code.
    case 0:
      ExtendedKey(ReadKeyCode());
      break;
    case KeyCtrlA:
      ModemSend(TheRun().config.AnswerCommand + "\r");
      // AnswerCall and LocalLogon never return, so neither case needs a break.
      AnswerCall();
    case KeyEnter:
      LocalLogon();
    case KeyCtrlR:
      ResetStatistics();
      DrawStatusBox();
      // DrawStatusBox writes only the "Next event" label, so EventCheck refills its value.
      EventCheck();
      break;
    case KeyEsc:
      FillScreen(ColourPlain, 0xFF);
      HeaderPanel();
      Terminate(Errorlevel::Ended);
    default:
      break;
  }
}

void HopBox() {
  BeginScreenUpdate();
  // The box at its old place is drawn over with attribute 0 before a new place is chosen.
  DrawBox(TheHost().boxX, TheHost().boxY, BoxInnerWidth, BoxInnerHeight, 0, 0);
  EndScreenUpdate();
  TheHost().boxX = std::uniform_int_distribution<int>(1, MaxBoxColumn)(TheHost().boxRandom);
  // The row runs from 1 to ScreenRows - 15, and is at least 1; 25 rows give rows 1 to 10.
  TheHost().boxY = std::uniform_int_distribution<int>(1, std::max(1, Screen().ScreenRows - 15))(TheHost().boxRandom);
  DrawStatusBox();
}

// Nothing in the host loop happens between whole seconds unless a key or
// the modem wakes it; an unfinished key sequence needs the short tick for
// its timeout.
void IdleUntilNextSecond() {
  if (KeySequenceUnfinished()) {
    GiveTimeSlice();
    return;
  }
  LocalTime now = CurrentClock().Now();
  // This sleeps until just past the next second: at 37 hundredths, 1000 - 370 + 2 gives 632.
  GiveTimeSlice(1000 - now.hundredths * 10 + 2);
}

void HostPass() {
  const Config& config = TheRun().config;
  IdleUntilNextSecond();
  LocalTime now = CurrentClock().Now();
  long second = now.hour * 3600L + now.minute * 60L + now.second;
  if (second != TheHost().lastSecond) {
    // The test is on the previous second, so the hop and EventCheck come on the pass after a
    // second divisible by ten.
    if (TheHost().lastSecond % HopSeconds == 0) {
      if (config.HopStatusBox)
        HopBox();
      else
        ShowTime(now);
      EventCheck();
    }
    if (config.HopStatusBox) ShowTime(now);
    TheHost().lastSecond = second;
  }
  while (KeyWaiting()) HostKey();
  // Every byte the port holds is looked at now: the next pass may be a
  // second away, and bytes already read from the line do not wake it.
  uint8_t byte;
  while (PortPeek(byte)) {
    // A ring starts with "R"; the answering reads the whole line itself.
    if (byte == 'R') AnswerCall();
    // Bytes other than R are consumed and dropped; an R stays in the port for AnswerCall to read.
    PortReceive(byte);
  }
}

}  // namespace

std::string ClockText(const LocalTime& t) { return Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second); }

HostState& TheHost() { return TheRun().host; }

void LoadHostRecord() {
  std::string name = HostDataFileName();
  struct stat st;
  // The file is usable only if it is a regular file of exactly HostRecordSize bytes that can be
  // read and written; otherwise a fresh record replaces it.
  bool usable = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_size == static_cast<off_t>(HostRecordSize) && ::access(name.c_str(), R_OK | W_OK) == 0;
  if (!usable) {
    int error = WriteHostRecord(name, FreshRecord());
    if (error != 0) {
      ConsoleWriteLine("Error [" + NumberToText(error) + "] creating data file [" + name + "]");
      Terminate(Errorlevel::StartUpError);
    }
  }
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) IoFailure(name, errno, false);
  std::array<uint8_t, HostRecordSize> bytes{};
  ssize_t got = ::read(fd, bytes.data(), bytes.size());
  // errno is taken before close can change it; a short read without an errno is reported as EIO.
  int error = got < 0 ? errno : EIO;
  ::close(fd);
  if (got != static_cast<ssize_t>(bytes.size())) IoFailure(name, error, false);
  TheHost().record = DecodeHostRecord(bytes);
}

void SaveHostRecord() {
  std::string name = HostDataFileName();
  int error = WriteHostRecord(name, TheHost().record);
  if (error != 0) IoFailure(name, error, true);
}

void ResetStatistics() {
  TheHost().record = FreshRecord();
  SaveHostRecord();
}

void DrawStatusBox() {
  const Config& config = TheRun().config;
  const HostRecord& r = TheHost().record;
  const int x = TheHost().boxX, y = TheHost().boxY;
  const std::string separator = "\xCC" + RepeatChar('\xCD', BoxInnerWidth) + "\xB9";
  BeginScreenUpdate();
  DrawBox(x, y, BoxInnerWidth, BoxInnerHeight, BoxAttr, 2);
  WriteAt(x + 13, y + 1, LabelAttr, "T A R N O");
  WriteAt(x, y + 4, BoxAttr, separator);
  WriteAt(x + 2, y + 5, LabelAttr, "Current time");
  WriteAt(x + 25, y + 5, ValueAttr, ClockText(CurrentClock().Now()));
  WriteAt(x + 2, y + 6, LabelAttr, "No activity since");
  WriteAt(x + 25, y + 6, ValueAttr, TheRun().logs.TimeStamp);
  WriteAt(x + 2, y + 7, LabelAttr, config.SilentAnswer ? "Number of voice calls" : "Number of data calls");
  WriteAt(x + 28, y + 7, ValueAttr, Counter(r.calls));
  WriteAt(x + 2, y + 8, LabelAttr, "Number of received faxes");
  WriteAt(x + 28, y + 8, ValueAttr, Counter(r.faxesReceived));
  WriteAt(x + 2, y + 9, LabelAttr, "Number of aborted faxes");
  WriteAt(x + 28, y + 9, ValueAttr, Counter(r.faxesAborted));
  if (config.SilentAnswer) {
    WriteAt(x + 1, y + 10, ColourBanner, FitWidth(" Supra Silent Answer Mode", BoxInnerWidth));
  } else {
    WriteAt(x + 2, y + 10, LabelAttr, "Mail crash calls");
    WriteAt(x + 28, y + 10, ValueAttr, Counter(r.crashCalls));
  }
  WriteAt(x + 2, y + 11, LabelAttr, "Next event");
  WriteAt(x, y + 12, BoxAttr, separator);
  WriteAt(x + 2, y + 13, KeyHelpAttr, "[^R] Reset    [^A] Force Answer");
  WriteAt(x + 3, y + 13, BoxAttr, "^R");
  WriteAt(x + 17, y + 13, BoxAttr, "^A");
  WriteAt(x + 2, y + 14, KeyHelpAttr, "[Esc] Exit  [Enter] Local Logon");
  WriteAt(x + 3, y + 14, BoxAttr, "Esc");
  WriteAt(x + 15, y + 14, BoxAttr, "Enter");
  EndScreenUpdate();
}

void HostLoop() {
  Run& run = TheRun();
  run.host.statisticsKept = true;
  // Only a HostMode run loads the record from its file.
  if (run.state.RunMode == HostMode) LoadHostRecord();
  InitModem();  // ends an /INIT run
  LocalTime now = CurrentClock().Now();
  run.logs.TimeStamp = ClockText(now);
  TheHost().startMinute = now.hour * 60 + now.minute;
  TheHost().boxX = 1;
  TheHost().boxY = 1;
  // The seed goes down to the hundredth of a second, so the box positions differ from run to run.
  TheHost().boxRandom.seed(static_cast<uint32_t>(now.hour * 360000L + now.minute * 6000L + now.second * 100L + now.hundredths));
  CursorOff();
  FillScreen(ColourPlain, ' ');
  DrawStatusBox();
  // A RingMode run answers as soon as the box is drawn, without waiting for a RING.
  if (run.state.RunMode == RingMode) {
    ModemSend(run.config.AnswerCommand + "\r");
    AnswerCall();
  }
  EventCheck();
  for (;;) HostPass();
}
