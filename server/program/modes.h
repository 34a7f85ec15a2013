// The rear-end job, the run a mailer starts on a call it has answered.
// SendStart (send_start.h) and HostLoop (host_mode.h) are the other jobs.
#pragma once

[[noreturn]] void RearEndStart();
