// RASTRON: converts a two-colour PCX picture or a text file into a ZFAX fax
// image file, or (/HDR) the banner text file into the banner image file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert.h"
#include "document.h"
#include "fontfile.h"
#include "free_memory.h"
#include "rastron_errorlevels.h"
#include "strings.h"
#include "viewer.h"

namespace {

constexpr std::size_t MaxHomeLength = 67;
constexpr std::size_t MaxFileNameLength = 79;

struct Settings {
  std::string home = ".";
  std::string node;
  bool fine = false, twoDim = false, shortPages = false, banner = false;
  int fontSet = 1;
};

void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Linux paths start with "/" as switches do: a parameter holding a further
// "/" is a path, never a switch.
bool IsSwitch(const std::string& parameter) {
  return parameter.size() >= 2 && parameter[0] == '/' && parameter.find('/', 1) == std::string::npos;
}

bool IsBannerSwitch(const std::string& parameter) { return UpperCase(parameter) == "/HDR"; }

void TakeSwitch(const std::string& parameter, Settings& settings) {
  std::string s = UpperCase(parameter);
  if (!IsSwitch(s)) return;
  std::string_view name = std::string_view(s).substr(1);
  if (name.starts_with("HDR")) settings.banner = true;
  else if (name.starts_with("HR")) settings.fine = !settings.fine;
  else if (name.starts_with("2D")) settings.twoDim = !settings.twoDim;
  else if (name.starts_with("SP")) settings.shortPages = true;
  else if (name.starts_with("F0")) settings.fontSet = 0;
  else if (name.starts_with("F2")) settings.fontSet = 2;
  else if (name.starts_with("PID")) settings.node = CutTo(s.size() > 5 ? s.substr(5) : "", 3);
  // Anything else is ignored.
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> parameters(argv + 1, argv + argc);
  Settings settings;
  if (const char* home = std::getenv("TARNO"); home && *home) settings.home = CutTo(home, MaxHomeLength);
  // The input and output names come first and are never switches, except
  // for /HDR itself, which needs no names: then every parameter is a switch.
  bool banner = false;
  for (std::size_t i = 0; i < parameters.size(); ++i)
    if (i < 2 ? IsBannerSwitch(parameters[i]) : (IsSwitch(parameters[i]) && UpperCase(parameters[i]).starts_with("/HDR")))
      banner = true;
  for (std::size_t i = banner ? 0 : 2; i < parameters.size(); ++i) TakeSwitch(parameters[i], settings);
  std::string fontFile = settings.home + "/" + std::string(FontFileName);
  int flags = (settings.fine ? ConvertFineFlag : 0) | (settings.twoDim ? ConvertTwoDimFlag : 0);

  if (settings.banner) {
    std::string base = settings.home + "/FAX" + settings.node;
    return ConvertToFax({.bannerMode = true,
                         .shortPages = settings.shortPages,
                         .fontSet = 0,
                         .flags = flags,
                         .fontFile = fontFile,
                         .inputFile = base + ".H$$",
                         .outputFile = base + ".HH$"})
        .errorlevel;
  }

  Say("RASTRON 1.40, TARNO PCX/ASCII to FAX converter utility.\n");
  Say("Copyright (C) The TARNO developers.\n");
  if (parameters.size() < 2) {
    Say("\nSyntax: RASTRON inputfilename outputfilename\n");
    return RastronErrorlevel::Done;
  }
  Say("\n");
  std::string input = CutTo(parameters[0], MaxFileNameLength);
  std::string output = CutTo(parameters[1], MaxFileNameLength);
  if (IsFaxFile(input)) return ViewFaxFile(input, output);
  if (IsDocumentFile(input)) return ConvertDocument(input, output, settings.fine, settings.twoDim);
  Say("Memavail [" + NumberToText(FreeMemory() / 1024) + "K]  Creating [" + output + "] ");
  return ConvertToFax({.shortPages = settings.shortPages,
                       .fontSet = settings.fontSet,
                       .flags = flags,
                       .fontFile = fontFile,
                       .inputFile = input,
                       .outputFile = output})
      .errorlevel;
}
