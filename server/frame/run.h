// The run-wide records: settings, run state, log state and the panel's
// texts. One Run owns them for the whole process; tests reset it.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "call_state.h"
#include "host_record.h"
#include "modem.h"
#include "run_steps.h"
#include "send_state.h"

inline constexpr const char* ProgramVersion = "1.40";
inline constexpr const char* ProgramTitle = "TARNO 1.40";

// The job of a run; other code compares against these numbers
// (below SendMode means a rear-end receive).
enum RunModeValue : uint8_t {
  NoMode = 0,
  RearFax = 1,
  RearSlow = 2,
  RearFast = 3,
  RearClass1 = 4,
  SendMode = 9,
  InitMode = 10,
  RingMode = 11,
  HostMode = 12,
};

struct EventEntry {
  uint16_t minutes = 0;  // after midnight
  uint8_t errorlevel = 0;
  uint16_t working = 0;  // the scheduler's own value
};

constexpr int MaxInitStrings = 5;
constexpr int MaxEvents = 20;
// Paths are kept whole (up to a counted string) rather than cut to the short
// DOS limits: a cut path would silently name another directory.
constexpr std::size_t MaxPathLength = 255;

struct Config {
  std::string HomeDir;
  std::string FaxDir;
  std::string ConfigFileName;
  std::string PortText;  // 8
  std::string PortName;  // 8
  bool PortDefined = false;
  bool SwitchDteForFax = true;
  char FaxType = 'Z';
  int32_t DteRate = 0;
  std::array<std::string, MaxInitStrings> InitStrings;  // 78 each
  uint8_t InitCount = 0;
  uint8_t RingsToAnswer = 1;
  std::string AnswerCommand = "AT+FAA=1;A";
  std::string DataBanner = "<LOAD>";
  std::string LoadingBanner = "Loading the bulletin board.  Please wait.";
  std::string EchoText = "<ECHO>";
  uint16_t MinCallerSpeed = 2400;
  std::string TooSlowText = "Please buy a faster modem.  Click.";
  std::string CrashString;  // 2
  uint8_t CrashErrorlevel = 1;
  std::array<EventEntry, MaxEvents> EventTable{};
  uint8_t EventCount = 0;
  std::string NodeId;  // 3
  std::string DialCommand = "ATDT";
  uint8_t MaxBusyRetries = 3;
  std::string ResetCommand = "ATZ";
  uint16_t RetryWait = 4;
  std::array<uint8_t, 51> ExitKeys{};  // by scan code 16..50; 1 = no exit key
  uint16_t DialTimeout = 40;
  std::string StationId = "TARNO 1.40";  // 20
  std::string BusyCommand = "ATH0M";
  std::string BannerTemplate =
      "To: %to21% From: %fr42% %mo2%/%dy2%/%yr2%  %hr2%:%mi2%  Pg %pg2%/%mp2%";
  std::string BannerFrom;  // 100
  std::string BannerTo;    // 100
  std::string FontFile;
  std::string SetupCommand = "AT";
  bool FaxMusic = true;
  bool NotifyResident = false;
  bool UsrFirmware = false;
  bool NoTrainDelay = false;
  bool ExtendedResults = false;
  bool ForceClass1 = false;
  bool ResumeAfterConnect = false;
  bool MultiDocument = false;
  bool AssumeDataCaller = false;
  bool Treat300 = false;
  bool ExarDle = false;
  bool MustEscape = false;
  bool Banners = true;
  bool MakeBanners = true;
  bool WriteBannerText = true;
  bool HopStatusBox = true;
  // 0x6E: every DIS capability of the receiver except "ready to transmit"
  // (bit 9): a station with nothing to send must not invite polling.
  uint8_t DisCapabilityByte = 110;
  bool Class1 = false;
  bool Class20 = false;
  bool ZyxelMode = false;
  uint8_t OkWaitSeconds = 2;
  int16_t OkWaitBeforePages = -1;  // the fast modes' ":seconds", -1 when not given
  uint8_t MaxSpeedIndex = 6;  // 6 = not set
  uint16_t IdleLimit = 0;
  bool SilentAnswer = false;
  bool DebugLog = false;
};

struct RunState {
  uint8_t RunMode = NoMode;
  std::vector<std::string> params;  // parameters 1..n as given (params[0] is parameter 1)
  uint8_t PositionalCount = 0;
  uint16_t ResponseTimeout = 40;
  bool ModemInUse = false;
  bool UserInterrupted = false;
  bool DialWaitActive = false;
  std::string LastResponse;
};

struct LogState {
  std::string DateStamp;  // fixed for the whole run
  std::string TimeStamp;
  int hour = 0, minute = 0, second = 0;  // of the last log line
  std::FILE* activity = nullptr;
  std::FILE* debug = nullptr;
  std::string activityName, debugName;
};

struct PanelState {
  std::string StatusLine;
  std::array<std::string, 9> PhaseTexts;  // 1..8
  int CurrentPhase = 1;
  std::string ElapsedText = "00:00";
  uint16_t ElapsedSeconds = 0;
  long LastTick = 0;
  PanelState();
};

struct Run {
  Config config;
  RunState state;
  LogState logs;
  PanelState panel;
  ModemFlags modem;
  CallState call;
  SendState send;
  HostState host;
  RunSteps steps;
};

Run& TheRun();
// A fresh run with every default and no steps (tests start from here).
void ResetRun();

// A file in a directory; an empty directory means the current one.
std::string JoinPath(const std::string& dir, const std::string& name);

// Assigns text cut to a field's maximum length.
void SetField(std::string& field, const std::string& value, std::size_t max);
