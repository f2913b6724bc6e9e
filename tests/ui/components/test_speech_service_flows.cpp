// The user's own speech service through the real widgets: the first run's
// choice beside the sign-in and the settings page's cards, with the provider
// stand-in answering the connection tests over real HTTP. Keys go to an
// in-memory record here (the keyring has its own tests).
#include "core/async/background_tasks.h"
#include "core/services/speech_service.h"
#include "storage/settings_keys.h"
#include "support/standin.h"
#include "ui/components/segmented_control.h"
#include "ui/components/speech_service_form.h"
#include "ui/dialogs/vocabulary_dialog.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/pages/settings_page.h"
#include "ui/settings_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace murmo::ui {
namespace {

namespace key = storage::key;
using std::chrono::milliseconds;

// Runs the Qt event loop between checks, about every 5 ms, because the results waited for here
// arrive as events on this thread and a plain sleep would hold them back. The condition is tested
// before the deadline, so one that already holds returns at once. On a timeout the result is false
// and the test decides what to report.
bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(20000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

// Clicks the choice of a segmented control whose value is `value`.
void choose(SegmentedControl* control, const QString& value) {
    // Goes through click(), so the control emits what a user's click would. A value that is not
    // offered is a non-fatal failure: the test goes on and its later checks fail too.
    for (auto* button : control->buttons()) {
        if (button->value() == value) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no choice " << value.toStdString();
}

class SpeechServiceFlows : public testing::Test {
protected:
    // Built on first use and then shared, so the dialog or page under test and the assertions look
    // at the same object. The key vault is two lambdas over m_key, which lets a test read there
    // what a form saved.
    core::SpeechService& service() {
        if (!m_service) {
            m_service = std::make_unique<core::SpeechService>(
                *m_world.settings, m_tasks,
                core::SpeechService::KeyVault{[this] { return m_key; }, [this](const std::string& k) { m_key = k; }},
                platform::make_http_client());
            m_service->load_key();
            // The key may still be loading after load_key(), so events are pumped until its state
            // settles; a form built earlier could see a service that does not know its key yet.
            // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a
            // value.
            EXPECT_TRUE(wait_until([&] { return m_service->key_state() != core::SpeechService::KeyState::loading; }));
        }
        return *m_service;
    }

    // Hands back the dialog already past the welcome, on the step that holds the choice. The
    // callbacks just count, and the sign-in reply is left unanswered, so a test can tell which of
    // the two ways out the dialog took.
    std::unique_ptr<OnboardingDialog> onboarding(bool accounts_available) {
        OnboardingDialog::Callbacks callbacks;
        callbacks.on_complete = [this](const OnboardingPayload&, const OnboardingDialog::Reply&) { ++m_sign_ins; };
        callbacks.on_speech_service_chosen = [this] { ++m_chosen; };
        auto dialog = std::make_unique<OnboardingDialog>(QStringLiteral("ctrl+shift"), std::move(callbacks), QString(),
                                                         nullptr, OnboardingDialog::ProbeFactory{},
                                                         OnboardingSpeechChoice{&service(), accounts_available});
        // A child widget reports isVisible() only when its window is shown, and the tests check
        // the form that way.
        dialog->show();
        dialog->next_button()->click();  // the welcome
        return dialog;
    }

    static void fill(SpeechServiceForm* form, const std::string& url, const QString& key, const QString& model,
                     const QString& corrector) {
        // Overwrites the four fields together, so nothing a preset put there survives. An empty
        // string is a real input here: no key, or no corrector model.
        form->address_field()->setText(QString::fromStdString(url));
        form->key_field()->setText(key);
        form->stt_model_field()->setText(model);
        form->corrector_model_field()->setText(corrector);
    }

    static void test_connection(SpeechServiceForm* form) {
        form->test_button()->click();
        // Relies on the click marking the form busy before it returns, otherwise the wait would
        // end too early. A failed ASSERT leaves this helper but not the calling test, which then
        // fails on the status text it checks next.
        ASSERT_TRUE(wait_until([&] { return !form->busy(); }));
    }

    test::Standin m_standin;
    test::SettingsWorld m_world;
    core::BackgroundTasks m_tasks{"speech flows"};
    std::string m_key;
    // Declared after the settings, the tasks and the key it was given, so it is destroyed before
    // them. Moving it above them would let it outlive what it uses.
    std::unique_ptr<core::SpeechService> m_service;
    int m_sign_ins = 0;
    int m_chosen = 0;
};

// Follows one user through the step in order: account first, switch to the own service, presets, a
// refused key, a good key, then Continue. Later checks build on the field contents left by earlier
// ones.
TEST_F(SpeechServiceFlows, TheFirstRunOffersTheOwnServiceAndTestsItBeforeUsingIt) {
    auto dialog = onboarding(true);
    ASSERT_NE(dialog->account_choice(), nullptr);
    EXPECT_EQ(dialog->account_choice()->value(), QStringLiteral("account")) << "accounts first when there are some";
    EXPECT_EQ(dialog->next_button()->text(), QStringLiteral("Entrar"));
    choose(dialog->account_choice(), QStringLiteral("own"));
    EXPECT_EQ(dialog->next_button()->text(), QStringLiteral("Continuar"));
    SpeechServiceForm* form = dialog->speech_service_form();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->address_field()->text(), QStringLiteral("https://api.groq.com/openai/v1")) << "Groq first";

    // The presets fill the form.
    choose(form->preset_control(), QStringLiteral("openai"));
    EXPECT_EQ(form->address_field()->text(), QStringLiteral("https://api.openai.com/v1"));
    EXPECT_EQ(form->stt_model_field()->text(), QStringLiteral("whisper-1"));
    choose(form->preset_control(), QStringLiteral("local"));
    EXPECT_EQ(form->corrector_model_field()->text(), QString()) << "a local server may have no chat model";
    EXPECT_TRUE(form->key_field()->placeholderText().startsWith(QStringLiteral("Opcional")));

    // A wrong key: the reason, word for word from the service.
    fill(form, m_standin.groq_base_url(), QStringLiteral("gsk_wrong_1"), QStringLiteral("whisper-large-v3-turbo"),
         QString());
    test_connection(form);
    EXPECT_TRUE(form->status_text().startsWith(QStringLiteral("A transcrição falhou: "))) << form->status_text().toStdString();
    EXPECT_TRUE(form->status_text().contains(QStringLiteral("401"))) << form->status_text().toStdString();
    EXPECT_TRUE(form->status_text().contains(QStringLiteral("Invalid API Key"))) << form->status_text().toStdString();
    EXPECT_FALSE(service().enabled()) << "a test saves nothing";

    // Just the key changes; address and model stay as filled above, so the different outcome comes
    // from the key.
    form->key_field()->setText(QString::fromLatin1(test::Standin::kGroqKey));
    test_connection(form);
    EXPECT_TRUE(form->status_text().startsWith(QStringLiteral("Conexão funcionando"))) << form->status_text().toStdString();

    dialog->next_button()->click();
    // The step moves on some time after the click, so it is waited for. The form is on step 2, and
    // reaching 3 means the service was accepted.
    ASSERT_TRUE(wait_until([&] { return dialog->current_step() == 3; })) << form->status_text().toStdString();
    // The own service leaves through its own callback, once, and does not start a sign-in.
    EXPECT_EQ(m_chosen, 1);
    EXPECT_EQ(m_sign_ins, 0);
    EXPECT_TRUE(service().enabled());
    EXPECT_EQ(m_key, test::Standin::kGroqKey);
    EXPECT_EQ(service().config().base_url, m_standin.groq_base_url());
    // Searches the whole serialized file and not one setting, so the key would be found under
    // whatever name it was written.
    EXPECT_EQ(m_world.on_disk().dump().find(test::Standin::kGroqKey), std::string::npos) << "not in config.json";
}

TEST_F(SpeechServiceFlows, WithoutAccountsTheFirstRunOpensOnTheOwnServiceAndALocalServerNeedsNoKey) {
    auto dialog = onboarding(false);
    ASSERT_NE(dialog->account_choice(), nullptr);
    EXPECT_EQ(dialog->account_choice()->value(), QStringLiteral("own"));
    SpeechServiceForm* form = dialog->speech_service_form();

    // A remote service without a key is refused, saying why, and the step stays.
    fill(form, "https://api.openai.com/v1", QString(), QStringLiteral("whisper-1"), QString());
    // Next is clicked without a connection test before it, so the refusal comes from the step
    // itself. The wait also covers a refusal given at once, since the form is then not busy.
    dialog->next_button()->click();
    ASSERT_TRUE(wait_until([&] { return !form->busy(); }));
    EXPECT_EQ(form->status_text(), QStringLiteral("Informe a chave da API do serviço de fala."));
    EXPECT_EQ(dialog->current_step(), 2);

    // The key is still empty; what differs is the address, now a local one, and that is enough for
    // the test and the step to pass.
    fill(form, m_standin.local_base_url(), QString(), QStringLiteral("whisper-1"), QString());
    test_connection(form);
    EXPECT_TRUE(form->status_text().startsWith(QStringLiteral("Conexão funcionando"))) << form->status_text().toStdString();
    dialog->next_button()->click();
    ASSERT_TRUE(wait_until([&] { return dialog->current_step() == 3; })) << form->status_text().toStdString();
    EXPECT_TRUE(service().enabled());
    EXPECT_EQ(m_key, "");
    // An empty corrector is stored as empty and not replaced by a preset's model.
    EXPECT_EQ(service().config().corrector_model, "");
}

TEST_F(SpeechServiceFlows, TheSettingsPageChoosesTheServiceTheLanguageAndTheWords) {
    SettingsPage page(m_world.settings.get(), {}, nullptr, &service());
    page.show();
    ASSERT_NE(page.section(QStringLiteral("SERVIÇO DE FALA")), nullptr);
    ASSERT_NE(page.section(QStringLiteral("IDIOMA E VOCABULÁRIO")), nullptr);
    EXPECT_EQ(page.sections()[1], page.section(QStringLiteral("SERVIÇO DE FALA"))) << "right after the account";
    EXPECT_EQ(page.speech_choice()->value(), QStringLiteral("account"));
    EXPECT_FALSE(page.speech_service_form()->isVisible());

    // Chosen with nothing usable stored: the form asks to be filled first.
    choose(page.speech_choice(), QStringLiteral("own"));
    // Choosing the own service shows the form but does not enable the service while there is no
    // stored address or key to use.
    EXPECT_TRUE(page.speech_service_form()->isVisible());
    EXPECT_FALSE(service().enabled());
    EXPECT_EQ(page.speech_service_form()->status_text(),
              QStringLiteral("Preencha os dados do serviço e clique em Salvar serviço."));
    fill(page.speech_service_form(), m_standin.groq_base_url(), QStringLiteral("gsk_x"),
         QStringLiteral("whisper-large-v3-turbo"), QStringLiteral("llama-3.3-70b-versatile"));
    // No connection test comes first: saving alone has to enable the service.
    page.save_service_button()->click();
    ASSERT_TRUE(wait_until([&] { return service().enabled(); })) << page.speech_service_form()->status_text().toStdString();
    EXPECT_EQ(m_key, "gsk_x");
    EXPECT_TRUE(page.speech_service_form()->key_field()->text().isEmpty()) << "the key is not kept on screen";
    EXPECT_TRUE(page.speech_service_form()->key_field()->placeholderText().startsWith(QStringLiteral("Guardada")));

    // Going back to the account disables the service but keeps what was saved, which is why the
    // next switch enables it with no wait and no refilling.
    choose(page.speech_choice(), QStringLiteral("account"));
    EXPECT_FALSE(service().enabled());
    choose(page.speech_choice(), QStringLiteral("own"));
    EXPECT_TRUE(service().enabled()) << "what was saved is usable at once";

    // The language.
    QComboBox* language = page.language_box();
    EXPECT_EQ(language->currentData().toString(), QStringLiteral("pt"));
    QStringList offered;
    for (int i = 0; i < language->count(); ++i) offered << language->itemData(i).toString();
    // List equality covers the order as well as the contents. The codes are read from the item
    // data, since the visible text is not what gets stored.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("pt"), QStringLiteral("en"), QStringLiteral("es"),
                                    QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("it"),
                                    QStringLiteral("auto")}));
    language->setCurrentIndex(language->findData(QStringLiteral("auto")));
    // Memory and file are both read right after the change, so the choice has to be written
    // through immediately.
    EXPECT_EQ(m_world.settings->get(key::language), "auto");
    EXPECT_EQ(m_world.on_disk()["language"], "auto");

    // The words: one per line, cleaned as they are kept.
    page.edit_vocabulary();
    VocabularyDialog* dialog = page.vocabulary_dialog();
    ASSERT_NE(dialog, nullptr);
    // Of the five lines, the blank one is dropped, "  Dona Zezé " loses its outer spaces,
    // "kubernetes" counts as a repeat of "Kubernetes", and the 70 x's are cut to 60. That leaves 3
    // entries, and the summary mentions the cut before anything is saved.
    dialog->editor()->setPlainText(QStringLiteral("Kubernetes\n\n  Dona Zezé \nkubernetes\n") +
                                   QString(70, QLatin1Char('x')));
    EXPECT_TRUE(dialog->summary_text().startsWith(QStringLiteral("3 palavras e nomes"))) << dialog->summary_text().toStdString();
    EXPECT_TRUE(dialog->summary_text().contains(QStringLiteral("cortadas")));
    dialog->save_button()->click();
    const auto words = m_world.settings->get(key::vocabulary);
    // The first spelling of a repeated word is the one kept, and the order typed is preserved.
    EXPECT_EQ(words, (std::vector<std::string>{"Kubernetes", "Dona Zezé", std::string(60, 'x')}));
    EXPECT_EQ(m_world.on_disk()["vocabulary"].size(), 3u);
    EXPECT_EQ(page.vocabulary_label()->text(), QStringLiteral("3 palavras e nomes"));
}

} // namespace
} // namespace murmo::ui
