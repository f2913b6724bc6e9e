/*
 * Compares the store's revision with the one noted by mark_read() and emits changed() when they
 * differ. check() does this for the poll timer, for the page's Show event and for announce(),
 * which goes through a list that watches join in the constructor and leave in the destructor. Only
 * mark_read() updates the noted revision, so changed() repeats at each check until the page calls
 * it.
 */
#include "ui/components/history_watch.h"

#include "storage/history.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace murmo::ui {
namespace {

// Every watch alive, for announce(); main thread only.
std::vector<HistoryWatch*>& watches() {
    static std::vector<HistoryWatch*> all;
    return all;
}

} // namespace

HistoryWatch::HistoryWatch(storage::TranscriptionHistory* history, QWidget* page)
    : QObject(page), m_history(history), m_page(page) {
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &HistoryWatch::check);
    page->installEventFilter(this);
    watches().push_back(this);
}

HistoryWatch::~HistoryWatch() {
    auto& all = watches();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

std::uint64_t HistoryWatch::revision() const {
    // Without a store this is 0, the initial m_read_revision, so check() stays silent.
    return m_history != nullptr ? m_history->revision() : 0;
}

void HistoryWatch::mark_read() {
    m_read_revision = revision();
}

void HistoryWatch::check() {
    if (revision() != m_read_revision) Q_EMIT changed();
}

void HistoryWatch::announce(const storage::TranscriptionHistory* history) {
    // A copy: a page answering may make or drop watches.
    const std::vector<HistoryWatch*> all = watches();
    for (HistoryWatch* watch : all) {
        const auto& now = watches();
        if (watch->m_history == history && std::find(now.begin(), now.end(), watch) != now.end()) watch->check();
    }
}

bool HistoryWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_page) {
        if (event->type() == QEvent::Show) {
            m_poll.start();
            // No poll ran while the page was hidden, so changes made then are caught here without
            // waiting for the first interval.
            check();
        } else if (event->type() == QEvent::Hide) {
            m_poll.stop();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace murmo::ui
