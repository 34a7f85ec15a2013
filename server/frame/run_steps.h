// Steps of the run's end and of a call that rooms above the frame carry
// out. The run owns them: the job fills in what it needs as it starts (or,
// for the received pages, while a reception has a fax file), and a fresh
// Run, a test's, has none.
#pragma once
#include <string>

struct RunSteps {
  // Set while a reception has a fax file: every way out keeps its pages.
  void (*keepReceivedPages)() = nullptr;
  // Puts the modem back as the run found it when the run ends while the
  // modem is in use.
  void (*resetModem)() = nullptr;
  // The FAXOUT.LOG line of a failed send.
  void (*faxOutNote)(const std::string& note) = nullptr;
  // How the process finally ends; tests set it to observe the code.
  void (*processExit)(int code) = nullptr;
};
