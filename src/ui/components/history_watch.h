#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>

class QWidget;

namespace murmo::storage {
class TranscriptionHistory;
} // namespace murmo::storage

namespace murmo::ui {

// Tells a page that shows the history store when the store changed since
// the page last read it, whoever changed it: another page at once (it calls
// announce()), a dictation or the offline queue on their own threads when
// the page shows and, while it is visible, within kPollMs. The store's
// revision tells; nothing of the store is read otherwise. Main thread only.
class HistoryWatch final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 500;

    // A child of `page`, whose showing and hiding it follows. A null store
    // never changes.
    HistoryWatch(storage::TranscriptionHistory* history, QWidget* page);
    ~HistoryWatch() override;

    // The page is about to read the store: what it shows is the store as it
    // is now. Called before reading, so a change made meanwhile is seen.
    void mark_read();
    // Emits changed() when the store is not as the page last read it.
    void check();
    // Every watch on this store checks at once: a page that changed the
    // store calls it so the others follow, shown or not.
    static void announce(const storage::TranscriptionHistory* history);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::uint64_t revision() const;

    storage::TranscriptionHistory* m_history;
    QWidget* m_page;
    std::uint64_t m_read_revision = 0;
    QTimer m_poll;
};

} // namespace murmo::ui
