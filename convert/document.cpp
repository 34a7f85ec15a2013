/*
 * Converts a PDF or PostScript file into a ZFAX fax file by running Ghostscript into a private
 * temporary directory, where it renders each page as a raw PBM bitmap one fax line wide and one
 * sheet high. The PBM pages are read back in name order, turned to fax polarity and fed row by row
 * to FaxImageWriter. The writer's output goes straight into the open file through the shared put
 * callback. The header is written first without a page count and is rewritten at offset zero once
 * the pages are known. On failure the partly written output is unlinked and an errorlevel from
 * rastron_errorlevels.h is returned.
 */
#include "document.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "convert.h"
#include "faxwriter.h"
#include "rastron_errorlevels.h"
#include "zfax.h"

namespace {

namespace fs = std::filesystem;

// Ghostscript's -g width in pixels and the width every PBM page must have; ConvertDocument refuses
// a page of any other width, so each PBM row is exactly row.size() bytes.
constexpr int FaxWidth = FaxImageWriter::LineWidth;
// An A4 sheet (297 mm) in scan lines; Letter pages fit on it as well.
constexpr int NormalSheetLines = 1146;
// Twice the normal count, because fine mode doubles the vertical resolution from 98 to 196 lines
// per inch.
constexpr int FineSheetLines = 2292;

// Flushes at once so that progress lines ending in a carriage return show while Ghostscript or the
// coder is still running.
void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Creates a uniquely named directory under TMPDIR, or under /tmp when TMPDIR is unset or empty.
// The path stays empty when mkdtemp fails, which the caller tests. The destructor deletes the
// directory with all of Ghostscript's pages and messages, ignoring errors.
struct TempDir {
  std::string path;
  TempDir() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/rastron-XXXXXX";
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

enum class GsResult { Ok, Missing, Failed };

// Runs Ghostscript with its messages going to a file; 127 from the child
// means the program could not be started.
GsResult RunGhostscript(const std::vector<std::string>& args, const std::string& messages) {
  pid_t child = ::fork();
  if (child < 0) return GsResult::Failed;
  if (child == 0) {
    int fd = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // Standard input comes from /dev/null so that Ghostscript never waits on the terminal; with
    // -dBATCH and -dNOPAUSE it ends after the last page.
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    std::vector<char*> argv;
    // execvp needs writable char pointers, so the arguments are copied into strings that the child
    // owns.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(errno == ENOENT ? 127 : 126);
  }
  int status = 0;
  // Waits again when a signal interrupts the wait, so the status read below is the child's.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal is not WIFEXITED and therefore counts as Failed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return GsResult::Missing;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? GsResult::Ok : GsResult::Failed;
}

// Keeps the non-empty lines of Ghostscript's message file and returns the last count of them, each
// indented by two spaces. With 3 lines and count 5, all 3 are returned; an unreadable file gives
// an empty text.
std::string LastLines(const std::string& path, int count) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::string text;
  for (std::size_t i = lines.size() > static_cast<std::size_t>(count) ? lines.size() - count : 0; i < lines.size(); ++i) {
    text += "  " + lines[i] + "\n";
  }
  return text;
}

// A raw PBM page as Ghostscript writes it: 1 = black, rows of whole bytes.
bool ReadPbmPage(const std::string& path, int& width, int& height, std::vector<uint8_t>& bits) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  // Reads one header number, skipping white space and any whole # comment lines before it, as PBM
  // headers allow.
  auto number = [&](int& value) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    return static_cast<bool>(in >> value);
  };
  if (magic != "P4" || !number(width) || !number(height) || width <= 0 || height <= 0) return false;
  in.get();  // the one white space before the pixels
  // A row takes (width + 7) / 8 bytes, so a width of 1730 gives 217 bytes per row.
  bits.resize(static_cast<std::size_t>((width + 7) / 8) * static_cast<std::size_t>(height));
  in.read(reinterpret_cast<char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
  // A file shorter than its header promises is rejected rather than padded.
  return static_cast<std::size_t>(in.gcount()) == bits.size();
}

}  // namespace

// Only the first 1024 bytes are examined; a shorter file is matched on the bytes it has.
bool IsDocumentFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 1024> head{};
  in.read(head.data(), head.size());
  std::string text(head.data(), static_cast<std::size_t>(in.gcount()));
  if (text.starts_with("%!") || text.starts_with("\xC5\xD0\xD3\xC6")) return true;  // PostScript, DOS EPS
  // A PDF may have a few bytes before its "%PDF-" line.
  return text.find("%PDF-") != std::string::npos;
}

int ConvertDocument(const std::string& input, const std::string& output, bool fine, bool twoDimensional) {
  // Checked first so that a missing input gets its own message instead of a Ghostscript failure.
  if (!std::ifstream(input)) {
    Say("\n\aFatal Error: cannot open [" + input + "]: " + std::strerror(errno) + "\n");
    return RastronErrorlevel::Fatal;
  }
  TempDir temp;
  if (temp.path.empty()) {
    Say("\nError writing a temporary directory: " + std::string(std::strerror(errno)) + "\n");
    return RastronErrorlevel::FileWrite;
  }
  // The rendered sheet height: with -dFIXEDMEDIA and -dFitPage, Ghostscript scales every page onto
  // this one fax-wide sheet.
  const int sheetLines = fine ? FineSheetLines : NormalSheetLines;
  Say("\nRendering [" + input + "] with Ghostscript at " + (fine ? "204 x 196" : "204 x 98") + " dpi...\n");
  // page-%05d gives each page its own zero-padded numbered file, so the name sort below puts them
  // in page order for up to 99999 pages.
  std::vector<std::string> args = {GhostscriptProgram,
                                   "-q",
                                   "-dSAFER",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-sDEVICE=pbmraw",
                                   std::string("-r204x") + (fine ? "196" : "98"),
                                   "-g" + std::to_string(FaxWidth) + "x" + std::to_string(sheetLines),
                                   "-dFIXEDMEDIA",
                                   "-dFitPage",
                                   "-sOutputFile=" + temp.path + "/page-%05d.pbm",
                                   "-f",
                                   input};
  // Ghostscript's stdout and stderr both go to this file, which is shown in part only when it
  // fails or yields no page.
  const std::string messages = temp.path + "/gs.txt";
  switch (RunGhostscript(args, messages)) {
    case GsResult::Ok:
      break;
    case GsResult::Missing:
      Say("\aFatal Error: Ghostscript (gs) is needed to convert PDF and PostScript files and was not found;"
          " install the ghostscript package\n");
      return RastronErrorlevel::Fatal;
    case GsResult::Failed:
      Say("Ghostscript could not convert [" + input + "]:\n" + LastLines(messages, 5));
      Say("\aFatal Error: cannot convert [" + input + "]\n");
      return RastronErrorlevel::Fatal;
  }
  std::vector<std::string> pages;
  // Directory order is unspecified, hence the sort. Only .pbm entries count, which leaves out
  // gs.txt.
  for (const auto& entry : fs::directory_iterator(temp.path)) {
    if (entry.path().extension() == ".pbm") pages.push_back(entry.path().string());
  }
  std::sort(pages.begin(), pages.end());
  if (pages.empty()) {
    Say(LastLines(messages, 5) + "\aFatal Error: Ghostscript found no page in [" + input + "]\n");
    return RastronErrorlevel::Fatal;
  }

  // The fax file: header, the leading EOL, each page's lines and its RTC.
  std::FILE* out = std::fopen(output.c_str(), "wb");
  // failed is shared with put: after the first short write every later put is skipped, and the
  // check after Flush reports the failure once.
  bool failed = out == nullptr;
  // errno is saved before fclose and unlink can change it; EIO is reported when errno is zero.
  auto fail = [&](const std::string& name) {
    int error = errno;
    if (out) std::fclose(out);
    ::unlink(output.c_str());
    Say("\nError writing file [" + name + "]: " + std::strerror(error ? error : EIO) + "\n");
    return RastronErrorlevel::FileWrite;
  };
  if (failed) return fail(output);
  auto put = [&](std::span<const uint8_t> bytes) {
    if (!failed && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) failed = true;
  };
  ZfaxHeader header;
  header.flags = ZfaxFlags(fine, twoDimensional);
  put(EncodeZfaxHeader(header));
  // In file bit order (bit 0x01 first), 0x00 then 0x80 is fifteen zeros and a one, an EOL padded
  // with fill zeros so that it ends on a byte boundary. For two-dimensional files, 0xC0 moves the
  // one a bit earlier, so the last bit is the tag 1 that marks the next line as one-dimensionally
  // coded.
  const std::array<uint8_t, 2> eol = {0x00, static_cast<uint8_t>(twoDimensional ? 0xC0 : 0x80)};
  put(eol);
  // The writer emits through put, so its coded lines land in the file right after the leading EOL.
  FaxImageWriter writer(twoDimensional, put);
  std::vector<uint8_t> bits, row(FaxWidth / 8);
  for (std::size_t n = 0; n < pages.size(); ++n) {
    int width = 0, height = 0;
    if (!ReadPbmPage(pages[n], width, height, bits) || width != FaxWidth) {
      std::fclose(out);
      ::unlink(output.c_str());
      Say("\aFatal Error: Ghostscript's page " + std::to_string(n + 1) + " of [" + input + "] cannot be read\n");
      return RastronErrorlevel::Fatal;
    }
    for (int y = 0; y < height; ++y) {
      // Fax pixels: 1 = white.
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(~bits[y * row.size() + i]);
      writer.EncodeScanLine(row.data(), static_cast<int>(row.size()), true);
    }
    // The RTC closes each page; the argument is true only for the last page.
    writer.WriteRtc(n + 1 == pages.size());
    writer.scanLineCount = 0;
    Say("\rPage [" + std::to_string(n + 1) + "] of [" + std::to_string(pages.size()) + "] ");
  }
  writer.Flush();
  if (failed) return fail(output);
  // The header's 16-bit page count is capped at 65535 so that a larger document does not wrap to a
  // small count.
  header.pageCount = static_cast<uint16_t>(std::min<std::size_t>(pages.size(), 0xFFFF));
  Say("\nUpdating page count...");
  ZfaxHeaderBytes bytes = EncodeZfaxHeader(header);
  // Rewrites the header in place with the same encoder now that pageCount is known.
  if (std::fseek(out, 0, SEEK_SET) != 0 || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    return fail(output);
  }
  if (std::fclose(out) != 0) {
    // Cleared so that fail does not close the stream a second time.
    out = nullptr;
    return fail(output);
  }
  Say("Conversion complete.\n");
  return RastronErrorlevel::Done;
}
