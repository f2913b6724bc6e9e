/*
 * Runs the background loop that empties the offline queue: one thread prunes expired items, takes
 * up to five due ones and sends them one at a time, with waits that stop() can cut short. Small
 * helpers turn each outcome into either a later attempt time or a removal. A queue write that
 * fails throws through the whole round back to the loop, which waits one poll interval before it
 * tries again. m_stop and m_woken are set under m_wait_lock so that a waiting thread cannot miss
 * them.
 */
#include "outbox/outbox_worker.h"

#include "base/logging.h"
#include "base/text.h"
#include "outbox/outbox_delivery.h"
#include "outbox/outbox_payload.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace murmo::outbox {
namespace {

using namespace detail;

constexpr int kMinPollSeconds = 5;
constexpr int kRoundSize = 5;
constexpr double kBackoffBaseSeconds = 15.0;
constexpr double kBackoffMaxSeconds = 1800.0;
// A missing session waits these flat ten minutes whatever the attempt count; backoff_seconds() is
// not consulted.
constexpr double kSignInRetrySeconds = 600.0;
// Far beyond the item's time-to-live: it is never due again.
constexpr double kUpgradeHoldSeconds = 999999.0;
constexpr double kSignInNoticeSeconds = 60.0;

constexpr const char* kSignInTitle = "Sessão expirada";
constexpr const char* kSignInMessage = "Faça login novamente para continuar.";
constexpr const char* kWriteFailedTitle = "Fila offline";
constexpr const char* kWriteFailedMessage =
    "Não conseguimos gravar a fila offline no disco. Suas gravações continuam guardadas; "
    "tentaremos de novo em instantes. Verifique se o disco está cheio.";
// How often the worker looks again whether the live dictation is over.
constexpr double kLivePollSeconds = 0.2;

// A write of the queue failed; ends the round.
class QueueWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr auto log = &base::component_logger<"outbox.worker">;

// Wall-clock time rather than a steady clock: the attempt times built from it go into a queue kept
// on disk and must still mean the same after a restart.
double system_epoch_seconds() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

// An item of an unknown type has no enum value, so the log shows its raw text. The view may point
// into the item and must not outlive it.
std::string_view type_name(const OutboxItem& item) { return item.type ? to_text(*item.type) : item.type_text; }

} // namespace

// The returned function keeps a reference, so the history must outlive the worker that calls it.
std::function<bool(const DeliveredTranscription&)> add_to_history(storage::TranscriptionHistory& history) {
    return [&history](const DeliveredTranscription& done) {
        storage::HistoryAddition addition;
        addition.original = done.original;
        addition.corrected = done.corrected;
        addition.duration_seconds = done.duration_seconds;
        addition.transcription_id = done.transcription_id;
        if (!done.outbox_id.empty()) addition.outbox_id = done.outbox_id;
        addition.recorded_at = done.recorded_at;
        // A duplicate is no failure: the result still depends only on whether the history is on
        // disk, so an item delivered twice can leave the queue.
        if (!history.add(addition).added) log()->info("The history already holds outbox item {}", done.outbox_id);
        // Written, or only in memory until a save succeeds.
        return !history.has_unsaved_changes() || history.flush();
    };
}
OutboxWorker::OutboxWorker(OutboxWorkerOptions options) : m_options(std::move(options)) {
    m_options.poll_seconds = std::max(kMinPollSeconds, m_options.poll_seconds);
    m_options.item_pause_seconds = std::max(0.0, m_options.item_pause_seconds);
}

OutboxWorker::~OutboxWorker() {
    // Every wait ends at once, and the round ends before its next item.
    stop();
    // The thread body watches m_stop and not the jthread's own stop token, so without the stop()
    // above this join would not return.
    if (m_thread.joinable()) m_thread.join();
}

void OutboxWorker::start() {
    std::lock_guard lock(m_wait_lock);
    // A thread that has ended but was not joined is still joinable, so a later call starts no
    // second one. The lock makes this hold for simultaneous calls too.
    if (m_thread.joinable()) return;
    m_running = true;
    m_thread = std::jthread([this] { run_forever(); });
}

void OutboxWorker::stop() {
    {
        // Setting the flag under the lock closes the gap between a waiter's check and its sleep. A
        // notification falling into that gap would be lost, and the wait would run its full time.
        std::lock_guard lock(m_wait_lock);
        m_stop = true;
    }
    m_wake.notify_all();
}

void OutboxWorker::wake() {
    {
        std::lock_guard lock(m_wait_lock);
        // Stays set until a wakeable wait consumes it, so a wake() during a round makes the next
        // poll wait return at once.
        m_woken = true;
    }
    m_wake.notify_all();
}

bool OutboxWorker::running() const { return m_running; }

double OutboxWorker::now() const { return m_options.clock ? m_options.clock() : system_epoch_seconds(); }

bool OutboxWorker::wait(double seconds, bool wakeable) {
    std::unique_lock lock(m_wait_lock);
    m_wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_stop || (wakeable && m_woken); });
    // Item pauses and dictation waits leave the flag alone, so the wake is kept for the poll wait.
    // Several wakes before it count as one.
    if (wakeable) m_woken = false;
    return !m_stop;
}

double OutboxWorker::backoff_seconds(int attempts) {
    if (attempts < 0) attempts = 0;
    // 15 s doubled per attempt reaches the cap at the seventh.
    if (attempts >= 7) return kBackoffMaxSeconds;
    // ldexp multiplies by a power of two: 0 attempts give 15 s, 3 give 120 s, 6 give 960 s. The
    // next step would be 1920 s, above the cap of 1800.
    return std::min(kBackoffMaxSeconds, std::ldexp(kBackoffBaseSeconds, attempts));
}

void OutboxWorker::run_forever() {
    m_running = true;
    log()->info("OutboxWorker started (poll={}s)", m_options.poll_seconds);
    while (!m_stop) {
        try {
            // A round that processed something is followed by another without a wait, so a backlog
            // of more than five items drains without poll pauses.
            if (run_once() == 0) wait(m_options.poll_seconds, true);
        } catch (const QueueWriteError& e) {
            log()->warn("OutboxWorker loop error: {}", e.what());
            wait(m_options.poll_seconds, true);
        } catch (const std::exception& e) {
            // An exception leaving a thread's body would end the program, so failures of a round
            // stop here and cost one poll interval.
            log()->warn("OutboxWorker loop error: {}", e.what());
            wait(m_options.poll_seconds, true);
        } catch (...) {
            log()->warn("OutboxWorker loop error: unknown failure");
            wait(m_options.poll_seconds, true);
        }
    }
    log()->info("OutboxWorker stopped");
    m_running = false;
}

int OutboxWorker::run_once() {
    OutboxRepo& outbox = *m_options.outbox;
    outbox.prune_expired();
    std::optional<std::string> account;
    // Without the callback the account stays unset; with it, even a blank answer is passed on as a
    // set value, so the repo can tell the two cases apart.
    if (m_options.current_account) account = base::trim(call_text(m_options.current_account));
    const std::vector<OutboxItem> due = outbox.list_due(now(), kRoundSize, account);
    int processed = 0;
    // A recording that stays behind holds back the younger ones of the round.
    bool recording_held = false;
    for (const OutboxItem& item : due) {
        if (m_stop) break;
        // The first item goes out without a pause. The wait is not wakeable, so wake() does not
        // shorten the gap between items.
        if (processed > 0 && !wait(m_options.item_pause_seconds, false)) break;
        if (!wait_for_live_dictation()) break;
        const bool recording = item.type == OutboxItemType::server_transcription;
        // With recordings A and B and event C due, a failed A leaves B queued, C is still sent,
        // and the count is 2.
        if (recording && recording_held) continue;
        if (recording && !item.id.empty()) {
            if (!send_recording(item)) recording_held = true;
        } else {
            process_item(item);
        }
        ++processed;
    }
    // A failed queue write would have thrown past this line, so getting here with work done means
    // the next such failure is told to the user again.
    if (processed > 0) m_write_failure_told = false;
    return processed;
}

void OutboxWorker::process_item(const OutboxItem& item) {
    if (item.id.empty() || !item.type) return;
    switch (*item.type) {
        case OutboxItemType::client_event: send_client_event(item); return;
        // The result matters only to run_once(), which uses it to hold back younger recordings.
        case OutboxItemType::server_transcription: send_recording(item); return;
        case OutboxItemType::server_correction: send_postprocess(item); return;
    }
}

bool OutboxWorker::wait_for_live_dictation() {
    if (!m_options.live_dictation_active) return !m_stop;
    bool announced = false;
    while (!m_stop && m_options.live_dictation_active()) {
        if (!announced) log()->debug("Outbox worker waits for the dictation in progress");
        announced = true;
        // Not wakeable: wake() must not let an item through while the dictation still runs.
        if (!wait(kLivePollSeconds, false)) return false;
    }
    return !m_stop;
}
// --- what becomes of an item ------------------------------------------------

void OutboxWorker::retry_later(const OutboxItem& item, const std::string& code) {
    // The item still carries the count from before this failure, so a first failure waits 15 s.
    const double delay = backoff_seconds(item.attempts);
    log()->info("Outbox item {} ({}) failed ({}); next attempt in {}s", item.id, type_name(item), code, delay);
    if (!m_options.outbox->mark_attempt(item.id, code, now() + delay)) {
        write_failed("the failed attempt of " + item.id + " could not be recorded");
    }
}

void OutboxWorker::retry_after_sign_in(const OutboxItem& item, const std::string& code) {
    log()->info("Outbox item {} ({}) waits for a sign-in ({})", item.id, type_name(item), code);
    if (!m_options.outbox->mark_attempt(item.id, code, now() + kSignInRetrySeconds)) {
        write_failed("the wait of " + item.id + " for a sign-in could not be recorded");
    }
}

void OutboxWorker::hold_for_upgrade(const OutboxItem& item) {
    log()->warn("Outbox item {} ({}) refused: this version is too old for the server", item.id, type_name(item));
    if (!m_options.outbox->mark_attempt(item.id, code_text(ErrorCode::upgrade_required),
                                        now() + kUpgradeHoldSeconds, false)) {
        write_failed("the refusal of " + item.id + " could not be recorded");
    }
}

// Removes delivered items and those that can never be sent. It throws when the queue cannot be
// written, so what a caller does after it runs only once the item is really gone.
void OutboxWorker::drop(const OutboxItem& item) {
    if (!m_options.outbox->mark_synced(item.id)) write_failed("outbox item " + item.id + " could not be removed");
}

void OutboxWorker::write_failed(const std::string& what) {
    if (!m_write_failure_told) {
        m_write_failure_told = true;
        notify(kWriteFailedTitle, kWriteFailedMessage);
    }
    // Throwing instead of returning keeps the round from sending further items whose outcome could
    // not be recorded either.
    throw QueueWriteError("The outbox queue cannot be written: " + what);
}

void OutboxWorker::sign_in_notice() {
    const double at = now();
    // Five items of a round may all need a sign-in, yet the user hears of it once a minute at
    // most. The last time starts at 0, so with epoch seconds the first notice passes.
    if (at - m_last_login_notice < kSignInNoticeSeconds) return;
    m_last_login_notice = at;
    notify(kSignInTitle, kSignInMessage);
}

void OutboxWorker::notify(const std::string& title, const std::string& message) {
    if (!m_options.notify) return;
    try {
        m_options.notify(title, message);
    } catch (...) {
        // A notification that cannot be shown changes nothing here.
        log()->debug("Notification not shown: {}", base::current_exception_text());
    }
}

void OutboxWorker::record_event(const std::string& event_type, const std::string& severity,
                                const std::string& message, const Json& details) {
    if (!m_options.record_event) return;
    try {
        m_options.record_event(event_type, severity, message, details);
    } catch (...) {
        // Telemetry is best effort.
        log()->debug("Event {} not recorded: {}", event_type, base::current_exception_text());
    }
}

} // namespace murmo::outbox
