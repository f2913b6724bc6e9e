#pragma once

#include "base/timer_queue.h"
#include "core/dictation/failure_reason.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmo::core {
Q_NAMESPACE

// Processing feedback of a dictation. Recording itself is not a state here.
enum class UiState { idle, processing, done, error };
Q_ENUM_NS(UiState)

// The state's name in log lines: "idle", "processing", "done", "error".
std::string_view ui_state_value(UiState state);

// A move the state table does not allow, e.g. "Transicao invalida: idle -> done".
class InvalidTransition : public std::logic_error {
public:
    InvalidTransition(UiState from, UiState to);

    UiState from() const noexcept { return m_from; }
    UiState to() const noexcept { return m_to; }

private:
    UiState m_from;
    UiState m_to;
};

// The current state plus the fixed table of allowed moves:
//   idle -> processing;  processing -> done | error;
//   done -> idle | processing;  error -> idle | processing.
// Reading the state is safe from any thread; changes must be serialised by
// the owner.
class UiStateMachine {
public:
    UiState state() const noexcept { return m_state.load(std::memory_order_acquire); }

    // True when `new_state` is the current state or an allowed move from it.
    bool can_transition(UiState new_state) const noexcept;

    // Staying in the current state does nothing; a move outside the table
    // throws InvalidTransition and leaves the state unchanged.
    void transition(UiState new_state);

    // Sets the state without consulting the table.
    void force(UiState new_state) noexcept { m_state.store(new_state, std::memory_order_release); }

private:
    std::atomic<UiState> m_state{UiState::idle};
};

// Schedules `callback` once after `delay_ms`; may return nullptr when there
// is nothing that could be cancelled.
using ScheduleFn = std::function<std::shared_ptr<base::TimerHandle>(int delay_ms, std::function<void()> callback)>;

// Receives every change: the new state and, for an error, why.
using DispatchFn = std::function<void(UiState state, const std::optional<FailureReason>& failure)>;

// Drives the state machine from the main thread, the transcription thread and
// its own timers: a success or error returns to idle after a delay, and a
// processing phase longer than the watchdog delay becomes the error
// "Tempo excedido" (FailureKind::timed_out).
//
// One non-reentrant mutex serialises every operation and timer callback, and
// dispatch runs with it held: dispatch must never call back into the
// controller (state() excepted).
class UiStateController {
public:
    // Delays are in milliseconds. A reset delay of zero or less returns to
    // idle at once; a watchdog delay of zero or less disables the watchdog.
    // Without `schedule`, timers run on a TimerQueue owned by the controller.
    // An injected `schedule` must not fire callbacks once the controller is
    // gone.
    explicit UiStateController(DispatchFn dispatch, int auto_reset_ms = 1200, int error_auto_reset_ms = 2000,
                               int watchdog_ms = 15000, ScheduleFn schedule = {});
    // Stops the owned timers first, so no callback outlives the controller.
    ~UiStateController();

    UiStateController(const UiStateController&) = delete;
    UiStateController& operator=(const UiStateController&) = delete;

    // Lock-free read of the current state.
    UiState state() const noexcept { return m_machine.state(); }

    // Enters processing from any other state; does nothing while processing.
    void start_processing();
    // processing -> done, then idle after the success delay; ignored otherwise.
    void finish_success();
    // processing -> error with `failure`, then idle after the error delay;
    // ignored otherwise.
    void finish_error(FailureReason failure);
    // Back to idle at once from any state, dispatching "idle" even when
    // already idle; every pending timer is called off.
    void force_reset();

private:
    // Everything below runs with m_mutex held.
    void transition(UiState new_state, const std::optional<FailureReason>& failure = std::nullopt);
    void reset_after(int delay_ms);
    void cancel_reset();
    void start_watchdog();
    void stop_watchdog();
    void on_reset_timer();
    void on_watchdog_timer();

    DispatchFn m_dispatch;
    const int m_auto_reset_ms;
    const int m_error_auto_reset_ms;
    const int m_watchdog_ms;
    ScheduleFn m_schedule;
    UiStateMachine m_machine;
    std::mutex m_mutex;
    // A fired timer's handle stays until it is replaced or cleared; cancelling
    // it then is harmless.
    std::shared_ptr<base::TimerHandle> m_reset_timer;
    std::shared_ptr<base::TimerHandle> m_watchdog_timer;
    // Last member, so it is torn down before anything its callbacks use.
    std::unique_ptr<base::TimerQueue> m_timer_queue;
};

} // namespace murmo::core
