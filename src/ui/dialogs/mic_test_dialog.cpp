#include "ui/dialogs/mic_test_dialog.h"

#include "base/logging.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace murmo::ui {
namespace {

constexpr auto log = &base::component_logger<"ui.mic_test">;

} // namespace

MicTestDialog::MicTestDialog(QWidget* parent, ProbeFactory probe_factory)
    : QDialog(parent), m_probe_factory(std::move(probe_factory)), m_bar(new QProgressBar),
      m_close_button(new QPushButton(QStringLiteral("Fechar"))) {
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
    m_finished = true;
    release_microphone();
}

int MicTestDialog::level_percent() const {
    return m_bar->value();
}

bool MicTestDialog::is_recording() const {
    return m_probe && m_probe->is_recording();
}

void MicTestDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_started_setup) {
        m_started_setup = true;
        start_setup();
    }
}

void MicTestDialog::start_setup() {
    m_probe = m_probe_factory ? m_probe_factory() : nullptr;
    if (!m_probe) {
        // No microphone to start: answered from the event loop, as a
        // preparation would be.
        QMetaObject::invokeMethod(
            this, [this] { setup_finished({}); }, Qt::QueuedConnection);
        return;
    }
    m_probe->prepare(this, [this](const core::MicrophoneProbe::Preparation& preparation) {
        setup_finished(preparation);
    });
}

void MicTestDialog::setup_finished(const core::MicrophoneProbe::Preparation& preparation) {
    using Readiness = core::MicrophoneProbe::Readiness;
    if (!preparation.error.empty()) {
        log()->error("Mic test: the audio system could not start: {}", preparation.error);
    }
    m_ready = true;
    if (m_finished) {
        // Closed before the microphone was ready.
        release_microphone();
        Q_EMIT ready();
        return;
    }

    QString warning;
    if (!m_probe || preparation.readiness == Readiness::failed) {
        warning = QStringLiteral("Falha ao iniciar o microfone.");
    } else if (preparation.readiness == Readiness::no_microphone) {
        log()->warn("Mic test: no input device");
        warning = QStringLiteral("Nenhum microfone encontrado.");
    } else {
        try {
            m_probe->start();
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
    if (!m_probe) return;
    const double level = std::clamp(static_cast<double>(m_probe->level()), 0.0, 1.0);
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
    if (!m_probe) return;
    if (m_probe->is_recording()) {
        try {
            // The test keeps nothing of what it heard.
            m_probe->stop();
            log()->info("Mic test stopped");
        } catch (const std::exception& e) {
            log()->error("Mic test: stopping the microphone failed: {}", e.what());
        }
    }
    // The probe closes the audio system off the main thread.
    m_probe.reset();
}

} // namespace murmo::ui
