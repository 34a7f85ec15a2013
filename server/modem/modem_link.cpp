/*
 * Sets the port's data rate, showing it in the status line first, and toggles DTR to hang up the
 * modem.
 */
#include "modem_link.h"

#include <string>

#include "clock.h"
#include "console.h"
#include "panel.h"
#include "screen.h"
#include "serial_port.h"
#include "strings.h"

namespace {

constexpr int DtrToggleMs = 200;

}  // namespace

void SetLinkSpeed(int32_t rate) {
  // 115200 has six digits and the field is five wide, so it is shown as "115.2".
  std::string text = rate == 115200 ? "115.2" : FitWidth(NumberToText(rate), 5);
  SetStatusField(StatusRateColumn, text);
  ShowStatusField(StatusRateColumn, text);
  PortSetRate(static_cast<uint32_t>(rate));
  uint32_t actual = PortGetRate();
  // The rate is read back. A mismatch is warned about and logged, but the run goes on.
  if (actual != static_cast<uint32_t>(rate)) {
    SetColour(ColourWarning);
    ConsoleWriteLine("WARNING: CANNOT UNLOCK THE PORT [STICKING AT " + NumberToText(actual) + "]");
    LogEvent("cannot unlock port speed?");
    SetColour(ColourText);
  }
}

void ToggleDtr() {
  ConsoleWriteLine("Toggling DTR.");
  PortDtr(false);
  DelayMs(DtrToggleMs);
  PortDtr(true);
  DelayMs(DtrToggleMs);
  // The toggle ends with DTR low.
  PortDtr(false);
}
