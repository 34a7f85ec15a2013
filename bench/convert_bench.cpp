// Conversion speed and peak memory of RASTRON beside netpbm's pbmtog3 (and
// efix for text), run on the same pages in the same run.
//
//   convert_bench --rastron PATH --font TARNO.FNT [--pages N] [--repeat R]
//
// Text: one N-page file through RASTRON (and efix); pbmtog3 codes the same
// page bitmaps, decoded from RASTRON's pages, stacked into one picture.
// PCX: one full page per run, RASTRON from a PCX of the page, pbmtog3 from
// the PBM of the same page. Every tool runs as its own process, timed from
// start to exit; the best of R runs counts; memory is the largest peak.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Measure {
  double seconds = 1e30;  // best wall time
  long peakKb = 0;        // largest maximum resident set size
};

// Runs argv with its output to outPath (or /dev/null), timing it.
void RunTimed(const std::vector<std::string>& argv, const std::string& workDir, const std::string& outPath,
              Measure& m, const std::string& tarnoHome = "") {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(126);
    int out = open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    dup2(null, 2);
    if (!tarnoHome.empty()) setenv("TARNO", tarnoHome.c_str(), 1);
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + argv[0]);
  m.seconds = std::min(m.seconds, seconds);
  m.peakKb = std::max(m.peakKb, usage.ru_maxrss);
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Text of ordinary letters: lines of varying length, a few blank ones.
std::string LetterText(int pages) {
  const char* words[] = {"fax",    "modem",  "board", "caller", "message", "page",  "sysop",  "number",
                         "TARNO",  "line",   "1995",  "sent",   "receive", "file",  "QWERTY", "node",
                         "packet", "printer", "(ok)", "call",   "mail",    "$19.95", "zone",  "net"};
  std::string text;
  unsigned seed = 12345;
  for (int line = 0; line < pages * 66; ++line) {
    seed = seed * 1103515245 + 12345;
    int length = line % 11 == 10 ? 0 : 30 + static_cast<int>((seed >> 16) % 60);
    std::string s;
    while (static_cast<int>(s.size()) < length) {
      seed = seed * 1103515245 + 12345;
      s += words[(seed >> 16) % (sizeof words / sizeof *words)];
      s += ' ';
    }
    text += s + "\r\n";
  }
  return text;
}

double PagesPerSecond(int pages, const Measure& m) { return pages / m.seconds; }

void Report(const std::string& name, int pages, const Measure& ours, const Measure& pbm, const Measure* efix) {
  std::printf("%-12s %6d %10.1f %10.1f %7.2f", name.c_str(), pages, PagesPerSecond(pages, ours),
              PagesPerSecond(pages, pbm), ours.seconds > 0 ? pbm.seconds / ours.seconds : 0.0);
  if (efix) {
    std::printf(" %10.1f %7.2f", PagesPerSecond(pages, *efix), efix->seconds / ours.seconds);
  } else {
    std::printf(" %10s %7s", "-", "-");
  }
  std::printf(" %9ld %9ld %9s\n", ours.peakKb, pbm.peakKb, efix ? std::to_string(efix->peakKb).c_str() : "-");
}

}  // namespace

int main(int argc, char** argv) {
  std::string rastron, font;
  int pages = 20, repeat = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--rastron") rastron = fs::absolute(argv[i + 1]).string();
    else if (a == "--font") font = fs::absolute(argv[i + 1]).string();
    else if (a == "--pages") pages = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  if (rastron.empty() || font.empty()) {
    std::fprintf(stderr, "usage: convert_bench --rastron PATH --font TARNO.FNT [--pages N] [--repeat R]\n");
    return 2;
  }
  std::string dir = (fs::temp_directory_path() / ("convert-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  try {
    fs::copy_file(font, dir + "/TARNO.FNT");
    std::ofstream(dir + "/LETTER.TXT", std::ios::binary) << LetterText(pages);
    // The same text one page to a file gives the page bitmaps for pbmtog3.
    std::string all = LetterText(pages);
    std::printf("Conversion benchmark: %d text pages, best of %d runs; ratio > 1: RASTRON faster\n\n", pages, repeat);
    std::printf("%-12s %6s %10s %10s %7s %10s %7s %9s %9s %9s\n", "workload", "pages", "RASTRON/s", "pbmtog3/s",
                "ratio", "efix/s", "ratio", "RASTRON", "pbmtog3", "efix");
    std::printf("%-12s %6s %10s %10s %7s %10s %7s %9s %9s %9s\n", "", "", "pages", "pages", "", "pages", "",
                "peak KB", "peak KB", "peak KB");
    for (bool fine : {false, true}) {
      std::string hr = fine ? "/HR" : "";
      std::string res = fine ? "fine" : "normal";
      // Text pages.
      Measure ours, pbm, efix;
      std::vector<std::string> ourArgs = {rastron, "LETTER.TXT", "LETTER.FAX"};
      if (fine) ourArgs.push_back("/HR");
      for (int r = 0; r < repeat; ++r) RunTimed(ourArgs, dir, "", ours, dir);
      // Page bitmaps: the first page of the file decoded, then every page
      // converted on its own (all pages share one layout).
      std::string stack = dir + "/PAGES.PBM";
      std::string list;
      std::size_t at = 0;
      for (int p = 0; p < pages; ++p) {
        std::size_t end = at;
        for (int l = 0; l < 66; ++l) end = all.find("\r\n", end) + 2;
        std::string name = dir + "/P" + std::to_string(p);
        std::ofstream(name + ".TXT", std::ios::binary) << all.substr(at, end - at);
        at = end;
        Shell("cd " + dir + " && TARNO=" + dir + " " + rastron + " " + name + ".TXT " + name + ".FAX " + hr +
              " >/dev/null && tail -c +17 " + name + ".FAX | g3topbm -reversebits > " + name + ".PBM");
        list += " " + name + ".PBM";
      }
      Shell("pnmcat -tb" + list + " > " + stack + " 2>/dev/null");
      for (int r = 0; r < repeat; ++r) RunTimed({"pbmtog3", "-reversebits", stack}, dir, "", pbm);
      std::vector<std::string> efixArgs = {"efix", "-i", "text", "-o", "fax", "-v", "", "-n", "E.%03d"};
      if (!fine) efixArgs.insert(efixArgs.end(), {"-r", "204x98"});
      efixArgs.push_back("LETTER.TXT");
      for (int r = 0; r < repeat; ++r) RunTimed(efixArgs, dir, "", efix);
      Report("text " + res, pages, ours, pbm, &efix);

      // One full-page picture: page 1 of the text as PCX and as PBM.
      Measure pcxOurs, pcxPbm;
      Shell("ppmtopcx " + dir + "/P0.PBM > " + dir + "/PIC.PCX 2>/dev/null");
      std::vector<std::string> pcxArgs = {rastron, "PIC.PCX", "PIC.FAX"};
      if (fine) pcxArgs.push_back("/HR");
      for (int r = 0; r < repeat * 3; ++r) RunTimed(pcxArgs, dir, "", pcxOurs, dir);
      for (int r = 0; r < repeat * 3; ++r) RunTimed({"pbmtog3", "-reversebits", dir + "/P0.PBM"}, dir, "", pcxPbm);
      Report("pcx " + res, 1, pcxOurs, pcxPbm, nullptr);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "convert_bench: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
