// Runs the virtual line, the fax programs and tarno side by side, reads the
// line's log, and makes and reads the test pages.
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

// What the line's log says of the far machine's side of a call: "far end
// sent 2 pages at 9600 bit/s, fine resolution" (verb "sent" or "received").
std::string FarEndSummary(const std::string& verb, int pages, const std::string& bitRate, bool fine);

// A PBM picture as a TIFF file at fax resolution (204 by 196 dpi, or by 98
// when not fine): G3 for the far machine, else uncompressed in one strip
// (as efax reads those, at the resolution they carry).
bool PbmToTiff(const std::string& pbm, const std::string& tif, bool fine, bool g3);
// TIFF files joined into one of several pages (tiffcp).
bool JoinTiffs(const std::vector<std::string>& tifs, const std::string& joined);
// A single-page TIFF file as PBM (tifftopnm).
bool TiffToPbm(const std::string& tif, const std::string& pbm);
// Page `page` (from 1) of a TIFF file as PBM: the file split into one file
// a page by tiffsplit, beside the PBM.
bool TiffPageToPbm(const std::string& tif, int page, const std::string& pbm);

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
