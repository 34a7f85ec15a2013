/*
 * Helpers the fax tests use to build, cut up, decode and compare 1-bit pictures, and to run
 * RASTRON. Bitmap is the common form (1 = white, MSB leftmost). RandomRuns and ReadPbm make
 * Bitmaps, and MakePcx turns one into PCX input. SplitPages cuts coded output into pages;
 * DecodePage passes each page to netpbm or libtiff tools and reads the result back through a PBM
 * file. Difference reports the first mismatch. Coded data is read with the least significant bit
 * of each byte first.
 */
#include "faxcheck.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string text = ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void WriteBytes(const std::string& path, std::span<const uint8_t> bytes) {
  // trunc removes any longer old content, so the file holds exactly these bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Bitmap::Set(int x, int y, bool white) {
  // Pixel x is in byte x/8 of its row, and the mask puts pixel 0 at the MSB: x=10 gives byte 1 and
  // mask 0x80>>2 = 0x20.
  uint8_t& byte = bits[y * RowBytes() + x / 8];
  auto mask = static_cast<uint8_t>(0x80 >> (x % 8));
  byte = white ? (byte | mask) : (byte & ~mask);
}

std::string Difference(const Bitmap& expected, const Bitmap& actual) {
  if (expected.width != actual.width || expected.height != actual.height) {
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  }
  // The scan goes row by row, so the message names the topmost mismatch and then the leftmost one
  // in that row; padding bits past the width are never compared.
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (expected.White(x, y) != actual.White(x, y)) {
        return "first difference at row " + std::to_string(y) + ", pixel " + std::to_string(x);
      }
    }
  }
  return "";
}

Bitmap RowsFrom(const Bitmap& page, int first) {
  Bitmap rows(page.width, page.height - first);
  // Rows are whole bytes, so the copy starts at byte first*RowBytes: with width 1728 a row is 216
  // bytes, and first=2 starts at byte 432. first must lie between 0 and height.
  std::copy(page.bits.begin() + first * page.RowBytes(), page.bits.end(), rows.bits.begin());
  return rows;
}

// A fixed linear congruential step makes the picture the same on every platform for a given seed.
// Each row starts white at the left edge and switches colour after each run.
Bitmap RandomRuns(int rows, unsigned seed) {
  Bitmap picture(1728, rows);
  unsigned state = seed;
  for (int y = 0; y < rows; ++y) {
    if (y % 7 == 3) continue;
    bool white = true;
    for (int x = 0; x < picture.width;) {
      state = state * 1103515245 + 12345;
      // (state>>16) % 30 is 0..29, so odd rows get runs of 1..30 and even rows get runs of 1..300.
      int run = 1 + static_cast<int>((state >> 16) % (y % 2 ? 30 : 300));
      // The last run of a row is cut short at the width.
      for (int i = 0; i < run && x < picture.width; ++i, ++x) picture.Set(x, y, white);
      white = !white;
    }
  }
  return picture;
}

FaxPages SplitPages(std::span<const uint8_t> data, bool twoDimensional) {
  // Bit i is bit i%8 (counted from the LSB) of byte i/8, which is file bit order.
  auto bit = [&](std::size_t i) { return (data[i / 8] >> (i % 8)) & 1; };
  std::size_t total = data.size() * 8;
  FaxPages result;
  std::size_t pageStart = 0, lastEolStart = 0, lastLineEnd = 0, eolEnd = 0;
  // libtiff counts a line after a trailing EOL with its tag bit: 2D pages stop before it.
  auto lineEnd = [&](std::size_t eolStart, std::size_t end) { return twoDimensional ? eolStart : end; };
  int zeros = 0, eolRun = 0;
  auto endPage = [&] {
    // The page is shifted down to bit 0: pageStart=13 and lastLineEnd=45 give 32 bits in 4 bytes,
    // and stream bit 13 becomes bit 0 of byte 0.
    std::vector<uint8_t> page((lastLineEnd - pageStart + 7) / 8, 0);
    for (std::size_t i = pageStart; i < lastLineEnd; ++i) {
      if (bit(i)) page[(i - pageStart) / 8] |= static_cast<uint8_t>(1 << ((i - pageStart) % 8));
    }
    result.pages.push_back(std::move(page));
    // The run includes the EOL that ends the last line, so a six-EOL RTC records 5.
    result.rtcEols.push_back(eolRun - 1);
  };
  for (std::size_t i = 0; i < total; ++i) {
    if (!bit(i)) {
      ++zeros;
      continue;
    }
    // Eleven or more zeros followed by a 1 form an EOL; any extra zeros are fill, so the EOL is
    // taken to start 11 bits before its 1.
    if (zeros >= 11) {  // an EOL
      lastEolStart = i - 11;
      if (twoDimensional) {
        // In 2D the bit after the EOL is the tag bit. It is skipped whatever its value, and a 0 is
        // counted as missing.
        if (i + 1 < total && !bit(i + 1)) ++result.tagBitsMissing;
        ++i;
      }
      eolEnd = i + 1;
      // Only the first EOL of a run ends a coded line; the EOLs after it belong to the RTC.
      if (eolRun == 0) lastLineEnd = lineEnd(lastEolStart, eolEnd);
      ++eolRun;
    } else {
      // A 1 bit that is not part of an EOL is coded data. If six or more EOLs came just before it,
      // they were an RTC, and the last of them becomes the new page's leading EOL.
      if (eolRun >= 6) {  // the previous page ended; its last EOL leads this one
        endPage();
        pageStart = lastEolStart;
      }
      eolRun = 0;
    }
    zeros = 0;
  }
  // A page is kept at the end of the data only if its RTC was reached; trailing data with fewer
  // than six EOLs is dropped.
  if (eolRun >= 6) endPage();
  return result;
}

namespace {

// std::system runs the command through the shell, so a failing stage of a && chain also gives a
// nonzero status and throws.
void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

Bitmap ReadPbm(const std::string& path) {
  std::vector<uint8_t> d = ReadBytes(path);
  std::size_t at = 0;
  // Returns the next word, skipping white space and '#' comments up to the end of the line; it
  // returns an empty string at the end of the data.
  auto token = [&] {
    std::string t;
    while (at < d.size()) {
      if (d[at] == '#') {
        while (at < d.size() && d[at] != '\n') ++at;
      } else if (std::isspace(d[at])) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += static_cast<char>(d[at++]);
      }
    }
    return t;
  };
  if (token() != "P4") throw std::runtime_error("not a raw PBM: " + path);
  int width = std::stoi(token()), height = std::stoi(token());
  // Exactly one byte separates the header from the raster, and raster bytes can look like white
  // space, so token() must not be used here.
  ++at;  // the single white space after the height
  Bitmap picture(width, height);
  if (d.size() < at + picture.bits.size()) throw std::runtime_error("short PBM: " + path);
  // In PBM a 1 bit is black while Bitmap uses 1 for white, so every byte is inverted.
  for (std::size_t i = 0; i < picture.bits.size(); ++i) picture.bits[i] = static_cast<uint8_t>(~d[at + i]);
  // Padding bits past the width stay white.
  for (int y = 0; y < height; ++y) {
    // After the inversion, padding bits are whatever the file held; setting them to 1 makes the
    // bytes match a Bitmap from the constructor, which starts all white.
    for (int x = width; x < picture.RowBytes() * 8; ++x) picture.Set(x, y, true);
  }
  return picture;
}

void WritePbm(const std::string& path, const Bitmap& picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << picture.width << " " << picture.height << "\n";
  for (uint8_t b : picture.bits) out.put(static_cast<char>(b ^ 0xFF));  // PBM: 1 is black
}

// The page's bits are LSB first, hence -reversebits for g3topbm. The temporary directory is
// removed only when decoding succeeds; a throw leaves it in place.
Bitmap DecodePage(const std::vector<uint8_t>& page, bool twoDimensional) {
  std::string dir = MakeTempDir("page");
  WriteBytes(dir + "/page.g3", page);
  if (twoDimensional) {
    Shell("fax2tiff -2 -o " + dir + "/page.tif " + dir + "/page.g3 2>/dev/null && tifftopnm " + dir +
          "/page.tif > " + dir + "/page.pbm 2>/dev/null");
  } else {
    Shell("g3topbm -reversebits " + dir + "/page.g3 > " + dir + "/page.pbm 2>/dev/null");
  }
  Bitmap result = ReadPbm(dir + "/page.pbm");
  std::filesystem::remove_all(dir);
  return result;
}

std::vector<uint8_t> MakePcx(const Bitmap& picture, int bitsPerPixel, int planes, int rowBytes) {
  // Width is rounded up to 16 pixels: 1728 gives 216 bytes and 100 gives 14. A rowBytes given by
  // the caller is written as is, even when it does not fit the picture.
  if (rowBytes < 0) rowBytes = (picture.width + 15) / 16 * 2;  // PCX rows are even
  std::vector<uint8_t> out(128, 0);
  auto put16 = [&](std::size_t at, int value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  // PCX header: manufacturer, version, run-length encoding, bits per pixel, then the window's last
  // x and y, then the horizontal and vertical resolution.
  out[0] = 0x0A;
  out[1] = 5;
  out[2] = 1;
  out[3] = static_cast<uint8_t>(bitsPerPixel);
  put16(8, picture.width - 1);
  put16(10, picture.height - 1);
  put16(12, 204);
  put16(14, 196);
  // Palette entry 0 stays at zero bytes (black) and entry 1, at bytes 19..21, is white.
  for (int i = 3; i < 6; ++i) out[16 + i] = 0xFF;  // palette: 0 black, 1 white
  out[65] = static_cast<uint8_t>(planes);
  put16(66, rowBytes);
  put16(68, 1);
  // One flat stream of rows, so that runs go on across row ends.
  std::vector<uint8_t> flat;
  for (int y = 0; y < picture.height; ++y) {
    for (int i = 0; i < rowBytes; ++i) {
      // Bits start at 1 (white) and black pixels clear them, so pixels past the width stay white.
      uint8_t byte = 0xFF;
      for (int b = 0; b < 8; ++b) {
        int x = i * 8 + b;
        if (x < picture.width && !picture.White(x, y)) byte &= static_cast<uint8_t>(~(0x80 >> b));
      }
      flat.push_back(byte);
    }
  }
  // A count byte has its top two bits set and holds 1..63. A single byte below 0xC0 is written
  // bare, but a single byte of 0xC0 or more needs a count of 1 so that it is not read as a count:
  // three 0xFF give C3 FF, and one 0xC5 gives C1 C5.
  for (std::size_t i = 0; i < flat.size();) {
    std::size_t run = 1;
    while (i + run < flat.size() && run < 63 && flat[i + run] == flat[i]) ++run;
    if (run > 1 || flat[i] >= 0xC0) {
      out.push_back(static_cast<uint8_t>(0xC0 | run));
    }
    out.push_back(flat[i]);
    i += run;
  }
  return out;
}

RunResult RunRastron(const std::vector<std::string>& args, const std::string& home, const std::string& workDir) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  pid_t child = fork();
  if (child == 0) {
    // stdout and stderr share one pipe, so output keeps the order in which the child wrote it.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
    // Exit status 127 marks a failed chdir or a failed exec.
    if (home.empty()) unsetenv("TARNO");
    else setenv("TARNO", home.c_str(), 1);
    std::vector<char*> argv;
    std::string program = RASTRON_PROGRAM;
    argv.push_back(program.data());
    // execv takes non-const char*, so the arguments are copied into strings that can be written.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // read only sees end of file once every write end is closed, including this one in the parent.
  close(pipeFds[1]);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal reports -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
