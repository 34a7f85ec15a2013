/*
 * Helpers that drive fax tests from outside the programs under test. Process forks a program with
 * its output going to a log, and the waits poll every 20 ms against a steady-clock deadline until
 * a child ends, a path appears or a file holds some text. Image tools run through the shell with
 * single-quoted paths to turn PBM into TIFF and back. Bitmap holds PBM P4 rows, one bit a pixel
 * with the most significant bit first. TestPage fills one, WritePbm and ReadPbm move it to and
 * from disk, and RowsFrom drops leading rows so that a page received with an extra top band can be
 * compared with the page sent.
 */
#include "virtual_line.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vline_test {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(double seconds) {
  // The seconds are truncated to whole milliseconds, so 0.0005 gives a deadline of now.
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// A file that cannot be opened reads as empty, so a wait on a file not yet written just keeps
// polling.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::string& log_path) {
  pid_ = fork();
  // The parent returns with the child's pid. From here on only the child runs: stdin comes from
  // /dev/null, and stdout and stderr both go to the truncated log.
  if (pid_ != 0) return;
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  dup2(log, 1);
  dup2(log, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Only reached when execvp failed, so a missing program shows as exit code 127 in Wait.
  _exit(127);
}

Process::~Process() {
  if (pid_ > 0) {
    // A process never waited for is killed and reaped, so no child outlives the test.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int Process::Wait(double seconds) {
  if (pid_ <= 0) return -1;
  auto deadline = Deadline(seconds);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      // A process past its time first gets SIGTERM and 3 seconds to end, then SIGKILL, and is
      // reaped in either case.
      kill(pid_, SIGTERM);
      auto grace = Deadline(3);
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > grace) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        Nap();
      }
      // Clearing pid_ keeps the destructor and a second Wait from signalling a pid already reaped.
      pid_ = -1;
      return -1;
    }
    Nap();
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitForPath(const std::string& path, double seconds) {
  auto deadline = Deadline(seconds);
  struct stat st;
  // lstat makes a symlink count as present even when its target does not yet exist.
  while (lstat(path.c_str(), &st) != 0) {
    if (Clock::now() > deadline) return false;
    Nap();
  }
  return true;
}

bool WaitForText(const std::string& path, const std::string& text, double seconds,
                 std::string* content) {
  auto deadline = Deadline(seconds);
  while (true) {
    *content = Slurp(path);
    if (content->find(text) != std::string::npos) return true;
    if (Clock::now() > deadline) return false;
    Nap();
  }
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Each single quote becomes '\'' inside the quoted text, so it's becomes 'it'\''s'.
std::string Quote(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  return quoted + "'";
}

std::string FarEndSummary(const std::string& verb, int pages, const std::string& bitRate, bool fine) {
  return "far end " + verb + " " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + " at " + bitRate +
         " bit/s, " + (fine ? "fine" : "normal") + " resolution";
}

bool PbmToTiff(const std::string& pbm, const std::string& tif, bool fine, bool g3) {
  return Shell(std::string("pnmtotiff ") + (g3 ? "-g3" : "-none -rowsperstrip 100000") +
               " -xresolution 204 -yresolution " + (fine ? "196 " : "98 ") + Quote(pbm) + " > " + Quote(tif) +
               " 2>/dev/null");
}

bool JoinTiffs(const std::vector<std::string>& tifs, const std::string& joined) {
  std::string command = "tiffcp";
  for (const std::string& tif : tifs) command += " " + Quote(tif);
  return Shell(command + " " + Quote(joined) + " 2>/dev/null");
}

bool TiffToPbm(const std::string& tif, const std::string& pbm) {
  return Shell("tifftopnm " + Quote(tif) + " > " + Quote(pbm) + " 2>/dev/null");
}

bool TiffPageToPbm(const std::string& tif, int page, const std::string& pbm) {
  const std::string prefix = pbm + "-";
  // tiffsplit names its parts prefix plus aaa, aab and so on, one per page; page 1 gives
  // pbm-aaa.tif and page 2 gives pbm-aab.tif.
  const std::string part = prefix + "aa" + static_cast<char>('a' + page - 1) + ".tif";
  return Shell("tiffsplit " + Quote(tif) + " " + Quote(prefix)) && TiffToPbm(part, pbm);
}

bool Bitmap::RowIsWhite(int row) const {
  // The row length is rounded up to whole bytes, as in PBM: a width of 1730 gives 217 bytes.
  int stride = (width + 7) / 8;
  for (int i = 0; i < stride; ++i)
    if (bits[static_cast<size_t>(row * stride + i)] != 0) return false;
  return true;
}

Bitmap TestPage(int rows) {
  Bitmap page;
  page.width = 1728;
  page.height = rows;
  // 1728 / 8 = 216 bytes a row, with no padding.
  int stride = page.width / 8;
  page.bits.assign(static_cast<size_t>(stride * rows), 0);
  auto set = [&](int row, int x) { page.bits[static_cast<size_t>(row * stride + x / 8)] |= 0x80 >> (x % 8); };
  constexpr int kMargin = 8;  // the sender's header band may overwrite this
  // Row 8 is all black and row 9 stays white; varied rows start at row 10.
  for (int x = 0; x < page.width; ++x) set(kMargin, x);
  for (int row = kMargin + 2; row < rows; ++row) {
    bool black = row % 2 == 0;
    // Row 10 starts black with a run of 70 % 97 + 1 = 71, and the next run is (71 * 13 + 10) % 211
    // + 1 = 90.
    int run = (row * 7) % 97 + 1;
    for (int x = 0; x < page.width;) {
      for (int i = 0; i < run && x < page.width; ++i, ++x)
        if (black) set(row, x);
      black = !black;
      run = (run * 13 + row) % 211 + 1;
      // Row 15, for example, starts with a run of 9 and then only single pixels until x reaches
      // 64.
      if (row % 5 == 0 && x < 64) run = 1;  // runs of one pixel, too
    }
  }
  return page;
}

bool WritePbm(const std::string& path, const Bitmap& page) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << page.width << ' ' << page.height << '\n';
  out.write(reinterpret_cast<const char*>(page.bits.data()), static_cast<std::streamsize>(page.bits.size()));
  return static_cast<bool>(out);
}

bool ReadPbm(const std::string& path, Bitmap* page) {
  std::string data = Slurp(path);
  std::istringstream in(data);
  std::string magic;
  in >> magic >> page->width >> page->height;
  if (magic != "P4" || !in || page->width <= 0 || page->height <= 0) return false;
  // In "P4\n1728 120\n", tellg stops at the last newline; the pixels start one byte later and take
  // 216 * 120 = 25920 bytes.
  size_t start = static_cast<size_t>(in.tellg()) + 1;  // one whitespace byte ends the header
  size_t size = static_cast<size_t>((page->width + 7) / 8) * static_cast<size_t>(page->height);
  if (data.size() < start + size) return false;
  page->bits.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + size));
  return true;
}

Bitmap RowsFrom(const Bitmap& page, int first) {
  Bitmap rest;
  rest.width = page.width;
  rest.height = page.height - first;
  size_t stride = static_cast<size_t>((page.width + 7) / 8);
  // first must lie between 0 and height, since the copy starts first rows into bits.
  rest.bits.assign(page.bits.begin() + static_cast<long>(stride * static_cast<size_t>(first)), page.bits.end());
  return rest;
}

}  // namespace vline_test
