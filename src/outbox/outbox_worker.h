#pragma once

#include "backend/edge_transcribe_service.h"
#include "backend/repositories.h"
#include "backend/session_manager.h"
#include "outbox/outbox_repo.h"
#include "storage/history.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace murmo::outbox {

// A transcription the worker finished, for the history.
struct DeliveredTranscription {
    std::string original;
    std::optional<std::string> corrected;
    double duration_seconds = 0.0;
    std::optional<std::string> transcription_id;
    std::string outbox_id;  // the item it came from
    // When the recording was queued, so the history reads in spoken order.
    std::optional<std::chrono::system_clock::time_point> recorded_at;
};

struct OutboxWorkerOptions {
    OutboxRepo* outbox = nullptr;  // outlives the worker
    std::shared_ptr<backend::SessionManager> session;
    std::shared_ptr<backend::EdgeTranscribeService> edge_transcriber;
    std::shared_ptr<backend::ClientEventsRepo> client_events;
    std::function<std::string()> get_device_id;
    std::function<std::string()> get_app_version;
    // Adds the entry unless the history has it already (same transcription
    // or outbox item); returns whether the history file now holds it. The
    // item leaves the queue only then.
    std::function<bool(const DeliveredTranscription&)> history_add;
    // Optional: replaces the corrected text of the entry with that transcription id.
    std::function<void(const std::string& transcription_id, const std::string& corrected)> history_update_corrected;
    // Called on the worker thread; the receiver hands it to the main thread.
    std::function<void(const std::string& title, const std::string& message)> notify;
    // Optional telemetry: event type, severity, message, details.
    std::function<void(const std::string&, const std::string&, const std::string&, const Json&)> record_event;
    // Optional: the signed-in user; the items of other users wait for theirs.
    std::function<std::string()> current_account;
    // Optional: true while the user records or waits for a dictation; the
    // worker starts no item then, so the live request has the line alone.
    std::function<bool()> live_dictation_active;
    // Seconds between polls of an empty queue; never less than 5.
    int poll_seconds = 20;
    // Epoch seconds; the system clock when empty.
    std::function<double()> clock;
    // Pause between two items of a round, in seconds.
    double item_pause_seconds = 0.1;
};

// What the user is told of a recording the server refused for its size
// (413) for now; it stays queued. Shared by the live dictation and the worker.
inline constexpr const char* kRecordingTooLargeTitle = "Gravação guardada";
inline constexpr const char* kRecordingTooLargeMessage =
    "O servidor recusou o tamanho desta gravação por enquanto. Ela continua guardada e será reenviada "
    "automaticamente.";

// What the worker's history_add does with the application's history: adds the
// entry at the time it was recorded, refuses a second one for the same
// transcription or item, and says whether the file holds it.
std::function<bool(const DeliveredTranscription&)> add_to_history(storage::TranscriptionHistory& history);

// Drains the outbox in the background on one thread of its own: sends
// queued events, transcribes queued recordings into the history, finishes
// queued corrections. Transient failures are retried with a growing backoff,
// a gone session waits for a new sign-in, a client too old for the server
// stops trying. Never signs anybody out.
class OutboxWorker {
public:
    explicit OutboxWorker(OutboxWorkerOptions options);
    // Stops the thread and waits for it (a request in flight ends when the
    // connections are shut down). Not to be destroyed from one of its own
    // callbacks: those run on the thread it waits for.
    ~OutboxWorker();

    OutboxWorker(const OutboxWorker&) = delete;
    OutboxWorker& operator=(const OutboxWorker&) = delete;

    // Starts the thread running run_forever(); once only.
    void start();
    // Asks the thread to end and wakes it from any wait; returns at once.
    void stop();
    // Ends a wait between polls early, so newly due work goes out now.
    void wake();
    bool running() const;

    // The thread body: returns only after stop().
    void run_forever();
    // One poll: prune, take up to 5 due items, process them oldest first.
    // Returns the number of items processed.
    int run_once();
    void process_item(const OutboxItem& item);

    // Seconds to wait after a failed attempt, by the attempts before it.
    static double backoff_seconds(int attempts);

private:
    struct Delivery;

    double now() const;
    // Waits up to `seconds`; stop() always ends the wait, wake() only when
    // `wakeable`. Returns false when the worker is stopping.
    bool wait(double seconds, bool wakeable);

    void send_client_event(const OutboxItem& item);
    // Whether the recording left the queue (delivered, or unreadable).
    bool send_recording(const OutboxItem& item);
    void send_postprocess(const OutboxItem& item);
    // Gets a token and runs `call` with it; after a 401 refreshes once and
    // runs it again. Token and refresh problems and a second 401 reschedule
    // the item here; every other failure goes back to the caller.
    Delivery deliver(const OutboxItem& item, const char* still_401_warning,
                     const std::function<void(const std::string& token)>& call);

    void retry_later(const OutboxItem& item, const std::string& code);
    void retry_after_sign_in(const OutboxItem& item, const std::string& code);
    void hold_for_upgrade(const OutboxItem& item);
    void drop(const OutboxItem& item);
    // Puts a delivered recording into the history and removes it; false
    // when either could not be written (it is finished on a later round
    // without being sent again).
    bool finish_recording(const OutboxItem& item, const DeliveredTranscription& entry);
    // Waits while a live dictation runs; false when the worker is stopping.
    bool wait_for_live_dictation();
    // A write of the queue failed: the round ends and the user hears of it once.
    [[noreturn]] void write_failed(const std::string& what);
    void sign_in_notice();
    void notify(const std::string& title, const std::string& message);
    void record_event(const std::string& event_type, const std::string& severity, const std::string& message,
                      const Json& details);

    OutboxWorkerOptions m_options;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    double m_last_login_notice = 0.0;
    // Recordings transcribed whose history entry or removal could not be
    // written yet, by item id: finished from here, not sent again.
    std::unordered_map<std::string, DeliveredTranscription> m_delivered;
    // Whether the user was told that the queue cannot be written.
    bool m_write_failure_told = false;
    mutable std::mutex m_wait_lock;
    std::condition_variable m_wake;
    bool m_woken = false;
    std::jthread m_thread;
};

} // namespace murmo::outbox
