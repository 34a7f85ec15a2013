// Answering the telephone in host mode and telling fax callers from data
// callers by the modem's connect response.
#pragma once

// Called after the first "RING"; every path ends the run.
[[noreturn]] void AnswerCall();
