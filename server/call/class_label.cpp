/*
 * Announces the modem class in the log, on the status line and on the console, together with its
 * standard.
 */
#include "class_label.h"

#include "console.h"
#include "panel.h"
#include "screen.h"
#include "strings.h"

void ClassLabel(const std::string& label) {
  std::string digits = label;
  std::erase(digits, ' ');
  LogEvent("class " + NumberToText(TextToNumber(digits)));
  std::string text = "Class" + FitWidth(label, 3);
  SetStatusField(StatusClassColumn, text);
  ShowStatusField(StatusClassColumn, text);
  // Index 6 is the label's second character, after the five letters of "Class".
  if (text[6] == '1')
    ConsoleWriteLine(text + "[EIA-578]");
  else if (text[6] == '0')
    ConsoleWriteLine(text + " [EIA-592]");
  else
    ConsoleWriteLine(text + "[Ballot TR-29.2]");
}
