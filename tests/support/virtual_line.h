// Runs the virtual line and fax programs side by side, and makes and reads the
// test pages.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vline_test {

// A program running in the background; its standard output and error go to
// a log file.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& log_path);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();
  // The exit code, or -1 when it has not ended within the time (it is then
  // stopped) or died of a signal.
  int Wait(double seconds);

 private:
  pid_t pid_ = -1;
};

// Waits until the path exists.
bool WaitForPath(const std::string& path, double seconds);
// Waits until the file holds the text; gives the file's content.
bool WaitForText(const std::string& path, const std::string& text, double seconds,
                 std::string* content);
// Runs a shell command line to its end; true when it succeeded.
bool Shell(const std::string& command);
std::string Quote(const std::string& path);

// A two-colour picture, rows packed eight pixels a byte as in PBM (1 = black).
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  bool operator==(const Bitmap&) const = default;
  bool RowIsWhite(int row) const;
};

// A fax-width page: a white top margin, a black and a white row, then rows
// of varied run lengths that use many of the run codes.
Bitmap TestPage(int rows);
bool WritePbm(const std::string& path, const Bitmap& page);
bool ReadPbm(const std::string& path, Bitmap* page);
// The rows from `first` on.
Bitmap RowsFrom(const Bitmap& page, int first);

}  // namespace vline_test
