/*
 * Keeps the run's single Run in a function-local static that TheRun returns, gives PanelState its
 * default status line and receive-mode phase texts, and resets the run by closing the files it
 * holds before restoring the defaults. JoinPath builds the paths of the run's files from the home
 * directory.
 */
#include "run.h"

#include <unistd.h>

#include "strings.h"

namespace {
Run& Storage() {
  static Run run;
  return run;
}
}  // namespace

PanelState::PanelState()
    : StatusLine(" TARNO 1.40 \xB3 Front End \xB3 ZFAX \xB3 03F8x04 \xB3 DTE 00000 \xB3 Class ? \xB3  \xB3 <Esc> Exit  "),
      PhaseTexts{"",
                 "Modem Ringing        ",
                 "Processing Data Call ",
                 "Fax Connecting       ",
                 "Training/Handshaking ",
                 "Beginning of Page    ",
                 "Receiving Page Data  ",
                 "End of Page          ",
                 "End of Session       "} {}

Run& TheRun() { return Storage(); }

void ResetRun() {
  Run& run = Storage();
  if (run.logs.activity) std::fclose(run.logs.activity);
  if (run.logs.debug) std::fclose(run.logs.debug);
  if (run.send.FaxFd >= 0) ::close(run.send.FaxFd);
  if (run.send.BannerFd >= 0) ::close(run.send.BannerFd);
  // Assigning Run{} would drop the open log files and descriptors without closing them, so they
  // are closed first; a negative descriptor means none is open.
  run = Run{};
  // Run{} does not give the exit keys their start value, so all of them are set to 1 after every
  // reset.
  run.config.ExitKeys.fill(1);
}

void SetField(std::string& field, const std::string& value, std::size_t max) { field = CutTo(value, max); }

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty directory gives the bare name; "home" and "A" give "home/A", and "home/" gets no
  // second slash.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}
