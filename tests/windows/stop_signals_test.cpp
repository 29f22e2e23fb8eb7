// Console control events as stop signals. Wine without a console cannot raise
// them (GenerateConsoleCtrlEvent fails), so the tests hand each event to the
// handler routine the way the system would.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <stdexcept>

#include "platform/windows/console_control.h"

namespace qv {
namespace {

TEST(StopSignalsWindows, CtrlCAndCtrlBreakAreAnInterruptThatRunsTheAction) {
  for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    StopSignals signals;
    std::atomic<int> runs{0};
    signals.SetAction([&] { ++runs; });
    EXPECT_TRUE(win::OnConsoleControl(event)) << event;
    EXPECT_EQ(signals.Received(), SIGINT) << event;
    EXPECT_TRUE(win::OnConsoleControl(event)) << event;
    EXPECT_EQ(runs.load(), 2) << event;
  }
}

// The system ends the process once the handler returns, so the handler
// holds on until the program has let its StopSignals go.
TEST(StopSignalsWindows, CloseLogoffAndShutdownTerminateOnceTheProgramHasWoundDown) {
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    auto signals = std::make_unique<StopSignals>();
    std::promise<void> acted;
    signals->SetAction([&] { acted.set_value(); });
    auto handled = std::async(std::launch::async, [&] { return win::OnConsoleControl(event); });
    acted.get_future().wait();
    EXPECT_EQ(signals->Received(), SIGTERM) << event;
    signals.reset();
    EXPECT_TRUE(handled.get()) << event;
  }
}

TEST(StopSignalsWindows, TheFirstSignalStays) {
  auto signals = std::make_unique<StopSignals>();
  EXPECT_TRUE(win::OnConsoleControl(CTRL_BREAK_EVENT));
  int runs = 0;
  std::promise<void> closeTaken;
  // Runs at once for the break, then again for the close.
  signals->SetAction([&] {
    if (++runs == 2) closeTaken.set_value();
  });
  auto handled =
      std::async(std::launch::async, [] { return win::OnConsoleControl(CTRL_CLOSE_EVENT); });
  closeTaken.get_future().wait();
  EXPECT_EQ(signals->Received(), SIGINT);
  signals.reset();
  EXPECT_TRUE(handled.get());
}

TEST(StopSignalsWindows, OtherEventsAndNoStopSignalsAreLeftToTheNextHandler) {
  EXPECT_FALSE(win::OnConsoleControl(CTRL_C_EVENT));
  StopSignals signals;
  EXPECT_FALSE(win::OnConsoleControl(7));  // no such event
  EXPECT_EQ(signals.Received(), 0);
}

TEST(StopSignalsWindows, OnlyOneAtATime) {
  {
    StopSignals first;
    EXPECT_THROW(StopSignals second, std::logic_error);
  }
  StopSignals again;  // the first let the handler go
  EXPECT_TRUE(win::OnConsoleControl(CTRL_C_EVENT));
  EXPECT_EQ(again.Received(), SIGINT);
}

}  // namespace
}  // namespace qv
