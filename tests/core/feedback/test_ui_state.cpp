/*
 * Checks the feedback states at three depths: the bare table of moves, the controller with timers
 * fired by hand, and the controller with real timers and several threads. In the scripted tests,
 * apply() feeds Step values to a controller whose dispatches land in a Recorder and whose timer
 * requests land in a ManualScheduler; both are then compared with a Script row. Timers are named
 * by their index in scheduling order, so a change in what the controller schedules shifts the
 * indexes the scripts use. The real-timer tests collect events under a mutex, because timer
 * callbacks arrive from another thread.
 */
#include "core/feedback/ui_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace murmo::core {
namespace {

using base::TimerHandle;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// What the dispatch function received: state value and message.
using Event = std::pair<std::string, std::optional<std::string>>;
using Events = std::vector<Event>;

// Without a message the second half is nullopt, which differs from an empty string: ev("idle") and
// ev("idle", "") are not equal.
Event ev(std::string state) { return {std::move(state), std::nullopt}; }
Event ev(std::string state, std::string message) { return {std::move(state), std::move(message)}; }

// The words of a dispatched failure.
std::optional<std::string> text_of(const std::optional<FailureReason>& failure) {
    // Keeps absent and empty apart: no failure gives nullopt, a failure with empty text gives an
    // optional holding "". The kind is dropped, so event comparisons see the words alone.
    return failure ? std::optional<std::string>(failure->text) : std::nullopt;
}

// The kind is fixed because the recorded events keep just the text.
FailureReason failed(std::string text) { return {FailureKind::other, std::move(text)}; }

// The concurrency test searches this list to turn a dispatched text back into a state. Its
// fallback is idle, so a state left out here would be read as idle there.
constexpr UiState kAllStates[] = {UiState::idle, UiState::processing, UiState::done, UiState::error};

// ---------------------------------------------------------------------------
// UiStateMachine

TEST(UiStateValue, GivesTheDispatchedTexts) {
    EXPECT_EQ(ui_state_value(UiState::idle), "idle");
    EXPECT_EQ(ui_state_value(UiState::processing), "processing");
    EXPECT_EQ(ui_state_value(UiState::done), "done");
    EXPECT_EQ(ui_state_value(UiState::error), "error");
}

// The table test below uses force to reach its starting states, so it depends on force skipping
// the check, as shown here.
TEST(UiStateMachine, StartsIdleAndForceIgnoresTheTable) {
    UiStateMachine machine;
    EXPECT_EQ(machine.state(), UiState::idle);
    machine.force(UiState::done);  // not a move the table allows from idle
    EXPECT_EQ(machine.state(), UiState::done);
}

// One ordered pair of states. The refusal is compared with what() only on rows where allowed is
// false, so the other rows can leave it null.
struct MoveCase {
    UiState from;
    UiState to;
    bool allowed;
    const char* refusal;  // what() when refused
};

// Every pair of states. Staying put is always accepted.
const MoveCase kMoves[] = {
    {UiState::idle, UiState::idle, true, nullptr},
    {UiState::idle, UiState::processing, true, nullptr},
    {UiState::idle, UiState::done, false, "Transicao invalida: idle -> done"},
    {UiState::idle, UiState::error, false, "Transicao invalida: idle -> error"},
    {UiState::processing, UiState::idle, false, "Transicao invalida: processing -> idle"},
    {UiState::processing, UiState::processing, true, nullptr},
    {UiState::processing, UiState::done, true, nullptr},
    {UiState::processing, UiState::error, true, nullptr},
    {UiState::done, UiState::idle, true, nullptr},
    {UiState::done, UiState::processing, true, nullptr},
    {UiState::done, UiState::done, true, nullptr},
    {UiState::done, UiState::error, false, "Transicao invalida: done -> error"},
    {UiState::error, UiState::idle, true, nullptr},
    {UiState::error, UiState::processing, true, nullptr},
    {UiState::error, UiState::done, false, "Transicao invalida: error -> done"},
    {UiState::error, UiState::error, true, nullptr},
};

class UiStateMachineMoves : public ::testing::TestWithParam<MoveCase> {};

// A refused move must throw and leave the state alone: for idle to done, can_transition is false,
// transition throws with both ends recorded, and the state is still idle afterwards. Allowed rows
// return before that part.
TEST_P(UiStateMachineMoves, FollowsTheTable) {
    const MoveCase& c = GetParam();
    UiStateMachine machine;
    machine.force(c.from);

    // Asked before the move, since transition changes the state that can_transition judges from.
    EXPECT_EQ(machine.can_transition(c.to), c.allowed);
    if (c.allowed) {
        machine.transition(c.to);
        EXPECT_EQ(machine.state(), c.to);
        return;
    }
    try {
        machine.transition(c.to);
        // Reached only if transition did not throw. FAIL returns from the test body, so the last
        // check is then skipped.
        FAIL() << "expected InvalidTransition";
    } catch (const InvalidTransition& error) {
        EXPECT_STREQ(error.what(), c.refusal);
        EXPECT_EQ(error.from(), c.from);
        EXPECT_EQ(error.to(), c.to);
    }
    EXPECT_EQ(machine.state(), c.from);
}

// gtest accepts only letters, digits and underscores in these names and wants them unique; the
// ordered pairs give names such as idle_to_done and done_to_idle.
std::string move_name(const ::testing::TestParamInfo<MoveCase>& param) {
    return std::string(ui_state_value(param.param.from)) + "_to_" + std::string(ui_state_value(param.param.to));
}

INSTANTIATE_TEST_SUITE_P(AllPairs, UiStateMachineMoves, ::testing::ValuesIn(kMoves), move_name);

// ---------------------------------------------------------------------------
// UiStateController with timers fired by hand

// Records every schedule request and lets the test run callbacks itself.
class ManualScheduler {
public:
    // Cancelling sets a flag and nothing more. The callback stays callable, which is what lets
    // fire() play a timer whose cancel came too late.
    struct Handle final : TimerHandle {
        void cancel() override { cancelled = true; }
        bool cancelled = false;
    };
    // The scheduler keeps its own shared pointer to the handle, so the cancelled flag stays
    // readable after the controller has let go of its copy, or if it never got one.
    struct Timer {
        int delay_ms;
        std::function<void()> callback;
        std::shared_ptr<Handle> handle;
        bool fired = false;
    };

    explicit ManualScheduler(bool null_handles = false) : m_null_handles(null_handles) {}

    // The returned function holds `this`, so the scheduler must outlive the controller; the tests
    // declare it first for that reason.
    ScheduleFn fn() {
        return [this](int delay_ms, std::function<void()> callback) -> std::shared_ptr<base::TimerHandle> {
            auto handle = std::make_shared<Handle>();
            timers.push_back({delay_ms, std::move(callback), handle});
            // Decided after the timer is recorded: with null handles the request still counts and
            // can still be fired, but the controller has nothing to cancel it with.
            if (m_null_handles) return nullptr;
            return handle;
        };
    }

    // Runs timer `index` whether or not it was cancelled meanwhile: a real
    // timer may already have been taken off its queue when cancel arrives.
    void fire(std::size_t index) {
        // ASSERT returns from fire() alone. A wrong index is reported as a failure, and the
        // calling test goes on with its next step.
        ASSERT_LT(index, timers.size());
        // Marked first, so the timer counts as spent even while its own callback is running.
        timers[index].fired = true;
        timers[index].callback();
    }

    // Delays of the timers neither cancelled nor fired.
    std::vector<int> live_delays() const {
        std::vector<int> delays;
        for (const Timer& timer : timers) {
            // A timer drops out by either route. After a start and a success with the default
            // delays the tests expect {1200}: the watchdog of 15000 was cancelled and the reset is
            // armed.
            if (!timer.fired && !timer.handle->cancelled) delays.push_back(timer.delay_ms);
        }
        return delays;
    }

    // Counts requests, not armed timers: whatever was scheduled from `first` on is listed,
    // cancelled or not, in scheduling order. With three timers recorded and `first` at 2, the
    // result is the delay of timer 2.
    std::vector<int> delays_from(std::size_t first) const {
        std::vector<int> delays;
        for (std::size_t i = first; i < timers.size(); ++i) delays.push_back(timers[i].delay_ms);
        return delays;
    }

    // A deque, so a callback that schedules while it runs leaves the running
    // timer in place.
    std::deque<Timer> timers;

private:
    bool m_null_handles;
};

// What can happen to the controller from outside: its four calls, plus fire, which runs a recorded
// timer callback.
enum class Op { start, success, error, force, fire };

struct Step {
    Op op;
    std::string message = {};  // for ERROR
    std::size_t timer = 0;     // for FIRE: index in scheduling order
};

const Step kStart{Op::start};
const Step kSuccess{Op::success};
const Step kForce{Op::force};
Step error_step(std::string message) { return {Op::error, std::move(message)}; }
// Only describes the step. The timer itself runs when apply() reaches it and calls
// ManualScheduler::fire.
Step fire(std::size_t timer) { return {Op::fire, {}, timer}; }

// Rows fill this by position, so the order of the fields matters: {1200, -5, 15000} means a
// success delay of 1200, an error delay of -5 and a watchdog of 15000.
struct Delays {
    int success = 1200;
    int error = 2000;
    int watchdog = 15000;
};

// One row of the table-driven tests. Splitting setup from steps lets a row start in any state and
// still list only what its own steps cause, whereas live and final_state describe the result of
// both together.
struct Script {
    const char* name;
    std::vector<Step> setup;  // brings the controller into the starting state
    std::vector<Step> steps;  // what is checked
    Events dispatched;        // by `steps` only
    std::vector<int> requested;  // delays asked for by `steps` only
    std::vector<int> live;       // delays of the timers still armed at the end
    UiState final_state;
    Delays delays = {};
};

// gtest finds this by argument-dependent lookup when it prints the parameter; without it, a
// failing row would be shown as raw bytes.
void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

// Takes no lock, so it suits only tests where dispatches run on the test's own thread, as they do
// when timers are fired by hand.
class Recorder {
public:
    DispatchFn fn() {
        return [this](UiState state, const std::optional<FailureReason>& failure) {
            events.emplace_back(std::string(ui_state_value(state)), text_of(failure));
        };
    }
    Events events;
};

// Runs one step to its end before returning. The message matters to an error step alone and the
// timer index to a fire step alone.
void apply(UiStateController& controller, ManualScheduler& scheduler, const Step& step) {
    switch (step.op) {
    case Op::start: controller.start_processing(); break;
    case Op::success: controller.finish_success(); break;
    case Op::error: controller.finish_error(failed(step.message)); break;
    case Op::force: controller.force_reset(); break;
    case Op::fire: scheduler.fire(step.timer); break;
    }
}

class UiStateControllerScript : public ::testing::TestWithParam<Script> {};

// What setup causes is kept out of the comparison by clearing the events and noting the timer
// count before the real steps. In idle_start, setup makes timers 0 and 1, so first_new_timer is 2,
// and the checked start adds one "processing" event and one request for 15000.
TEST_P(UiStateControllerScript, Runs) {
    const Script& script = GetParam();
    Recorder recorder;
    ManualScheduler scheduler;
    UiStateController controller(recorder.fn(), script.delays.success, script.delays.error,
                                 script.delays.watchdog, scheduler.fn());

    for (const Step& step : script.setup) apply(controller, scheduler, step);
    recorder.events.clear();
    const std::size_t first_new_timer = scheduler.timers.size();

    for (const Step& step : script.steps) apply(controller, scheduler, step);

    EXPECT_THAT(recorder.events, ElementsAreArray(script.dispatched));
    EXPECT_THAT(scheduler.delays_from(first_new_timer), ElementsAreArray(script.requested));
    // Includes timers armed during setup: done_success requests nothing new yet still expects
    // {1200}. The order is ignored, as only the set of armed delays matters.
    EXPECT_THAT(scheduler.live_delays(), UnorderedElementsAreArray(script.live));
    EXPECT_EQ(controller.state(), script.final_state);
}

// The row name becomes part of the test name, so it must be unique within its table and hold only
// letters, digits and underscores.
std::string script_name(const ::testing::TestParamInfo<Script>& info) { return info.param.name; }

// Starting points for the table. Each one leaves a watchdog (timer 0) and a
// reset timer (timer 1) behind, so "fires" below can also run them late.
const std::vector<Step> kIdle = {kStart, kSuccess, kForce};                 // both cancelled
// Goes through a whole success before the second start, so that a cancelled reset exists at index
// 1 for processing_reset_fires to run late. That is why the armed watchdog is timer 2 here and not
// timer 0.
const std::vector<Step> kProcessing = {kStart, kSuccess, kStart};           // reset cancelled, watchdog 2 armed
const std::vector<Step> kDone = {kStart, kSuccess};                         // reset 1 armed
const std::vector<Step> kError = {kStart, error_step("Falha")};             // reset 1 armed
// These indexes hold as long as the setups above ask for the watchdog first and the reset second.
constexpr std::size_t kResetTimer = 1;
constexpr std::size_t kFirstWatchdog = 0;
constexpr std::size_t kSecondWatchdog = 2;  // only in kProcessing

// One row per state and event of the controller's transition table.
const Script kTable[] = {
    {"idle_start", kIdle, {kStart}, {ev("processing")}, {15000}, {15000}, UiState::processing},
    {"done_start", kDone, {kStart}, {ev("processing")}, {15000}, {15000}, UiState::processing},
    {"error_start", kError, {kStart}, {ev("processing")}, {15000}, {15000}, UiState::processing},
    {"processing_start", kProcessing, {kStart}, {}, {}, {15000}, UiState::processing},

    {"processing_success", kProcessing, {kSuccess}, {ev("done")}, {1200}, {1200}, UiState::done},
    {"idle_success", kIdle, {kSuccess}, {}, {}, {}, UiState::idle},
    {"done_success", kDone, {kSuccess}, {}, {}, {1200}, UiState::done},
    {"error_success", kError, {kSuccess}, {}, {}, {2000}, UiState::error},

    {"processing_error", kProcessing, {error_step("Sem rede")}, {ev("error", "Sem rede")}, {2000}, {2000},
     UiState::error},
    {"idle_error", kIdle, {error_step("x")}, {}, {}, {}, UiState::idle},
    {"done_error", kDone, {error_step("x")}, {}, {}, {1200}, UiState::done},
    {"error_error", kError, {error_step("x")}, {}, {}, {2000}, UiState::error},

    {"idle_force", kIdle, {kForce}, {ev("idle")}, {}, {}, UiState::idle},
    {"processing_force", kProcessing, {kForce}, {ev("idle")}, {}, {}, UiState::idle},
    {"done_force", kDone, {kForce}, {ev("idle")}, {}, {}, UiState::idle},
    {"error_force", kError, {kForce}, {ev("idle")}, {}, {}, UiState::idle},

    {"done_reset_fires", kDone, {fire(kResetTimer)}, {ev("idle")}, {}, {}, UiState::idle},
    {"error_reset_fires", kError, {fire(kResetTimer)}, {ev("idle")}, {}, {}, UiState::idle},
    {"idle_reset_fires", kIdle, {fire(kResetTimer)}, {}, {}, {}, UiState::idle},
    {"processing_reset_fires", kProcessing, {fire(kResetTimer)}, {}, {}, {15000}, UiState::processing},

    {"processing_watchdog_fires", kProcessing, {fire(kSecondWatchdog)}, {ev("error", "Tempo excedido")},
     {2000}, {2000}, UiState::error},
    {"idle_watchdog_fires", kIdle, {fire(kFirstWatchdog)}, {}, {}, {}, UiState::idle},
    {"done_watchdog_fires", kDone, {fire(kFirstWatchdog)}, {}, {}, {1200}, UiState::done},
    {"error_watchdog_fires", kError, {fire(kFirstWatchdog)}, {}, {}, {2000}, UiState::error},
};

// The late-timer rows expect neither an event nor a new request. In idle_reset_fires the forced
// reset has already cancelled timer 1, yet its callback still runs and must not dispatch "idle" a
// second time.
INSTANTIATE_TEST_SUITE_P(TransitionTable, UiStateControllerScript, ::testing::ValuesIn(kTable), script_name);

// Whole timelines from a fresh controller, and the edge cases around them.
const Script kTimelines[] = {
    {"success_then_idle", {}, {kStart, kSuccess, fire(1)}, {ev("processing"), ev("done"), ev("idle")},
     {15000, 1200}, {}, UiState::idle},
    {"error_then_idle", {}, {kStart, error_step("Falha no servidor"), fire(1)},
     {ev("processing"), ev("error", "Falha no servidor"), ev("idle")}, {15000, 2000}, {}, UiState::idle},
    {"hung_processing_times_out_and_late_results_are_ignored",
     {},
     {kStart, fire(0), kSuccess, error_step("tarde"), fire(1)},
     {ev("processing"), ev("error", "Tempo excedido"), ev("idle")},
     {15000, 2000},
     {},
     UiState::idle},
    {"finish_while_idle_does_nothing", {}, {kSuccess, error_step("x")}, {}, {}, {}, UiState::idle},
    {"second_start_keeps_the_first_watchdog", {}, {kStart, kStart}, {ev("processing")}, {15000}, {15000},
     UiState::processing},
    {"start_after_success_cancels_the_reset_and_its_late_callback_does_nothing",
     {},
     {kStart, kSuccess, kStart, fire(1)},
     {ev("processing"), ev("done"), ev("processing")},
     {15000, 1200, 15000},
     {15000},
     UiState::processing},
    {"start_after_timeout_cancels_the_error_reset",
     {},
     {kStart, fire(0), kStart},
     {ev("processing"), ev("error", "Tempo excedido"), ev("processing")},
     {15000, 2000, 15000},
     {15000},
     UiState::processing},
    {"late_watchdog_after_success_does_nothing", {}, {kStart, kSuccess, fire(0)},
     {ev("processing"), ev("done")}, {15000, 1200}, {1200}, UiState::done},
    {"force_reset_while_idle_still_dispatches", {}, {kForce}, {ev("idle")}, {}, {}, UiState::idle},
    {"zero_success_delay_goes_straight_to_idle", {}, {kStart, kSuccess},
     {ev("processing"), ev("done"), ev("idle")}, {15000}, {}, UiState::idle, {0, 2000, 15000}},
    {"negative_error_delay_goes_straight_to_idle", {}, {kStart, error_step("x")},
     {ev("processing"), ev("error", "x"), ev("idle")}, {15000}, {}, UiState::idle, {1200, -5, 15000}},
    {"zero_watchdog_never_times_out", {}, {kStart, kStart}, {ev("processing")}, {}, {}, UiState::processing,
     {1200, 2000, 0}},
    {"timeout_with_zero_error_delay_goes_straight_to_idle", {}, {kStart, fire(0)},
     {ev("processing"), ev("error", "Tempo excedido"), ev("idle")}, {15000}, {}, UiState::idle,
     {1200, 0, 15000}},
};

// With an empty setup, timer 0 is the row's own first request. A zero or negative reset delay asks
// for no timer and goes on to idle at once: negative_error_delay_goes_straight_to_idle expects
// processing, error, idle with 15000 as its sole request. A zero watchdog asks for none either, so
// that phase stays open until something else ends it.
INSTANTIATE_TEST_SUITE_P(Timelines, UiStateControllerScript, ::testing::ValuesIn(kTimelines), script_name);

// The schedule function may return null, and stale callbacks must still do no harm. Timer 0 is the
// first watchdog, 1 the reset after the success, 2 the second watchdog. Firing 1 during the second
// phase adds no "idle", so the expected events go from the second "processing" directly to the
// error.
TEST(UiStateController, ToleratesScheduleWithoutHandles) {
    Recorder recorder;
    ManualScheduler scheduler(/*null_handles=*/true);
    UiStateController controller(recorder.fn(), 1200, 2000, 15000, scheduler.fn());

    controller.start_processing();
    controller.finish_success();
    controller.start_processing();  // nothing to cancel: the reset stays armed
    scheduler.fire(1);              // and its callback is stopped by the state check alone
    controller.finish_error(failed("Falha"));
    controller.force_reset();

    EXPECT_THAT(recorder.events, ElementsAre(ev("processing"), ev("done"), ev("processing"),
                                             ev("error", "Falha"), ev("idle")));
    EXPECT_EQ(controller.state(), UiState::idle);
}

// A receiver that reads state() back during a dispatch must see the new state, not the previous
// one, and the call must be possible from inside the dispatch. The last two entries are both idle:
// one from the reset timer, one from the forced reset, which dispatches even when the state is
// idle already.
TEST(UiStateController, StateIsAlreadySetWhenDispatchRuns) {
    UiStateController* self = nullptr;
    std::vector<std::pair<std::string, UiState>> seen;
    ManualScheduler scheduler;
    UiStateController controller(
        [&](UiState state, const std::optional<FailureReason>&) {
            seen.emplace_back(std::string(ui_state_value(state)), self->state());
        },
        1200, 2000, 15000, scheduler.fn());
    // Has to be set before the first call that dispatches, because the lambda dereferences it.
    // Construction itself dispatches nothing.
    self = &controller;

    controller.start_processing();
    controller.finish_success();
    scheduler.fire(1);
    controller.force_reset();

    EXPECT_THAT(seen, ElementsAre(std::pair{std::string("processing"), UiState::processing},
                                  std::pair{std::string("done"), UiState::done},
                                  std::pair{std::string("idle"), UiState::idle},
                                  std::pair{std::string("idle"), UiState::idle}));
}

// ---------------------------------------------------------------------------
// Real timers

// Collects events from any thread and lets the test wait for them.
class WaitingRecorder {
public:
    // Real timers call this from a thread of their own, so the append is made under the mutex and
    // each event wakes the waiter to count again.
    DispatchFn fn() {
        return [this](UiState state, const std::optional<FailureReason>& failure) {
            std::lock_guard lock(m_mutex);
            m_events.emplace_back(std::string(ui_state_value(state)), text_of(failure));
            m_changed.notify_all();
        };
    }

    // The events once there are at least `count` of them, or whatever
    // arrived within a generous bound.
    Events wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // The predicate covers events that came before the wait began, as well as spurious
        // wake-ups. After a timeout the shorter list is still returned, so the caller's matcher
        // shows which events are missing.
        m_changed.wait_for(lock, 5s, [&] { return m_events.size() >= count; });
        return m_events;
    }

    // Does not wait; meant for checking that nothing more has arrived.
    Events snapshot() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Events m_events;
};

// Passes no schedule function, so the controller uses its own timers. The delays are 20 ms after a
// success, 30 ms after an error and 300 ms for the watchdog, which leaves finish_success ample
// time to come before the watchdog. In the second phase the error is due after 300 ms and idle 30
// ms later.
TEST(UiStateControllerRealTimers, ResetsAndTimesOutOnItsOwn) {
    WaitingRecorder recorder;
    UiStateController controller(recorder.fn(), 20, 30, 300);

    controller.start_processing();
    controller.finish_success();
    EXPECT_THAT(recorder.wait_for(3), ElementsAre(ev("processing"), ev("done"), ev("idle")));
    EXPECT_EQ(controller.state(), UiState::idle);

    controller.start_processing();  // never finished: the watchdog ends it
    // Counts are cumulative: six means the three events of the first phase plus processing, error
    // and idle.
    EXPECT_THAT(recorder.wait_for(6), ElementsAre(ev("processing"), ev("done"), ev("idle"), ev("processing"),
                                                  ev("error", "Tempo excedido"), ev("idle")));
    EXPECT_EQ(controller.state(), UiState::idle);

    // The watchdog of the first phase was stopped by the success; had it
    // survived, it would have fired long before this point.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.snapshot().size(), 6u);
}

// The recorder outlives the controller's scope, so a callback running after destruction would show
// as a count that grows between the two snapshots. With all delays at 1 ms, the watchdog, or the
// reset that follows it, may be due just as the controller goes away.
TEST(UiStateControllerRealTimers, DestroyingWithArmedTimersIsSafe) {
    WaitingRecorder recorder;
    {
        UiStateController controller(recorder.fn(), 1, 1, 1);
        controller.start_processing();
        std::this_thread::sleep_for(2ms);  // lets a timer be mid-callback at destruction, sometimes
    }
    // Whatever fired did so before destruction finished; nothing fires after.
    const auto count = recorder.snapshot().size();
    // Many times the 1 ms delays above, so a timer left behind would have time to show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.snapshot().size(), count);
}

// Several threads finish the same phases while the timers fire on their own
// thread and a consumer thread reads the state during dispatch, the way the
// main thread does. Nothing may deadlock, and the dispatched sequence must be
// a walk the machine allows.
TEST(UiStateControllerRealTimers, ConcurrentCallersKeepTheSequenceConsistent) {
    // Pairs the dispatched text with the state read during that same dispatch. A mismatch would
    // mean that another thread moved the state between a change and its dispatch.
    struct Seen {
        std::string value;
        UiState state_during_dispatch;
    };
    std::mutex seen_mutex;
    std::vector<Seen> seen;
    UiStateController* self = nullptr;

    // Delays of 1, 1 and 2 ms bring resets and watchdogs into the middle of the rounds, so timer
    // callbacks compete with the calling threads.
    UiStateController controller(
        [&](UiState value, const std::optional<FailureReason>&) {
            // The order in which dispatches take this lock becomes the order of the walk checked
            // below, so it has to match the order of the moves.
            std::lock_guard lock(seen_mutex);
            seen.push_back({std::string(ui_state_value(value)), self->state()});
        },
        1, 1, 2);
    self = &controller;

    std::atomic<bool> stop_reader{false};
    std::thread reader([&] {
        while (!stop_reader.load()) {
            (void)controller.state();
            std::this_thread::yield();
        }
    });

    // The rounds run on a thread of their own, which lets the test thread put a bound on its wait
    // for them.
    auto work = std::async(std::launch::async, [&] {
        for (int round = 0; round < 200; ++round) {
            controller.start_processing();
            std::vector<std::thread> finishers;
            for (int t = 0; t < 4; ++t) {
                finishers.emplace_back([&controller, t] {
                    // Threads 0 and 2 report a success, 1 and 3 an error. At most one of the four
                    // can end the phase; later calls find it no longer processing and are ignored.
                    if (t % 2 == 0) {
                        controller.finish_success();
                    } else {
                        controller.finish_error(failed("Falha"));
                    }
                });
            }
            // Rounds 0, 10, 20 and so on reset while the finishers may still be running, so the
            // reset can land before, between or after their calls.
            if (round % 10 == 0) controller.force_reset();
            for (auto& finisher : finishers) finisher.join();
        }
        // Brings the controller to idle whatever the last round left armed. The checks on the last
        // event and the final state depend on it.
        controller.force_reset();
    });
    ASSERT_EQ(work.wait_for(60s), std::future_status::ready) << "controller deadlocked";
    // Rethrows an exception from the rounds, which would otherwise go unnoticed.
    work.get();
    stop_reader = true;
    reader.join();

    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().value, "idle");
    EXPECT_EQ(controller.state(), UiState::idle);

    // Replays the recorded events on a fresh machine. The sequence processing, done, idle, idle,
    // processing passes, while processing followed by processing does not.
    UiStateMachine walk;
    for (const Seen& step : seen) {
        UiState next = UiState::idle;
        for (UiState candidate : kAllStates) {
            if (ui_state_value(candidate) == step.value) next = candidate;
        }
        EXPECT_EQ(step.state_during_dispatch, next) << "dispatch of " << step.value;
        // A forced reset may come from anywhere; everything else follows the table.
        if (next != UiState::idle) {
            // Needed besides can_transition, because the table accepts staying put and a repeated
            // dispatch would pass that check.
            EXPECT_NE(walk.state(), next) << "repeated " << step.value;
            EXPECT_TRUE(walk.can_transition(next))
                << ui_state_value(walk.state()) << " -> " << step.value;
        }
        // Uses force because an idle dispatched from processing is not a move of the table and
        // transition would throw. It also lets the walk go on from what was really dispatched
        // after a failed check.
        walk.force(next);
    }
}

} // namespace
} // namespace murmo::core
