// vline: a virtual phone line with a real fax peer at the far end.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "line.h"

namespace {

constexpr char kUsage[] =
    "usage: vline --pty LINK [--rfc2217 PORT] FAR [--far-calls | --dte-calls]\n"
    "             [--far-data-rate 2400|1200]\n"
    "             [--bit-rate 14400|12000|9600|7200|4800|2400]\n"
    "             [--min-scan-ms 0|5|10|20|40]\n"
    "             [--speed-factor N] [--delay-ms MS]\n"
    "             [--ident TEXT] [--timeout SECONDS] [--classes LIST] [-v]...\n"
    "\n"
    "Puts an emulated fax modem (modem A) on a pseudo-terminal reached\n"
    "through the symlink LINK and connects it over a simulated phone line to a\n"
    "far end, for one call. Exits 0 when the call succeeded, 1 when it failed or\n"
    "timed out, 2 on a usage or set-up error; prints a one-line summary.\n"
    "\n"
    "FAR is one of:\n"
    "  --far-send FILE.tif     a fax machine that sends the TIFF file\n"
    "  --far-receive FILE.tif  a fax machine that receives into the TIFF file\n"
    "  --far-modem LINK2       a second emulated modem (B) on another\n"
    "                          pseudo-terminal for a second fax program; whichever\n"
    "                          modem dials (ATD) rings the other\n"
    "  --far-data              a data caller: a V.22bis modem that rings modem A\n"
    "                          and, once its DTE answers and the modems have\n"
    "                          trained, prints each line of text it gets,\n"
    "                          presses Esc after the first, and hangs up when\n"
    "                          modem A's carrier goes or after 6 s of silence\n"
    "\n"
    "  --rfc2217 PORT    also serve modem A as RFC 2217 on 127.0.0.1:PORT, with\n"
    "                    carrier, ring indicator, CTS and DSR; dropping DTR hangs\n"
    "                    up (PORT 0 picks a free port, printed on start)\n"
    "  --far-calls       the far machine calls: modem A reports RING every 6 s\n"
    "                    once its DTE has spoken, until the DTE answers (ATA);\n"
    "                    the default with --far-send\n"
    "  --dte-calls       the DTE dials (ATD) and the far machine answers;\n"
    "                    the default with --far-receive\n"
    "  --far-data-rate N the data caller's highest rate, 2400 (default) or 1200\n"
    "  --bit-rate N      highest rate the far machine takes (default 14400); a\n"
    "                    receiving machine offers that rate's modem family and\n"
    "                    answers FTT to a DCS above the rate, a sending one\n"
    "                    starts at 14400, 9600 or 4800 (the top of the family)\n"
    "  --min-scan-ms MS  minimum scan line time the far machine asks of a\n"
    "                    sender (default 0)\n"
    "  --speed-factor N  line time runs N times real time (default 1)\n"
    "  --delay-ms MS     one-way delay of the line (default 60)\n"
    "  --ident TEXT      the far machine's identification (default \"555 0100\")\n"
    "  --timeout S       give up after S seconds of real time (default: never)\n"
    "  --classes LIST    the fax classes the modems offer, as AT+FCLASS=?\n"
    "                    answers (default 0,1,1.0,2,2.0); 0,1,1.0 makes them\n"
    "                    Class 1 modems only, 0,1,2 leaves out Class 2.0\n"
    "  -v                log call events; -vv adds the T.30 and modem flow,\n"
    "                    -vvv every byte to and from the DTEs\n";

// OnSignal sets this flag, and Line::Run polls it through the pointer passed to it below. A
// volatile sig_atomic_t is the type a signal handler may write.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// Exit code 2 is the usage error code that kUsage promises.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "vline: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// A value is accepted only when strtod consumed the whole text. "12x" and "" fail. "nan" parses,
// but every range check in main rejects it because comparisons with NaN are false.
bool ParseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  vline::LineOptions options;
  bool have_far = false;
  bool calls_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument as this option's value by advancing i. It returns false when the
    // option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    // Bounds are inclusive, and fractions pass. Integer options then truncate the value, so
    // "--delay-ms 60.7" gives 60. The exact-value lists below reject fractions such as 2400.5.
    auto number = [&](double* out, double low, double high) {
      std::string text;
      return value(&text) && ParseNumber(text, out) && *out >= low && *out <= high;
    };
    double n = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--pty") {
      if (!value(&options.pty)) return UsageError("--pty needs a path");
    } else if (arg == "--rfc2217") {
      if (!number(&n, 0, 65535)) return UsageError("--rfc2217 needs a port number");
      options.rfc2217_port = static_cast<int>(n);
    } else if (arg == "--far-send" || arg == "--far-receive" || arg == "--far-modem") {
      if (have_far) return UsageError("only one far end");
      have_far = true;
      if (arg == "--far-modem") {
        options.far = vline::LineOptions::Far::kModem;
        if (!value(&options.far_pty)) return UsageError(arg + " needs a path");
      } else {
        options.far = arg == "--far-send" ? vline::LineOptions::Far::kSend
                                          : vline::LineOptions::Far::kReceive;
        if (!value(&options.far_file)) return UsageError(arg + " needs a file");
        // The far end's direction sets the default only while neither --far-calls nor --dte-calls
        // has appeared. A later one overwrites it at the branch below, so the options work in
        // either order.
        if (!calls_given) options.far_calls = arg == "--far-send";
      }
    } else if (arg == "--far-data") {
      if (have_far) return UsageError("only one far end");
      have_far = true;
      options.far = vline::LineOptions::Far::kData;
    } else if (arg == "--far-data-rate") {
      // The wide range only gets a number through. The real rule is the two allowed rates.
      if (!number(&n, 0, 1e6) || (n != 2400 && n != 1200)) return UsageError("--far-data-rate is 2400 or 1200");
      options.far_data_rate = static_cast<int>(n);
    } else if (arg == "--far-calls" || arg == "--dte-calls") {
      options.far_calls = arg == "--far-calls";
      calls_given = true;
    } else if (arg == "--bit-rate") {
      if (!number(&n, 0, 1e6) || (n != 14400 && n != 12000 && n != 9600 && n != 7200 && n != 4800 && n != 2400))
        return UsageError("--bit-rate is 14400, 12000, 9600, 7200, 4800 or 2400");
      options.bit_rate = static_cast<int>(n);
    } else if (arg == "--min-scan-ms") {
      if (!number(&n, 0, 40) || (n != 0 && n != 5 && n != 10 && n != 20 && n != 40))
        return UsageError("--min-scan-ms is 0, 5, 10, 20 or 40");
      options.min_scan_ms = static_cast<int>(n);
    } else if (arg == "--speed-factor") {
      // A value outside 0.1 to 20 ends the program, so the out-of-range value left in
      // options.speed is never used.
      if (!number(&options.speed, 0.1, 20)) return UsageError("--speed-factor is 0.1 to 20");
    } else if (arg == "--delay-ms") {
      if (!number(&n, 0, 1000)) return UsageError("--delay-ms is 0 to 1000");
      options.delay_ms = static_cast<int>(n);
    } else if (arg == "--ident") {
      if (!value(&options.ident) || options.ident.size() > 20)
        return UsageError("--ident needs a text of at most 20 characters");
    } else if (arg == "--classes") {
      // Only digits, dots and commas are allowed. The list is what AT+FCLASS=? answers, and
      // ModemEnd looks for a 2 in it.
      if (!value(&options.classes) ||
          options.classes.find_first_not_of("0123456789.,") != std::string::npos)
        return UsageError("--classes needs a list such as 0,1,2");
    } else if (arg == "--timeout") {
      // 0 keeps the default of no timeout.
      if (!number(&options.timeout, 0, 1e6)) return UsageError("--timeout needs seconds");
    } else if (arg.size() >= 2 && arg[0] == '-' && arg.find_first_not_of('v', 1) == std::string::npos) {
      options.log_level += static_cast<int>(arg.size()) - 1;
    } else {
      return UsageError("unknown argument [" + arg + "]");
    }
  }
  // These checks follow the loop so that the order of options does not matter.
  if (options.pty.empty()) return UsageError("--pty is required");
  if (!have_far) return UsageError("choose --far-send, --far-receive, --far-modem or --far-data");
  if (options.far == vline::LineOptions::Far::kData && calls_given && !options.far_calls)
    return UsageError("the data caller always calls: --dte-calls does not go with --far-data");
  // A data caller always rings modem A, whatever default the loop left.
  if (options.far == vline::LineOptions::Far::kData) options.far_calls = true;
  // Only the sending far end reads its file. A receiving one writes its file, so nothing is
  // checked for it.
  if (options.far == vline::LineOptions::Far::kSend && access(options.far_file.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "vline: cannot read [%s]\n", options.far_file.c_str());
    return 2;
  }

  // Signals only set g_stop, so Run can end the call and the summary is still printed. SIGPIPE is
  // ignored so that writing to a DTE that has gone returns an error instead of ending the process.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGHUP, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);

  vline::Line line(options);
  std::string error;
  if (!line.Open(&error)) {
    std::fprintf(stderr, "vline: %s\n", error.c_str());
    return 2;
  }
  // The flush makes the ready text reach a piped reader before the call starts. A script may wait
  // for it to learn where the modems are.
  std::printf("%s\n", line.ReadyText().c_str());
  std::fflush(stdout);
  int code = line.Run(&g_stop);
  // The summary is printed even after a failed or interrupted call. The exit code is Run's.
  std::printf("%s\n", line.Summary().c_str());
  return code;
}
