/*
 * Holds the state of a dictation's processing and reports each move through the dispatch function.
 * start_processing() arms the watchdog; a finish, or the watchdog itself, leads to done or error
 * and arms the reset that returns to idle. Callers and timer callbacks take the same mutex, and
 * the private helpers expect it to be held already. Moves go through transition(), except in
 * force_reset(), which bypasses the table.
 */
#include "core/feedback/ui_state.h"

#include "base/logging.h"

#include <string>
#include <utility>

namespace murmo::core {
namespace {

constexpr auto log = &base::component_logger<"core.ui_state">;

std::string describe_move(UiState from, UiState to) {
    std::string text = "Transicao invalida: ";
    text += ui_state_value(from);
    text += " -> ";
    text += ui_state_value(to);
    return text;
}

} // namespace

std::string_view ui_state_value(UiState state) {
    switch (state) {
    case UiState::idle: return "idle";
    case UiState::processing: return "processing";
    case UiState::done: return "done";
    case UiState::error: return "error";
    }
    return "idle";
}

InvalidTransition::InvalidTransition(UiState from, UiState to)
    : std::logic_error(describe_move(from, to)), m_from(from), m_to(to) {}

// Reads the state once and judges the move against that copy. From idle only processing is open,
// so a late done or error cannot appear without a processing phase before it.
bool UiStateMachine::can_transition(UiState new_state) const noexcept {
    const UiState current = state();
    if (new_state == current) return true;
    switch (current) {
    case UiState::idle: return new_state == UiState::processing;
    case UiState::processing: return new_state == UiState::done || new_state == UiState::error;
    case UiState::done:
    case UiState::error: return new_state == UiState::idle || new_state == UiState::processing;
    }
    return false;
}

// The check and the store are separate steps, so two unserialised callers could both pass the
// check. The throw comes before force(): after a refused idle -> error the state is still idle.
void UiStateMachine::transition(UiState new_state) {
    const UiState current = state();
    if (new_state == current) return;
    if (!can_transition(new_state)) throw InvalidTransition(current, new_state);
    force(new_state);
}

UiStateController::UiStateController(DispatchFn dispatch, int auto_reset_ms, int error_auto_reset_ms,
                                     int watchdog_ms, ScheduleFn schedule)
    : m_dispatch(std::move(dispatch)),
      m_auto_reset_ms(auto_reset_ms),
      m_error_auto_reset_ms(error_auto_reset_ms),
      m_watchdog_ms(watchdog_ms),
      m_schedule(std::move(schedule)) {
    // The lambda keeps a plain pointer to the queue, which is valid because the controller owns
    // both. With an injected schedule no queue is made, and m_timer_queue stays null.
    if (!m_schedule) {
        m_timer_queue = std::make_unique<base::TimerQueue>();
        m_schedule = [queue = m_timer_queue.get()](int delay_ms, std::function<void()> callback) {
            return queue->schedule(delay_ms, std::move(callback));
        };
    }
}

// Must not hold m_mutex here: a running callback could be waiting for it while this waits for the
// callback.
UiStateController::~UiStateController() {
    // Waits for a callback that may be running; it can still take the mutex
    // and finish against a fully alive controller.
    m_timer_queue.reset();
}

void UiStateController::start_processing() {
    std::lock_guard lock(m_mutex);
    // A repeated start returns before the watchdog is touched, so it does not extend the time
    // limit.
    if (m_machine.state() == UiState::processing) return;
    cancel_reset();
    transition(UiState::processing);
    start_watchdog();
}

void UiStateController::finish_success() {
    std::lock_guard lock(m_mutex);
    // The first outcome wins. With the default 15000 ms watchdog, a success arriving after 16
    // seconds finds error or idle and is dropped.
    if (m_machine.state() != UiState::processing) return;
    stop_watchdog();
    transition(UiState::done);
    reset_after(m_auto_reset_ms);
}

void UiStateController::finish_error(FailureReason failure) {
    std::lock_guard lock(m_mutex);
    if (m_machine.state() != UiState::processing) return;
    stop_watchdog();
    transition(UiState::error, std::move(failure));
    reset_after(m_error_auto_reset_ms);
}

void UiStateController::force_reset() {
    std::lock_guard lock(m_mutex);
    stop_watchdog();
    cancel_reset();
    // The table has no move from processing to idle, so transition() would throw here.
    m_machine.force(UiState::idle);
    m_dispatch(UiState::idle, std::nullopt);
    log()->debug("UI state forced reset to idle");
}

// The machine moves before the dispatch, so a refused move throws without being reported, and a
// receiver that reads state() finds the new value.
void UiStateController::transition(UiState new_state, const std::optional<FailureReason>& failure) {
    const UiState previous = m_machine.state();
    m_machine.transition(new_state);
    m_dispatch(new_state, failure);
    log()->debug("UI state transition: {} -> {}", ui_state_value(previous), ui_state_value(new_state));
}

void UiStateController::reset_after(int delay_ms) {
    cancel_reset();
    // Without a delay, done or error and then idle are dispatched one after the other under the
    // same lock, with no other operation in between.
    if (delay_ms <= 0) {
        transition(UiState::idle);
        return;
    }
    m_reset_timer = m_schedule(delay_ms, [this] { on_reset_timer(); });
}

void UiStateController::cancel_reset() {
    if (m_reset_timer) m_reset_timer->cancel();
    m_reset_timer.reset();
}

// Runs once per processing phase, so the limit counts from the move into processing.
void UiStateController::start_watchdog() {
    stop_watchdog();
    if (m_watchdog_ms <= 0) return;
    m_watchdog_timer = m_schedule(m_watchdog_ms, [this] { on_watchdog_timer(); });
}

void UiStateController::stop_watchdog() {
    if (m_watchdog_timer) m_watchdog_timer->cancel();
    m_watchdog_timer.reset();
}

// A cancelled timer may already have been taken off its queue and still run,
// so each callback acts only in the states it applies to. Comparing handles
// is not an option: an injected schedule may hand out none.
void UiStateController::on_reset_timer() {
    std::lock_guard lock(m_mutex);
    const UiState current = m_machine.state();
    if (current != UiState::done && current != UiState::error) return;
    transition(UiState::idle);
}

// The timer that fired needs no stopping. With the default delays a phase that never finishes
// shows the error at 15000 ms and is idle again 2000 ms later, at about 17000 ms.
void UiStateController::on_watchdog_timer() {
    std::lock_guard lock(m_mutex);
    if (m_machine.state() != UiState::processing) return;
    log()->warn("UI watchdog timeout exceeded");
    transition(UiState::error, watchdog_reason());
    reset_after(m_error_auto_reset_ms);
}

} // namespace murmo::core
