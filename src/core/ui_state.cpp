#include "core/ui_state.h"

#include "storage/logging.h"

#include <string>
#include <utility>

namespace murmo::core {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = storage::get_logger("core.ui_state");
    return logger;
}

constexpr const char* kWatchdogMessage = "Tempo excedido";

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
    case UiState::IDLE: return "idle";
    case UiState::PROCESSING: return "processing";
    case UiState::DONE: return "done";
    case UiState::ERROR: return "error";
    }
    return "idle";
}

InvalidTransition::InvalidTransition(UiState from, UiState to)
    : std::logic_error(describe_move(from, to)), _from(from), _to(to) {}

bool UiStateMachine::can_transition(UiState new_state) const noexcept {
    const UiState current = state();
    if (new_state == current) return true;
    switch (current) {
    case UiState::IDLE: return new_state == UiState::PROCESSING;
    case UiState::PROCESSING: return new_state == UiState::DONE || new_state == UiState::ERROR;
    case UiState::DONE:
    case UiState::ERROR: return new_state == UiState::IDLE || new_state == UiState::PROCESSING;
    }
    return false;
}

void UiStateMachine::transition(UiState new_state) {
    const UiState current = state();
    if (new_state == current) return;
    if (!can_transition(new_state)) throw InvalidTransition(current, new_state);
    force(new_state);
}

UiStateController::UiStateController(DispatchFn dispatch, int auto_reset_ms, int error_auto_reset_ms,
                                     int watchdog_ms, ScheduleFn schedule)
    : _dispatch(std::move(dispatch)),
      _auto_reset_ms(auto_reset_ms),
      _error_auto_reset_ms(error_auto_reset_ms),
      _watchdog_ms(watchdog_ms),
      _schedule(std::move(schedule)) {
    if (!_schedule) {
        _timer_queue = std::make_unique<TimerQueue>();
        _schedule = [queue = _timer_queue.get()](int delay_ms, std::function<void()> callback) {
            return queue->schedule(delay_ms, std::move(callback));
        };
    }
}

UiStateController::~UiStateController() {
    // Waits for a callback that may be running; it can still take the mutex
    // and finish against a fully alive controller.
    _timer_queue.reset();
}

void UiStateController::start_processing() {
    std::lock_guard lock(_mutex);
    if (_machine.state() == UiState::PROCESSING) return;
    _cancel_reset();
    _transition(UiState::PROCESSING);
    _start_watchdog();
}

void UiStateController::finish_success() {
    std::lock_guard lock(_mutex);
    if (_machine.state() != UiState::PROCESSING) return;
    _stop_watchdog();
    _transition(UiState::DONE);
    _reset_after(_auto_reset_ms);
}

void UiStateController::finish_error(std::string message) {
    std::lock_guard lock(_mutex);
    if (_machine.state() != UiState::PROCESSING) return;
    _stop_watchdog();
    _transition(UiState::ERROR, std::move(message));
    _reset_after(_error_auto_reset_ms);
}

void UiStateController::force_reset() {
    std::lock_guard lock(_mutex);
    _stop_watchdog();
    _cancel_reset();
    _machine.force(UiState::IDLE);
    _dispatch(ui_state_value(UiState::IDLE), std::nullopt);
    log()->debug("UI state forced reset to idle");
}

void UiStateController::_transition(UiState new_state, const std::optional<std::string>& message) {
    const UiState previous = _machine.state();
    _machine.transition(new_state);
    _dispatch(ui_state_value(new_state), message);
    log()->debug("UI state transition: {} -> {}", ui_state_value(previous), ui_state_value(new_state));
}

void UiStateController::_reset_after(int delay_ms) {
    _cancel_reset();
    if (delay_ms <= 0) {
        _transition(UiState::IDLE);
        return;
    }
    _reset_timer = _schedule(delay_ms, [this] { _on_reset_timer(); });
}

void UiStateController::_cancel_reset() {
    if (_reset_timer) _reset_timer->cancel();
    _reset_timer.reset();
}

void UiStateController::_start_watchdog() {
    _stop_watchdog();
    if (_watchdog_ms <= 0) return;
    _watchdog_timer = _schedule(_watchdog_ms, [this] { _on_watchdog_timer(); });
}

void UiStateController::_stop_watchdog() {
    if (_watchdog_timer) _watchdog_timer->cancel();
    _watchdog_timer.reset();
}

// A cancelled timer may already have been taken off its queue and still run,
// so each callback acts only in the states it applies to. Comparing handles
// is not an option: an injected schedule may hand out none.
void UiStateController::_on_reset_timer() {
    std::lock_guard lock(_mutex);
    const UiState current = _machine.state();
    if (current != UiState::DONE && current != UiState::ERROR) return;
    _transition(UiState::IDLE);
}

void UiStateController::_on_watchdog_timer() {
    std::lock_guard lock(_mutex);
    if (_machine.state() != UiState::PROCESSING) return;
    log()->warn("UI watchdog timeout exceeded");
    _transition(UiState::ERROR, std::string(kWatchdogMessage));
    _reset_after(_error_auto_reset_ms);
}

} // namespace murmo::core
