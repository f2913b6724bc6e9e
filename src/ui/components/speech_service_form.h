#pragma once

#include "core/services/speech_service.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace murmo::ui {

class SegmentedControl;

// The form of the user's own speech-to-text service: a preset (Groq, OpenAI,
// a local server), the address, the key, the two models, and a connection
// test. It starts from what the service has stored; the key it stored is
// never shown, only said to be there. Saving and testing run in the
// background and answer in the status line.
class SpeechServiceForm : public QWidget {
    Q_OBJECT
public:
    // Without a service the form shows its fields and says it cannot save.
    explicit SpeechServiceForm(core::SpeechService* service, QWidget* parent = nullptr);

    // What the fields say, trimmed.
    core::SpeechServiceConfig config() const;
    // The key to store: the typed one; nothing typed keeps the stored key
    // while the address is the stored one, and means no key otherwise (a key
    // goes only to the service it was given for).
    std::optional<std::string> key_to_store() const;

    // Stores the form; `done` gets nothing on success, else the reason,
    // which the status line shows too.
    void save(std::function<void(std::optional<QString> error)> done = {});
    void test_connection();
    bool busy() const { return m_busy; }

    void apply_preset(core::SpeechPreset preset);
    void set_status(const QString& text, bool failure = false);
    QString status_text() const;

    SegmentedControl* preset_control() const { return m_preset; }
    QLineEdit* address_field() const { return m_address; }
    QLineEdit* key_field() const { return m_key; }
    QLineEdit* stt_model_field() const { return m_stt_model; }
    QLineEdit* corrector_model_field() const { return m_corrector_model; }
    QPushButton* test_button() const { return m_test; }

private:
    void update_key_hint();
    void set_busy(bool busy);

    core::SpeechService* m_service = nullptr;
    core::SpeechServiceConfig m_stored;
    bool m_busy = false;
    SegmentedControl* m_preset = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_key = nullptr;
    QLineEdit* m_stt_model = nullptr;
    QLineEdit* m_corrector_model = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace murmo::ui
