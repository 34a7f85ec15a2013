// The jobs a run can do once start-up has chosen one. None of them returns.
#pragma once

[[noreturn]] void RearEndStart();
[[noreturn]] void SendStart();
[[noreturn]] void HostLoop();
