#include "desktop/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace murmo::desktop {
namespace {

void set_on_main_thread(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) throw std::runtime_error("the application has no clipboard");
    clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QClipboard::Clipboard);
}

// One request handed to the main thread. The caller may give up on it; the
// main thread then skips it.
struct Request {
    enum class Phase { queued, running, done, abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::queued;
    std::string error;
};

} // namespace

QtClipboard::QtClipboard(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

void QtClipboard::set_text(const std::string& text) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) throw std::runtime_error("no GUI application is running");
    if (QThread::currentThread() == app->thread()) {
        set_on_main_thread(text);
        return;
    }

    auto request = std::make_shared<Request>();
    const bool posted = QMetaObject::invokeMethod(
        app,
        [request, text] {
            {
                std::lock_guard lock(request->mutex);
                if (request->phase != Request::Phase::queued) return;
                request->phase = Request::Phase::running;
            }
            std::string error;
            try {
                set_on_main_thread(text);
            } catch (const std::exception& e) {
                error = e.what();
            }
            std::lock_guard lock(request->mutex);
            request->error = std::move(error);
            request->phase = Request::Phase::done;
            request->changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) throw std::runtime_error("the clipboard request could not be posted to the main thread");

    std::unique_lock lock(request->mutex);
    const auto finished = [&] { return request->phase == Request::Phase::done; };
    if (!request->changed.wait_for(lock, m_timeout, finished)) {
        if (request->phase == Request::Phase::queued) {
            request->phase = Request::Phase::abandoned;
            throw std::runtime_error("the main thread did not set the clipboard within " +
                                     std::to_string(m_timeout.count()) + " ms");
        }
        // Already running: setting the text itself is quick, give it as long
        // again before giving up.
        if (!request->changed.wait_for(lock, m_timeout, finished)) {
            throw std::runtime_error("setting the clipboard did not finish within " +
                                     std::to_string(2 * m_timeout.count()) + " ms");
        }
    }
    if (!request->error.empty()) throw std::runtime_error(request->error);
}

} // namespace murmo::desktop
