/*
 * Simulates a telephone line between emulated modem A and either a second emulated modem B or a
 * far end (fax terminal or data caller). Run paces the line in 160-sample blocks, each taking 20
 * ms divided by the speed option in real time, and polls the DTE descriptors between blocks. Each
 * Block takes audio from both sides, silences any side off the line, passes it through a fixed
 * delay and delivers it; Events then moves the call from idle through ringing, connected and
 * clearing to ended, with one set of rules for a far end and another for two modems. Line time is
 * samples_, which also timestamps the log.
 */
#include "line.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <poll.h>

extern "C" {
#include <spandsp.h>
}

#include "far_data_caller.h"
#include "far_terminal.h"
#include "log.h"

namespace vline {

namespace {

constexpr int kBlock = 160;  // 20 ms at 8 kHz
constexpr double kRingPeriod = 6.0;
constexpr double kRingOn = 2.0;
// The far caller rings once the DTE has had time to set its modem up.
constexpr double kFirstRingAfterDte = 2.0;
// A hang-up reaches the other side after this much line time, so that the
// last frame still in flight (DCN) is heard first.
constexpr double kClearDelay = 2.0;
// After the call the DTE may still tidy up its modem (ATH, ATZ): the line
// stays until the DTE has closed the port, or has been quiet for a while.
constexpr double kLingerQuiet = 3.0;
// Unlike the other delays, these two are measured by Run in real seconds, not in line time.
constexpr double kLingerMax = 30.0;

double RealNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

}  // namespace

Line::Line(LineOptions options) : options_(std::move(options)) {
  // The delay in samples at 8 kHz, e.g. 50 ms gives 400; both queues start full of silence, and
  // Block keeps their length fixed by adding and removing 160 samples each time.
  size_t delay = static_cast<size_t>(options_.delay_ms) * 8;
  a_to_far_.assign(delay, 0);
  far_to_a_.assign(delay, 0);
}

bool Line::Open(std::string* error) {
  SetLogClock(&samples_);
  const std::string& classes = options_.classes;
  // While a modem waits for its DTE's page, the whole line stands still and
  // only the DTEs are served.
  auto serve = [this] {
    ServeIo(0.01);
    // Returning false tells the waiting modem to stop once the stop flag is set.
    return stop_ == nullptr || !*stop_;
  };
  if (!a_.Open(options_.pty, options_.rfc2217_port, options_.log_level, classes, error)) return false;
  a_.SetServeDte(serve);
  if (options_.far == LineOptions::Far::kModem) {
    b_ = std::make_unique<ModemEnd>("B");
    // B gets no RFC 2217 port (-1); only A can offer one.
    if (!b_->Open(options_.far_pty, -1, options_.log_level, classes, error)) return false;
    b_->SetServeDte(serve);
  } else if (options_.far == LineOptions::Far::kData) {
    far_ = std::make_unique<FarDataCaller>(options_.far_data_rate, options_.log_level);
  } else {
    far_ = std::make_unique<FarTerminal>(options_.far == LineOptions::Far::kSend,
                                         options_.far_file, options_.bit_rate, options_.min_scan_ms,
                                         options_.ident, options_.log_level);
  }
  return true;
}

int Line::Run(const volatile std::sig_atomic_t* stop) {
  stop_ = stop;
  // For example speed 2 gives 10 ms of real time for each 20 ms block.
  const double block_real = 0.020 / options_.speed;
  const double start = RealNow();
  double next_block = start;
  double ended_real = 0;
  while (true) {
    if (*stop) {
      interrupted_ = true;
      break;
    }
    double now = RealNow();
    if (options_.timeout > 0 && now - start > options_.timeout) {
      timed_out_ = true;
      break;
    }
    if (call_ == Call::kEnded) {
      // The linger starts on the first pass after the call ended.
      if (ended_real == 0) ended_real = now;
      double since = now - ended_real;
      bool dte_gone = !a_.dte_present() && (!b_ || !b_->dte_present());
      // Quiet counts from the later of the last DTE input and the end of the call, so input before
      // the end does not shorten it.
      bool quiet = now - std::max(last_dte_input_, ended_real) >= kLingerQuiet;
      if (dte_gone || quiet || since >= kLingerMax) break;
    }
    ServeIo(std::max(0.0, next_block - now));
    Events();
    // Catch up after a stall, but never run ahead of the chosen pace.
    now = RealNow();
    // At most 10 blocks per pass, so a long stall cannot keep the DTEs from being served.
    for (int n = 0; now >= next_block && n < 10; ++n) {
      Block();
      Events();
      next_block += block_real;
    }
    // More than 0.2 s behind, the missed time is dropped rather than replayed.
    if (now - next_block > 0.2) next_block = now;
  }
  // A far end still in progress is ended before the modems' output is flushed.
  if (far_) far_->Terminate();
  a_.Flush();
  if (b_) b_->Flush();
  return Succeeded() ? 0 : 1;
}

void Line::ServeIo(double wait_seconds) {
  pollfd fds[5];
  int n = 0;
  auto add = [&](int fd, bool in, bool out) {
    fds[n].fd = fd;
    // A descriptor is polled for input only when its modem can take more, and for output only when
    // data is waiting.
    fds[n].events = static_cast<short>((in ? POLLIN : 0) | (out ? POLLOUT : 0));
    fds[n].revents = 0;
    return n++;
  };
  int a_pty = add(a_.pty().fd(), a_.CanTakePty(), a_.pty().HasOutput());
  int b_pty = b_ ? add(b_->pty().fd(), b_->CanTakePty(), b_->pty().HasOutput()) : -1;
  int listen = -1, client = -1;
  if (Rfc2217Server* rfc = a_.rfc2217()) {
    listen = add(rfc->listen_fd(), true, false);
    if (rfc->connected()) client = add(rfc->client_fd(), a_.CanTakeRfc2217(), rfc->HasOutput());
  }
  timespec ts;
  // For example 0.0125 s becomes 0 s and 12500000 ns; zero makes ppoll return at once.
  ts.tv_sec = static_cast<time_t>(wait_seconds);
  ts.tv_nsec = static_cast<long>((wait_seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  // On timeout or error nothing is served this pass.
  if (ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr) <= 0) return;
  // Hang-up and error are handled as readable, so the read is attempted then too.
  auto readable = [&](int i) { return i >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)); };
  auto writable = [&](int i) { return i >= 0 && (fds[i].revents & POLLOUT); };
  if (readable(a_pty)) {
    a_.ReadPty();
    // Any DTE input restarts the quiet period that ends the linger.
    last_dte_input_ = RealNow();
  }
  if (readable(b_pty)) {
    b_->ReadPty();
    last_dte_input_ = RealNow();
  }
  if (writable(a_pty)) a_.pty().Flush();
  if (writable(b_pty)) b_->pty().Flush();
  if (Rfc2217Server* rfc = a_.rfc2217()) {
    if (readable(client)) {
      a_.ReadRfc2217();
      last_dte_input_ = RealNow();
    }
    if (writable(client)) rfc->Flush();
    // New connections are accepted after the current client has been served.
    if (readable(listen)) rfc->Accept();
  }
}

void Line::Block() {
  int16_t from_a[kBlock], from_far[kBlock], to_a[kBlock], to_far[kBlock];
  a_.Transmit(from_a, kBlock);
  if (b_)
    b_->Transmit(from_far, kBlock);
  else
    far_->Transmit(from_far, kBlock);
  // Only a side that is on the line is heard; what is already on the wire
  // still arrives.
  if (!a_on_line_) std::fill(from_a, from_a + kBlock, 0);
  if (!far_on_line_) std::fill(from_far, from_far + kBlock, 0);
  // Both queues grow by 160 here and shrink by 160 below, so every sample arrives exactly delay_ms
  // later.
  a_to_far_.insert(a_to_far_.end(), from_a, from_a + kBlock);
  far_to_a_.insert(far_to_a_.end(), from_far, from_far + kBlock);
  for (int i = 0; i < kBlock; ++i) {
    to_far[i] = a_to_far_.front();
    a_to_far_.pop_front();
    to_a[i] = far_to_a_.front();
    far_to_a_.pop_front();
  }
  a_.Receive(to_a, kBlock);
  if (b_)
    b_->Receive(to_far, kBlock);
  else
    far_->Receive(to_far, kBlock);
  // samples_ advances before Tick and Pump, so they see the time at the end of this block.
  samples_ += kBlock;
  a_.Tick();
  if (b_) b_->Tick();
  a_.Pump();
  if (b_) b_->Pump();
}

void Line::Events() {
  // The ring indicator stays on for kRingOn of each ring.
  if (callee_ != nullptr && callee_->ring_indicator() && Now() >= ri_off_)
    callee_->SetRingIndicator(false);
  if (b_)
    ModemEvents();
  else
    TerminalEvents();
}

void Line::Ring(ModemEnd& callee) {
  Log("ringing " + callee.name());
  callee.CallEvent(AT_CALL_EVENT_ALERTING);
  // For example a ring at 10 s lights the ring indicator until 12 s, and the next ring comes at 16
  // s.
  ri_off_ = Now() + kRingOn;
  next_ring_ = Now() + kRingPeriod;
}

void Line::Connect() {
  call_ = Call::kConnected;
  was_connected_ = true;
  a_on_line_ = far_on_line_ = true;
  connected_at_ = Now();
  a_.SetCarrier(true);
  if (b_) b_->SetCarrier(true);
  if (callee_ != nullptr) callee_->SetRingIndicator(false);
}

void Line::TerminalEvents() {
  bool a_hung_up = a_.TakeOnHook();
  std::string number;
  bool dialled = a_.TakeDialRequest(&number);
  bool answered = a_.TakeAnswerRequest();
  // A DTR drop counts as hanging up only while A is off hook; all request flags are taken on every
  // pass, so none carry over into a later state.
  bool off_hook = (call_ == Call::kConnected || call_ == Call::kClearing) && a_on_line_;
  if (a_.TakeDtrDrop() && off_hook) {
    Log("DTR dropped: A hangs up");
    a_.CallEvent(AT_CALL_EVENT_HANGUP);
    a_hung_up = true;
  }
  switch (call_) {
    case Call::kIdle:
    case Call::kRinging:
      TerminalSetUp(dialled, number, answered);
      break;
    case Call::kConnected:
    case Call::kClearing:
      TerminalClearDown(a_hung_up);
      break;
    case Call::kEnded:
      break;
  }
  // ended_at_ is set only once and feeds the summary's line time.
  if (call_ == Call::kEnded && ended_at_ == 0) ended_at_ = Now();
}

void Line::TerminalSetUp(bool dialled, const std::string& number, bool answered) {
  if (dialled) {
    // When the far end is the caller, A cannot dial out: the line is busy.
    if (options_.far_calls) {
      a_.CallEvent(AT_CALL_EVENT_BUSY);
      return;
    }
    Log("A dialled [" + number + "]; the far end answers");
    a_.CallEvent(AT_CALL_EVENT_CONNECTED);
    // false: A placed the call, so the far end answers it.
    far_->Start(false);
    Connect();
  } else if (answered) {
    // An answer request with no incoming call gets NO ANSWER.
    if (!options_.far_calls) {
      a_.CallEvent(AT_CALL_EVENT_NO_ANSWER);
      return;
    }
    Log("A answered");
    callee_ = &a_;
    a_.CallEvent(AT_CALL_EVENT_ANSWERED);
    far_->Start(true);
    Connect();
  } else if (options_.far_calls) {
    // The first ring waits until A's DTE has spoken, then 2 s more.
    if (ring_start_ < 0 && a_.dte_spoke()) ring_start_ = Now() + kFirstRingAfterDte;
    if (call_ == Call::kIdle && ring_start_ >= 0 && Now() >= ring_start_) {
      call_ = Call::kRinging;
      callee_ = &a_;
      Ring(a_);
    } else if (call_ == Call::kRinging && Now() >= next_ring_) {
      Ring(a_);
    }
  }
}

void Line::TerminalClearDown(bool a_hung_up) {
  const bool far_done = far_->finished();
  if (call_ == Call::kConnected) {
    if (a_hung_up) {
      Log("A hung up");
      a_on_line_ = false;
      a_.SetCarrier(false);
      cleared_by_ = &a_;
      clear_at_ = Now() + kClearDelay;
      // If the far end had already finished, nothing is left to wait for.
      call_ = far_done ? Call::kEnded : Call::kClearing;
    } else if (far_done) {
      // The far end goes silent at once, but A only learns of the hang-up after kClearDelay.
      far_on_line_ = false;
      cleared_by_ = nullptr;
      clear_at_ = Now() + kClearDelay;
      call_ = Call::kClearing;
    }
    return;
  }
  if (cleared_by_ == &a_) {
    // The far machine may still finish on what it has heard.
    if (!far_done && Now() < clear_at_) return;
    far_->Terminate();
  } else if (a_hung_up) {
    a_on_line_ = false;
    a_.SetCarrier(false);
  } else if (Now() >= clear_at_) {
    Log("the far end hangs up");
    a_on_line_ = false;
    a_.CallEvent(AT_CALL_EVENT_HANGUP);
    a_.SetCarrier(false);
  } else {
    return;
  }
  call_ = Call::kEnded;
}

void Line::ModemEvents() {
  ModemEnd* modems[2] = {&a_, b_.get()};
  bool hung_up[2], answered[2], dialled[2];
  std::string number[2];
  for (int i = 0; i < 2; ++i) {
    hung_up[i] = modems[i]->TakeOnHook();
    answered[i] = modems[i]->TakeAnswerRequest();
    dialled[i] = modems[i]->TakeDialRequest(&number[i]);
  }
  if (a_.TakeDtrDrop() && (call_ == Call::kConnected || call_ == Call::kClearing ||
                           (call_ == Call::kRinging && caller_ == &a_))) {
    Log("DTR dropped: A hangs up");
    a_.CallEvent(AT_CALL_EVENT_HANGUP);
    hung_up[0] = true;
  }
  switch (call_) {
    case Call::kIdle:
      for (int i = 0; i < 2; ++i) {
        // The first dialler, A before B, takes the call; a dial from the other in the same pass
        // finds call_ changed and gets BUSY.
        if (dialled[i] && call_ == Call::kIdle) {
          caller_ = modems[i];
          callee_ = modems[1 - i];
          Log(caller_->name() + " dialled [" + number[i] + "]");
          call_ = Call::kRinging;
          Ring(*callee_);
        } else if (dialled[i]) {
          modems[i]->CallEvent(AT_CALL_EVENT_BUSY);
        } else if (answered[i]) {
          modems[i]->CallEvent(AT_CALL_EVENT_NO_ANSWER);
        }
      }
      break;
    case Call::kRinging: {
      int caller = caller_ == &a_ ? 0 : 1;
      // The callee dialling while it rings gets BUSY; the ringing goes on.
      if (dialled[1 - caller]) callee_->CallEvent(AT_CALL_EVENT_BUSY);
      if (hung_up[caller]) {
        Log(caller_->name() + " gave up calling");
        callee_->SetRingIndicator(false);
        // caller_ and callee_ keep their values until the next dial.
        call_ = Call::kIdle;
      } else if (answered[1 - caller]) {
        Log(callee_->name() + " answered");
        callee_->CallEvent(AT_CALL_EVENT_ANSWERED);
        caller_->CallEvent(AT_CALL_EVENT_CONNECTED);
        Connect();
      } else if (Now() >= next_ring_) {
        Ring(*callee_);
      }
      break;
    }
    case Call::kConnected:
    case Call::kClearing:
      ModemClearDown(modems, hung_up);
      break;
    case Call::kEnded:
      break;
  }
  if (call_ == Call::kEnded && ended_at_ == 0) ended_at_ = Now();
}

void Line::ModemClearDown(ModemEnd* const modems[2], bool hung_up[2]) {
  auto on_line = [&](ModemEnd* m) -> bool& { return m == &a_ ? a_on_line_ : far_on_line_; };
  if (call_ == Call::kConnected) {
    for (int i = 0; i < 2; ++i) {
      if (!hung_up[i]) continue;
      Log(modems[i]->name() + " hung up");
      on_line(modems[i]) = false;
      modems[i]->SetCarrier(false);
      cleared_by_ = modems[i];
      clear_at_ = Now() + kClearDelay;
      call_ = Call::kClearing;
      // Cleared so the check below does not take this same hang-up for the other side's; only one
      // side, A first, starts the clearing in a pass.
      hung_up[i] = false;
      break;
    }
    if (call_ == Call::kConnected) return;
  }
  // The other side hangs up itself, or hears the hang-up a little later.
  int rest = cleared_by_ == &a_ ? 1 : 0;
  ModemEnd* other = modems[rest];
  // If it hangs up itself before the delay ends, the call ends at once, with no hang-up event.
  if (hung_up[rest]) {
    on_line(other) = false;
    other->SetCarrier(false);
    call_ = Call::kEnded;
  } else if (Now() >= clear_at_) {
    Log(cleared_by_->name() + "'s hang-up reaches " + other->name());
    on_line(other) = false;
    other->CallEvent(AT_CALL_EVENT_HANGUP);
    other->SetCarrier(false);
    call_ = Call::kEnded;
  }
}

std::string Line::ReadyText() {
  std::string text = "vline: ready, modem A at " + a_.pty().link();
  if (Rfc2217Server* rfc = a_.rfc2217()) text += ", RFC 2217 at 127.0.0.1:" + std::to_string(rfc->port());
  if (b_) text += ", modem B at " + b_->pty().link();
  return text;
}

bool Line::Succeeded() const {
  if (far_) return far_->succeeded();
  // Between two modems, success is a call that connected and later reached the ended state.
  return was_connected_ && call_ == Call::kEnded;
}

std::string Line::Summary() const {
  std::string text = "vline: ";
  // Line time runs from connection to the end of the call, or to now if it has not ended.
  double line_time = was_connected_ ? (ended_at_ > 0 ? ended_at_ : Now()) - connected_at_ : 0;
  if (!was_connected_) {
    text += "no call";
  } else if (far_) {
    text += far_->Describe() + ", " + Seconds(line_time) + " s of line time";
  } else {
    text += "call from " + caller_->name() + " to " + callee_->name() + ", " +
            Seconds(line_time) + " s of line time";
  }
  // Success is reported even when the run was also interrupted or timed out.
  if (Succeeded())
    text += ": success";
  else if (interrupted_)
    text += ": interrupted";
  else if (timed_out_)
    text += ": timed out";
  else if (far_ && far_->finished() && !far_->FailureReason().empty())
    text += ": failed [" + far_->FailureReason() + "]";
  else
    text += ": failed";
  return text;
}

}  // namespace vline
