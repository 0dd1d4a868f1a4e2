// What the core needs from a window, implemented by the GUI, the command line
// and the tests. The core never includes a widget header.
#pragma once

#include "link/device_view.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr const char* kProductName = "Kestrova";

enum class MessageIcon { None, Information, Exclamation, Critical, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

// A list of text lines shown in a window (the comms log list, for one).
class LogList {
public:
    virtual ~LogList() = default;
    virtual int lineCount() const = 0;
    virtual void clear() = 0;
    // Appends the lines and selects the last one, so the list scrolls to it.
    virtual void addLines(const std::vector<std::string>& lines) = 0;
};

// A LogList held in memory, for windows that are not shown and for tests.
class MemoryLogList : public LogList {
public:
    int lineCount() const override { return int(lines_.size()); }
    void clear() override { lines_.clear(); }
    void addLines(const std::vector<std::string>& lines) override
    {
        lines_.insert(lines_.end(), lines.begin(), lines.end());
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// The main window's fields that the run loop reads and writes. The core
// writes them through Ui's setters; a window shows them, the command line
// and the tests read them back from here.
struct MainWindowState {
    std::string payText = "0.00";   // txtPay, "Amount To Pay"
    std::string paidText = "0.00";  // txtPaid, "Amount Paid"
    bool payEnabled = false;        // bttnPay
    std::string bagBarcode;         // the bag barcode label
    bool runFrameVisible = false;
    bool pellisFrameVisible = false;
    bool kordFrameVisible = false;
    bool pellisButtonsEnabled = true;  // off from a click until the Pellis reports
};

enum class ActionFrame { Run, Pellis, Kord };

// Where the system stands, as the tool bar shows it: no system (only
// "StartSystem"), found (devices set up, not running), running, halted (Run
// offered again), stalled (a tick ended without re-arming while the run flag
// is still set: Halt, then Run).
enum class RunState { NoSystem, Found, Running, Halted, Stalled };

class Ui {
public:
    virtual ~Ui() = default;
    virtual MessageAnswer messageBox(MessageIcon icon, const std::string& title,
                                     const std::string& text,
                                     MessageButtons buttons = MessageButtons::Ok) = 0;
    // One line of the status window (the discovery scan's progress).
    virtual void statusLine(const std::string& line) = 0;
    // Appends text to the events window (its blocks and lines carry their
    // own CR LF); the window is created on first use.
    virtual void appendEventsText(const std::string& text) = 0;
    // The comms log window's list; created on first use.
    virtual LogList& commsLogList() = 0;
    // Lets pending window events run (clicks, timers).
    virtual void processEvents() = 0;

    // The main window's fields. Windows override these to show the change
    // and call the base to keep the state.
    const MainWindowState& mainWindow() const { return main_; }
    virtual void setPayText(const std::string& text) { main_.payText = text; }
    virtual void setPaidText(const std::string& text) { main_.paidText = text; }
    virtual void setPayEnabled(bool enabled) { main_.payEnabled = enabled; }
    virtual void setBagBarcodeLabel(const std::string& text) { main_.bagBarcode = text; }
    virtual void setFrameVisible(ActionFrame frame, bool visible)
    {
        (frame == ActionFrame::Run      ? main_.runFrameVisible
         : frame == ActionFrame::Pellis ? main_.pellisFrameVisible
                                        : main_.kordFrameVisible) = visible;
    }
    virtual void setPellisButtonsEnabled(bool enabled) { main_.pellisButtonsEnabled = enabled; }

    // The system's state for the tool bar and the menus.
    virtual void setRunState(RunState state) = 0;
    // The currency selector of the payout panel, filled when the system starts.
    virtual void setCurrencies(const std::vector<std::string>& currencies, int selected) = 0;

    // Device windows, by device index (at most six). A window shows only the
    // snapshots it is given. openDeviceWindow creates and initialises the
    // window of a device just set up; closeDeviceWindows closes every one
    // (a new StartSystem replaces the system); showDeviceWindows ends the
    // start: the status window closes, the events window is shown and the
    // device windows are arranged.
    virtual void openDeviceWindow(int device, const DeviceSnapshot& snapshot) = 0;
    virtual void closeDeviceWindows() = 0;
    virtual void showDeviceWindows() = 0;
    virtual void refreshDeviceWindow(int device, const DeviceSnapshot& snapshot) = 0;
    virtual void flashPollIndicator(int device, uint32_t colour, int ms) = 0;
    virtual void showEventLabel(int device, const std::string& text) = 0;
    virtual void setTestButtonsEnabled(int device, bool enabled) = 0;

private:
    MainWindowState main_;
};

// A UI with no windows (the command line, the fuzzers): the tool bar, the
// currency selector and the device windows have nowhere to show, and what
// they would show reaches the user through the events and status lines.
class WindowlessUi : public Ui {
public:
    void setRunState(RunState) override {}
    void setCurrencies(const std::vector<std::string>&, int) override {}
    void openDeviceWindow(int, const DeviceSnapshot&) override {}
    void closeDeviceWindows() override {}
    void showDeviceWindows() override {}
    void refreshDeviceWindow(int, const DeviceSnapshot&) override {}
    void flashPollIndicator(int, uint32_t, int) override {}
    void showEventLabel(int, const std::string&) override {}
    void setTestButtonsEnabled(int, bool) override {}
};

}  // namespace kestrova
