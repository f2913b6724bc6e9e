#pragma once

// Private X11 connections for the desktop facilities. Each object that talks
// to the X server from a worker thread owns one Connection, so it never shares
// the toolkit's connection or another thread's.

#include <X11/Xlib.h>

#include <mutex>

namespace murmo::platform::x11 {

// A connection to the display named by DISPLAY, opened on first use. Protocol
// errors on it never end the process: they are recorded for an ErrorTrap. A
// connection the server dropped is given up and opened anew on the next use.
// Hold lock() around every use of display().
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    // The open display, or nullptr when the X server cannot be reached.
    // Requires the lock.
    Display* display();

    // Counts how often the connection was (re)opened, so callers can refresh
    // what they cached about it (atoms, key codes).
    unsigned generation() const { return m_generation; }

private:
    std::mutex m_mutex;
    Display* m_display = nullptr;
    unsigned m_generation = 0;
};

// Collects the protocol errors that the requests of one scope cause on a
// Connection's display. Traps may nest.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far and gives
    // the first error code seen since the trap was set (0 when none).
    int sync();

private:
    Display* m_display;
    int m_outer_error = 0;
};

} // namespace murmo::platform::x11
