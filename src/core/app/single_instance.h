#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <filesystem>
#include <memory>
#include <string>

namespace murmo::core {

// One running MURMO per user and data folder. The first start holds a lock
// file in the data folder and listens on a local socket named after that
// folder; a later start finds the lock taken, asks the running one through
// the socket to show itself (a start at sign-in asks nothing) and goes away.
// A lock left behind by a process that died is stale and taken over.
class SingleInstanceGuard final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        acquired,         // this process is the one
        already_running,  // another process holds the folder
        unguarded,        // the lock could not be had at all (unwritable folder): run anyway
    };

    explicit SingleInstanceGuard(std::filesystem::path data_dir, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // Takes the folder, or finds another process holding it; that one is
    // asked to show itself when `ask_to_show`.
    Outcome acquire(bool ask_to_show = true);
    // After already_running: whether the running one confirmed the request.
    bool other_acknowledged() const { return m_acknowledged; }
    // Why the outcome was unguarded.
    const std::string& problem() const { return m_problem; }

    // The socket name used for a data folder.
    static QString server_name_for(const std::filesystem::path& data_dir);

Q_SIGNALS:
    // A later start asked this one to show itself.
    void show_requested();

private:
    void ask_running_instance();
    void listen();

    std::filesystem::path m_data_dir;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    bool m_acknowledged = false;
    std::string m_problem;
};

} // namespace murmo::core
