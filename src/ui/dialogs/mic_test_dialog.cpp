#include "ui/dialogs/mic_test_dialog.h"

#include "audio/audio_recorder.h"
#include "base/logging.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.mic_test">;

// Threads that start or release the audio system for dialogs, which never
// wait for them: each runs to its end on its own; finished ones are joined
// when the next one starts, the rest when the application object goes away.
class BackgroundJobs {
public:
    static void run(std::function<void()> job) {
        static const bool registered = [] {
            qAddPostRoutine(&BackgroundJobs::join_all);
            return true;
        }();
        (void)registered;

        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([job = std::move(job), done] {
            try {
                job();
            } catch (const std::exception& e) {
                log()->error("Microphone test job failed: {}", e.what());
            } catch (...) {
                log()->error("Microphone test job failed");
            }
            done->store(true);
        });

        std::vector<std::thread> finished;
        {
            std::lock_guard lock(mutex());
            auto& all = jobs();
            for (auto it = all.begin(); it != all.end();) {
                if (it->done->load()) {
                    finished.push_back(std::move(it->thread));
                    it = all.erase(it);
                } else {
                    ++it;
                }
            }
            all.push_back({std::move(thread), std::move(done)});
        }
        for (std::thread& t : finished) t.join();
    }

private:
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Job>& jobs() {
        static std::vector<Job> all;
        return all;
    }
    static void join_all() {
        std::vector<Job> all;
        {
            std::lock_guard lock(mutex());
            all.swap(jobs());
        }
        for (Job& job : all) job.thread.join();
    }
};

} // namespace

// What the setup thread hands over to the dialog. The dialog pointer is
// cleared, under the lock, when the dialog goes away: the thread only posts
// to a dialog that still exists, and Qt drops what was posted to it once it
// is destroyed.
struct MicTestDialog::Setup {
    std::mutex mutex;
    MicTestDialog* dialog = nullptr;
    std::unique_ptr<audio::AudioRecorder> recorder;
    bool has_device = false;
    bool failed = false;
};

MicTestDialog::MicTestDialog(QWidget* parent, RecorderFactory recorder_factory)
    : QDialog(parent), m_recorder_factory(std::move(recorder_factory)), m_setup(std::make_shared<Setup>()),
      m_bar(new QProgressBar), m_close_button(new QPushButton(QStringLiteral("Fechar"))) {
    if (!m_recorder_factory) {
        m_recorder_factory = [] { return std::make_unique<audio::AudioRecorder>(16000, 1); };
    }
    m_setup->dialog = this;

    setWindowTitle(QStringLiteral("Testar microfone"));
    setMinimumWidth(360);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Fale para testar"));
    title->setObjectName(QStringLiteral("settingTitle"));
    auto* hint = new QLabel(QStringLiteral("Verifique se o nível reage à sua voz."));
    hint->setObjectName(QStringLiteral("mutedLabel"));
    hint->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(hint);

    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(10);
    m_bar->setAccessibleName(QStringLiteral("Nível do microfone"));
    column->addWidget(m_bar);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    m_close_button->setDefault(true);
    buttons->addWidget(m_close_button);
    column->addLayout(buttons);
    connect(m_close_button, &QPushButton::clicked, this, &QDialog::accept);

    m_level_timer.setInterval(kLevelIntervalMs);
    connect(&m_level_timer, &QTimer::timeout, this, &MicTestDialog::update_level);
}

MicTestDialog::~MicTestDialog() {
    {
        std::lock_guard lock(m_setup->mutex);
        m_setup->dialog = nullptr;
        // Made, but not yet taken up.
        if (!m_recorder && m_setup->recorder) m_recorder = std::move(m_setup->recorder);
    }
    m_finished = true;
    release_microphone();
}

int MicTestDialog::level_percent() const {
    return m_bar->value();
}

bool MicTestDialog::is_recording() const {
    return m_recorder && m_recorder->is_recording();
}

void MicTestDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_started_setup) {
        m_started_setup = true;
        start_setup();
    }
}

void MicTestDialog::start_setup() {
    BackgroundJobs::run([setup = m_setup, factory = m_recorder_factory] {
        std::unique_ptr<audio::AudioRecorder> recorder;
        bool has_device = false;
        bool failed = false;
        try {
            recorder = factory();
            if (recorder) {
                has_device = recorder->is_microphone_available();
            } else {
                failed = true;
            }
        } catch (const std::exception& e) {
            log()->error("Mic test: the audio system could not start: {}", e.what());
            failed = true;
        }
        {
            std::lock_guard lock(setup->mutex);
            if (setup->dialog != nullptr) {
                setup->recorder = std::move(recorder);
                setup->has_device = has_device;
                setup->failed = failed;
                MicTestDialog* dialog = setup->dialog;
                QMetaObject::invokeMethod(dialog, [dialog] { dialog->setup_finished(); }, Qt::QueuedConnection);
            }
        }
        // The dialog went away meanwhile: the recorder is released here.
        recorder.reset();
    });
}

void MicTestDialog::setup_finished() {
    bool has_device = false;
    bool failed = false;
    {
        std::lock_guard lock(m_setup->mutex);
        m_recorder = std::move(m_setup->recorder);
        has_device = m_setup->has_device;
        failed = m_setup->failed;
    }
    m_ready = true;
    if (m_finished) {
        // Closed before the microphone was ready.
        release_microphone();
        Q_EMIT ready();
        return;
    }

    QString warning;
    if (failed || !m_recorder) {
        warning = QStringLiteral("Falha ao iniciar o microfone.");
    } else if (!has_device) {
        log()->warn("Mic test: no input device");
        warning = QStringLiteral("Nenhum microfone encontrado.");
    } else {
        try {
            m_recorder->start_recording();
            m_level_timer.start();
            log()->info("Mic test started");
        } catch (const std::exception& e) {
            log()->error("Mic test: the microphone could not start: {}", e.what());
            warning = QStringLiteral("Falha ao iniciar o microfone.");
        }
    }

    const QPointer<MicTestDialog> alive(this);
    if (!warning.isEmpty()) QMessageBox::warning(this, QStringLiteral("Microfone"), warning);
    if (alive) Q_EMIT ready();
}

void MicTestDialog::update_level() {
    if (!m_recorder) return;
    const double level = std::clamp(static_cast<double>(m_recorder->get_level()), 0.0, 1.0);
    m_bar->setValue(static_cast<int>(std::trunc(level * 100.0)));
}

void MicTestDialog::done(int result) {
    if (!m_finished) {
        m_finished = true;
        release_microphone();
    }
    QDialog::done(result);
}

void MicTestDialog::release_microphone() {
    m_level_timer.stop();
    if (!m_recorder) return;
    if (m_recorder->is_recording()) {
        try {
            // The test keeps nothing of what it heard.
            (void)m_recorder->stop_recording();
            log()->info("Mic test stopped");
        } catch (const std::exception& e) {
            log()->error("Mic test: stopping the microphone failed: {}", e.what());
        }
    }
    // Closing the audio system may take a moment: not on the main thread.
    BackgroundJobs::run([recorder = std::shared_ptr<audio::AudioRecorder>(std::move(m_recorder))]() mutable {
        recorder.reset();
    });
}

} // namespace murmo::ui
