/*
 * Produces the per-page banner image that the page sender reads, and leaves it open in the send
 * job. PrepareBanners either reuses an existing image file or writes one text line per page from
 * the configured template, converts that text to fax records in banner mode and deletes the text
 * file. Either way the image is then opened read-only, checked to hold at least HeaderPageCount
 * records, and rewound to its start. Every failure ends the run, through IoFailure, the
 * converter's errorlevel or CallFailed.
 */
#include "banners.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "banner_record.h"
#include "clock.h"
#include "console.h"
#include "convert.h"
#include "errorlevels.h"
#include "exits.h"
#include "run.h"
#include "send_job.h"
#include "strings.h"

namespace {

constexpr int BannerFontSet = 0;  // 16 x 16 glyphs

// The value of a two-letter key, or false when it is none.
bool KeyValue(const std::string& key, int width, const BannerValues& v, std::string& value) {
  // Date and time fields are always two digits whatever the template width, e.g. month 3 gives
  // "03" and year 2007 gives "07" through the % 100.
  auto pad2 = [](int n) { return ZeroPad(NumberToText(n), 2); };
  if (key == "TO") value = FitWidth(v.to, width);
  else if (key == "FR") value = FitWidth(v.from, width);
  else if (key == "MP") value = ZeroPad(NumberToText(v.pageCount), width);
  else if (key == "PG") value = ZeroPad(NumberToText(v.page), width);
  else if (key == "YR") value = pad2(v.year % 100);
  else if (key == "MO") value = pad2(v.month);
  else if (key == "DY") value = pad2(v.day);
  else if (key == "HR") value = pad2(v.hour);
  else if (key == "MI") value = pad2(v.minute);
  else return false;
  return true;
}

// Must list the same keys KeyValue handles: a key accepted here but unknown there expands to an
// empty value.
bool IsKey(const std::string& key) {
  static constexpr std::array<const char*, 9> Keys = {"TO", "FR", "MP", "PG", "YR", "MO", "DY", "HR", "MI"};
  for (const char* k : Keys)
    if (key == k) return true;
  return false;
}

[[noreturn]] void TemplateFailure(const char* what) {
  // Template errors go only to the console, while BannerFileFailure also logs its text.
  ConsoleWriteLine(std::string("\a!\xAD ") + what);
  Terminate(Errorlevel::CallFailed);
}

[[noreturn]] void BannerFileFailure(const std::string& text) {
  ConsoleWriteLine(text);
  LogEvent(text);
  Terminate(Errorlevel::CallFailed);
}

BannerValues ValuesForRun() {
  Run& run = TheRun();
  const Config& config = run.config;
  BannerValues v;
  const auto& params = run.state.params;
  // TO falls back to the run's third parameter when no BannerTo is configured, and to empty text
  // when there are fewer than three parameters.
  v.to = !config.BannerTo.empty() ? config.BannerTo : (params.size() > 2 ? params[2] : std::string());
  v.from = !config.BannerFrom.empty() ? config.BannerFrom : config.StationId;
  v.pageCount = TheSend().HeaderPageCount;
  LocalTime now = CurrentClock().Now();
  v.year = now.year;
  v.month = now.month;
  v.day = now.day;
  // Hour and minute come from the run's log values, not from the clock read above.
  v.hour = run.logs.hour;
  v.minute = run.logs.minute;
  return v;
}

void WriteBannerText(const std::string& name) {
  Run& run = TheRun();
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) IoFailure(name, errno, true);
  BannerValues values = ValuesForRun();
  // Only PG changes from line to line; with a HeaderPageCount of 0 the file is left empty.
  for (int page = 1; page <= TheSend().HeaderPageCount; ++page) {
    values.page = page;
    std::string line;
    switch (ExpandBannerTemplate(run.config.BannerTemplate, values, line)) {
      case BannerTemplateError::MissingPercent:
        // The file is closed first because TemplateFailure never returns, which also keeps the
        // cases from falling through.
        std::fclose(file);
        TemplateFailure("Template missing last \"%\"");
      case BannerTemplateError::BadWidth:
        std::fclose(file);
        TemplateFailure("Template numeric conversion error");
      case BannerTemplateError::None: break;
    }
    line += "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) IoFailure(name, errno, true);
  }
  if (std::fclose(file) != 0) IoFailure(name, errno, true);
}

// An image file from an earlier run may hold fewer records than this fax
// has pages; the page sender would then run out in mid-call.
void CheckBannerRecords(const std::string& name) {
  SendState& job = TheSend();
  // Each record is then read with pread at an explicit offset, so only the rewind below sets where
  // the page sender's first read starts.
  off_t size = ::lseek(job.BannerFd, 0, SEEK_END);
  uint32_t position = 0;
  int records = 0;
  // Each head gives the end of its record, where the next one starts; a short read or a head that
  // does not fit stops the count. With 3 pages and 2 whole records the run fails with "holds [2]
  // of [3] pages".
  while (records < job.HeaderPageCount && position + BannerRecordHeadSize <= static_cast<uint64_t>(size)) {
    BannerRecordHeadBytes bytes{};
    if (::pread(job.BannerFd, bytes.data(), bytes.size(), position) != static_cast<ssize_t>(bytes.size())) break;
    BannerRecordHead head = DecodeBannerRecordHead(bytes);
    if (!head.Fits(position, static_cast<uint64_t>(size))) break;
    ++records;
    position = head.end;
  }
  ::lseek(job.BannerFd, 0, SEEK_SET);
  if (records < job.HeaderPageCount)
    BannerFileFailure("banner file [" + name + "] holds [" + NumberToText(records) + "] of [" +
                      NumberToText(job.HeaderPageCount) + "] pages");
}

}  // namespace

std::string BannerTextFileName() {
  const Config& config = TheRun().config;
  return JoinPath(config.HomeDir, "FAX" + config.NodeId + ".H$$");
}

std::string BannerImageFileName() {
  const Config& config = TheRun().config;
  return JoinPath(config.HomeDir, "FAX" + config.NodeId + ".HH$");
}

BannerTemplateError ExpandBannerTemplate(const std::string& bannerTemplate, const BannerValues& values,
                                         std::string& line) {
  // One pass from left to right: a value is text from a sender or a board
  // user, never template, so what has been put in is not searched again.
  line.clear();
  // Example: "Page %PG3% of %MP2%" for page 2 of 5 gives "Page 002 of 05".
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = bannerTemplate.find('%', pos);
    if (at == std::string::npos) {
      line.append(bannerTemplate, pos);
      break;
    }
    line.append(bannerTemplate, pos, at - pos);
    // Keys are case-insensitive; with fewer than two characters left the key cannot match and the
    // "%" is copied.
    std::string key = UpperCase(bannerTemplate.substr(at + 1, 2));
    if (!IsKey(key)) {
      line += '%';  // starts no field
      pos = at + 1;
      continue;
    }
    std::size_t widthStart = at + 3;
    std::size_t close = bannerTemplate.find('%', widthStart);
    if (close == std::string::npos) return BannerTemplateError::MissingPercent;
    std::string widthText = bannerTemplate.substr(widthStart, close - widthStart);
    // The width is taken modulo 256, so "300" gives 44, and "256", converting to 0 without being
    // written "0", is rejected below.
    int width = TextToNumber(widthText) & 0xFF;
    if (width == 0 && widthText != "0") return BannerTemplateError::BadWidth;
    std::string value;
    // The result can be ignored because IsKey has already accepted the key.
    KeyValue(key, width, values, value);
    // Each page is one line of the banner text file.
    for (char& c : value)
      if (c == '\r' || c == '\n') c = ' ';
    line += value;
    pos = close + 1;
  }
  return BannerTemplateError::None;
}

void PrepareBanners() {
  Run& run = TheRun();
  const Config& config = run.config;
  SendState& job = TheSend();
  const std::string imageName = BannerImageFileName();
  if (!config.MakeBanners) {
    ConsoleWrite("Assuming banner already exists...");
  } else {
    ConsoleWrite("Creating top of page banners...");
    const std::string textName = BannerTextFileName();
    // Without WriteBannerText the converter reads whatever text file already has this name.
    if (config.WriteBannerText) WriteBannerText(textName);
    ConvertResult result = ConvertToFax({.bannerMode = true,
                                         .shortPages = true,
                                         .fontSet = BannerFontSet,
                                         .flags = run.call.fax.ImageFlags & 3,
                                         .fontFile = config.FontFile,
                                         .inputFile = textName,
                                         .outputFile = imageName});
    // A converter that cannot go on has said why; the run ends with its
    // errorlevel as every other failure does.
    if (!result.Done()) Terminate(result.errorlevel);
    // Reached only after a successful conversion; a failed one ends the run and leaves the text
    // file.
    std::remove(textName.c_str());
  }
  // A descriptor from an earlier preparation is closed so it is not leaked.
  if (job.BannerFd >= 0) ::close(job.BannerFd);
  job.BannerFd = ::open(imageName.c_str(), O_RDONLY | O_CLOEXEC);
  if (job.BannerFd < 0) BannerFileFailure("io [" + NumberToText(errno) + "] file [" + imageName + "]");
  // Also applies to a reused image, which may be too short for this fax.
  CheckBannerRecords(imageName);
  ConsoleWriteLine("  Done.");
}
