// The main window's pages and states and the onboarding's steps, in one
// theme, at the window's default size (and with the side bar collapsed).
#include "screens.h"

#include "fakes/fake_audio.h"

#include "audio/audio_recorder.h"
#include "core/async/background_tasks.h"
#include "core/services/microphone_probe.h"
#include "storage/history.h"
#include "storage/settings.h"
#include "ui/components/status_pill.h"
#include "core/services/session_flow.h"
#include "ui/main_window/main_window.h"
#include "core/services/speech_service.h"
#include "ui/components/segmented_control.h"
#include "ui/components/speech_service_form.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/pages/home_page.h"
#include "ui/pages/login_page.h"
#include "ui/pages/support_page.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace murmo::screens {
namespace {

namespace fs = std::filesystem;
using ui::MainPage;
using ui::MainWindow;

} // namespace

// Builds a window and then an onboarding dialog on throwaway data, drives each through a chain of
// states and saves a grab after each one. A picture shows what all the steps before it left
// behind, so moving or dropping a step changes later pictures. A failed save makes the result
// false but does not stop the remaining pictures.
bool render_windows(const QDir& out, const fs::path& root, ui::Theme theme) {
    const QString theme_name = QString::fromUtf8(ui::theme_name(theme).data());
    // Declared before everything that uses its files: locals are destroyed in reverse order, so
    // the folder is deleted after the settings, the history and the windows are gone.
    QTemporaryDir scratch;
    const fs::path data(scratch.path().toStdString());
    write_text(data / "config.json", std::string(R"({"onboarding_completed": true, "onboarding_version": 2,
        "auth_token": "local:ana@exemplo.com", "user_email": "ana@exemplo.com", "theme": ")") +
                                         std::string(ui::theme_name(theme)) + "\"}");
    storage::Settings settings(storage::SettingsOptions{data / "config.json", {}});

    storage::HistoryOptions history_options;
    history_options.file = data / "history.enc";
    // The key folder is the scratch folder too, so what is kept there disappears with the run.
    history_options.crypto.key_dir = data;
    std::unique_ptr<storage::TranscriptionHistory> history;
    // A failing history costs its entries, not the pictures. If the constructor throws, `history`
    // stays null and the context gets a null pointer; if an `add` throws, the entries added before
    // it remain.
    try {
        history = std::make_unique<storage::TranscriptionHistory>(history_options);
        history->add("reunião amanhã às dez com o time de produto para revisar o lançamento", std::nullopt, 4.2);
        history->add("manda o relatório pro cliente hoje", std::string("Mande o relatório para o cliente hoje."), 2.3);
        history->add("oi tudo bem", std::string("Oi, tudo bem?"), 1.1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmo_screens: no history (%s)\n", e.what());
    }

    // The stored session counts, so the window opens on its pages.
    core::SessionServices session_services;
    session_services.settings = &settings;
    session_services.has_access_token = [] { return true; };
    core::SessionFlow session(std::move(session_services));
    core::MainWindowContext context;
    context.session = &session;
    context.settings = &settings;
    // A plain pointer: the `unique_ptr` above keeps ownership and, being declared before the
    // window, outlives it.
    context.history = history.get();
    context.root_dir = root;
    context.apply_theme = [](const std::string& name) { qApp->setStyleSheet(ui::get_stylesheet(name)); };
    // Created before the window and held until the function returns, so the variable is set during
    // the onboarding pictures as well.
    ScopedLocalAuth local_auth;  // the stored local session counts
    MainWindow window(std::move(context));
    window.show_window();
    settle(400);

    bool ok = true;
    const auto shot = [&](const QString& name) {
        settle(350);
        // `save` stands left of `&&` on purpose: with `ok` first, one failure would short-circuit
        // and skip every later picture.
        ok = save(window.grab().toImage(), out, QStringLiteral("window_%1_%2").arg(name, theme_name)) && ok;
    };

    window.set_ready_status();
    window.update_mode_info("push_to_talk", "ctrl+shift");
    shot(QStringLiteral("home"));
    window.set_sidebar_collapsed(true);
    shot(QStringLiteral("home_collapsed"));
    // Expanded again, or the following pictures would show the collapsed bar.
    window.set_sidebar_collapsed(false);

    window.start_recording();
    window.set_level(0.4F);
    shot(QStringLiteral("home_recording"));
    window.set_processing_ui();
    shot(QStringLiteral("home_processing"));
    window.set_error_status({core::FailureKind::unreachable, "Sem conexão com api.groq.com: conexão recusada."});
    shot(QStringLiteral("home_error"));
    // Clears the error before the other pages are shown, so it does not carry over into their
    // pictures.
    window.set_ready_status();

    for (const auto& [page, name] :
         std::vector<std::pair<MainPage, QString>>{{MainPage::history, QStringLiteral("history")},
                                                   {MainPage::settings, QStringLiteral("settings")},
                                                   {MainPage::stats, QStringLiteral("stats")},
                                                   {MainPage::support, QStringLiteral("support")}}) {
        window.switch_to(page);
        shot(name);
    }
    // The loop above ends on this page; switching again keeps this picture independent of the
    // order of that list.
    window.switch_to(MainPage::support);
    window.set_sidebar_collapsed(true);
    shot(QStringLiteral("support_collapsed"));
    window.set_sidebar_collapsed(false);

    window.show_login("Sessão expirada. Faça login novamente.", "ana@exemplo.com");
    shot(QStringLiteral("login"));
    window.login_page()->set_status(QStringLiteral("E-mail ou senha inválidos."));
    shot(QStringLiteral("login_error"));
    window.set_sidebar_collapsed(true);
    shot(QStringLiteral("login_collapsed"));
    window.hide();

    // The onboarding, step by step.
    ui::OnboardingDialog::Callbacks callbacks;
    // Answers inside the callback with an empty optional, so completing the dialog waits for no
    // backend.
    callbacks.on_complete = [](const ui::OnboardingPayload&, const ui::OnboardingDialog::Reply& reply) {
        reply(std::nullopt);
    };
    // Shared by the factories below, which capture the pointer by value; the log lives as long as
    // one of them or a recorder's input still holds it.
    auto input = std::make_shared<test::FakeAudioInput::Log>();
    input->devices = {audio::AudioDevice{0, "Microfone virtual", 1}};
    // Must outlive the speech service and the dialog: the probe factory keeps a reference to it.
    core::BackgroundTasks microphone_tasks("screens");
    // The own speech service beside the sign-in, with nothing stored yet.
    core::SpeechService speech(settings, microphone_tasks,
                               core::SpeechService::KeyVault{[] { return std::string(); }, [](const std::string&) {}},
                               nullptr);
    // The dialog gets a factory, not a probe. Each call makes a new probe, whose inner factory
    // makes recorders at 16000 Hz with one channel on the fake input, so no real microphone is
    // opened.
    ui::OnboardingDialog dialog(QStringLiteral("ctrl+shift"), callbacks, QStringLiteral("ana@exemplo.com"), nullptr,
                                [input, &microphone_tasks] {
                                    return std::make_unique<core::MicrophoneProbe>(
                                        [input] {
                                            return std::make_unique<audio::AudioRecorder>(
                                                16000, 1, std::make_unique<test::FakeAudioInput>(input));
                                        },
                                        microphone_tasks);
                                },
                                ui::OnboardingSpeechChoice{&speech, true});
    dialog.set_app_picture(QString::fromStdString((root / "assets" / "icons" / "app.png").string()));
    dialog.show();
    const auto dialog_shot = [&](const QString& name) {
        settle(350);
        ok = save(dialog.grab().toImage(), out, QStringLiteral("onboarding_%1_%2").arg(name, theme_name)) && ok;
    };
    dialog_shot(QStringLiteral("1_welcome"));
    dialog.next_button()->click();
    dialog_shot(QStringLiteral("2_account"));
    // Picks the choice by its value, so the order of the buttons does not matter.
    for (auto* button : dialog.account_choice()->buttons()) {
        if (button->value() == QStringLiteral("own")) button->click();
    }
    dialog_shot(QStringLiteral("2_own_service"));
    // The refusal is set by hand; no request to a speech service is needed for this picture.
    dialog.speech_service_form()->set_status(
        QStringLiteral("A transcrição falhou: O serviço de fala recusou a chave da API (401: Invalid API Key)."), true);
    dialog_shot(QStringLiteral("2_own_service_refused"));
    // Removes the refusal before switching back to the account choice.
    dialog.speech_service_form()->set_status(QString());
    for (auto* button : dialog.account_choice()->buttons()) {
        if (button->value() == QStringLiteral("account")) button->click();
    }
    // The e-mail was handed to the constructor, so the password is the one field filled here
    // before going on.
    dialog.password_field()->setText(QStringLiteral("segredo"));
    dialog.next_button()->click();
    dialog_shot(QStringLiteral("3_test"));
    dialog.set_transcription(QStringLiteral("Olá, isto é um teste do MURMO."));
    dialog_shot(QStringLiteral("3_test_done"));
    dialog.hide();
    return ok;
}

} // namespace murmo::screens
