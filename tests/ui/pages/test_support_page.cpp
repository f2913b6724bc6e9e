// The support page: the form's checks in their order, the submission on a
// worker thread and what each outcome shows, one submission at a time, a
// page closed while one runs, and its keyboard use.
#include "ui/kit_fixture.h"
#include "ui/pages/support_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace murmo::ui {
namespace {

using test::StyledWindow;

const QColor kGreen(QStringLiteral("#10B981"));
const QColor kRed(QStringLiteral("#EF4444"));
constexpr int kWaitMs = 10000;

// Holds a submission until the test lets it go. Shared with the submit
// function, so the worker never outlives it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

class SupportPageTest : public testing::Test {
protected:
    SupportPageTest() {
        m_page = m_window.add(new SupportPage);
        m_window.show();
    }
    // A submission still held is let go before the page joins it.
    ~SupportPageTest() override { m_gate->open(); }

    void fill() {
        m_page->name_field()->setText(QStringLiteral("  Ana Souza "));
        m_page->email_field()->setText(QStringLiteral(" ana@exemplo.com"));
        m_page->phone_field()->setText(QStringLiteral("(11) 91234-5678  "));
        m_page->subject_field()->setText(QStringLiteral("\tNão grava"));
        m_page->message_field()->setPlainText(QStringLiteral("\n  O atalho não responde.\nDesde ontem.  \n"));
    }

    // A submit function that counts its calls, remembers the form and its
    // thread, waits at the gate and then gives the answer.
    SupportPage::SubmitFunction held(std::function<std::optional<SupportResult>()> answer = [] {
        return std::optional<SupportResult>();
    }) {
        return [gate = m_gate, calls = m_calls, answer = std::move(answer), this](const SupportPayload& payload) {
            ++*calls;
            {
                std::lock_guard lock(m_seen_mutex);
                m_seen = payload;
                m_worker_thread = std::this_thread::get_id();
            }
            gate->wait();
            return answer();
        };
    }

    // Sends with an answer given at once and waits for the outcome.
    void send_and_wait(std::function<std::optional<SupportResult>()> answer) {
        m_page->set_submit_callback(held(std::move(answer)));
        m_gate->open();
        QSignalSpy finished(m_page, &SupportPage::send_finished);
        m_page->send_button()->click();
        ASSERT_TRUE(finished.wait(kWaitMs));
        ASSERT_EQ(finished.count(), 1);
        m_finished = finished.takeFirst();
    }

    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<int>> m_calls = std::make_shared<std::atomic<int>>(0);
    std::mutex m_seen_mutex;
    SupportPayload m_seen;
    std::thread::id m_worker_thread;
    QList<QVariant> m_finished;
    SupportPage* m_page = nullptr;
    // Last: the page goes first and joins its worker while the rest is alive.
    StyledWindow m_window{Theme::dark};
};

TEST_F(SupportPageTest, EveryFieldIsCheckedInOrderBeforeSending) {
    const struct {
        const char* what;
        std::function<void(SupportPage&)> blank;
        bool with_function;
        const char* status;
    } cases[] = {
        {"all empty", [](SupportPage& p) { p.name_field()->clear(); p.email_field()->clear(); }, true,
         "Preencha seu nome."},
        {"name", [](SupportPage& p) { p.name_field()->setText(QStringLiteral("   ")); }, true, "Preencha seu nome."},
        {"e-mail and after", [](SupportPage& p) { p.email_field()->clear(); p.message_field()->clear(); }, true,
         "Preencha seu e-mail."},
        {"phone", [](SupportPage& p) { p.phone_field()->setText(QStringLiteral(" ")); }, true, "Preencha seu telefone."},
        {"subject", [](SupportPage& p) { p.subject_field()->clear(); }, true, "Preencha o assunto."},
        {"message", [](SupportPage& p) { p.message_field()->setPlainText(QStringLiteral(" \n\t ")); }, true,
         "Escreva a mensagem."},
        {"no submit function", [](SupportPage&) {}, false, "Suporte não configurado."},
    };
    for (const auto& c : cases) {
        fill();
        c.blank(*m_page);
        m_page->set_submit_callback(c.with_function ? held() : SupportPage::SubmitFunction());
        QSignalSpy finished(m_page, &SupportPage::send_finished);
        m_page->send_button()->click();
        EXPECT_EQ(m_page->status_text(), QString::fromUtf8(c.status)) << c.what;
        EXPECT_EQ(m_page->status_color(), kRed) << c.what;
        EXPECT_TRUE(m_page->status_visible()) << c.what;
        EXPECT_FALSE(m_page->is_sending()) << c.what;
        EXPECT_TRUE(m_page->send_button()->isEnabled()) << c.what;
        QApplication::processEvents();
        EXPECT_EQ(finished.count(), 0) << c.what;
    }
    EXPECT_EQ(m_calls->load(), 0);
}

TEST_F(SupportPageTest, StatusIsHiddenAtFirst) {
    EXPECT_FALSE(m_page->status_visible());
    EXPECT_EQ(m_page->send_button()->text(), QStringLiteral("✉  Enviar mensagem"));
}

TEST_F(SupportPageTest, SendsTheTrimmedFormOnAWorkerThreadOnce) {
    fill();
    m_page->set_submit_callback(held());
    QSignalSpy finished(m_page, &SupportPage::send_finished);
    m_page->send_button()->click();
    m_page->send_button()->click();

    // While it runs.
    EXPECT_TRUE(m_page->is_sending());
    EXPECT_FALSE(m_page->send_button()->isEnabled());
    EXPECT_EQ(m_page->send_button()->text(), QStringLiteral("Enviando..."));
    EXPECT_EQ(m_page->status_text(), QStringLiteral("Enviando..."));
    EXPECT_EQ(m_page->status_color(), kGreen);
    EXPECT_TRUE(m_page->status_visible());
    QTest::qWait(50);
    m_page->send_button()->click();
    QTest::keyClick(m_page->send_button(), Qt::Key_Return);

    m_gate->open();
    ASSERT_TRUE(finished.wait(kWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(m_calls->load(), 1);

    std::lock_guard lock(m_seen_mutex);
    EXPECT_NE(m_worker_thread, std::this_thread::get_id());
    EXPECT_EQ(m_seen.name, QStringLiteral("Ana Souza"));
    EXPECT_EQ(m_seen.email, QStringLiteral("ana@exemplo.com"));
    EXPECT_EQ(m_seen.phone, QStringLiteral("(11) 91234-5678"));
    EXPECT_EQ(m_seen.subject, QStringLiteral("Não grava"));
    EXPECT_EQ(m_seen.message, QStringLiteral("O atalho não responde.\nDesde ontem."));
}

TEST_F(SupportPageTest, EachOutcomeShowsItsTextAndColour) {
    const struct {
        const char* what;
        std::function<std::optional<SupportResult>()> answer;
        bool ok;
        const char* status;
    } cases[] = {
        {"nothing returned", [] { return std::optional<SupportResult>(); }, true, "Enviado."},
        {"success without text", [] { return std::optional<SupportResult>(SupportResult{.ok = true, .message = {}}); },
         true, "Enviado."},
        {"success with text",
         [] { return std::optional<SupportResult>(SupportResult{.ok = true, .message = QStringLiteral("Chamado #42 aberto.")}); }, true,
         "Chamado #42 aberto."},
        {"failure without text", [] { return std::optional<SupportResult>(SupportResult{.ok = false, .message = {}}); },
         false, "Falha ao enviar."},
        {"failure with text",
         [] { return std::optional<SupportResult>(SupportResult{.ok = false, .message = QStringLiteral("Servidor indisponível.")}); },
         false, "Servidor indisponível."},
        {"exception",
         []() -> std::optional<SupportResult> { throw std::runtime_error("connection reset"); }, false,
         "Falha ao enviar. Tente novamente."},
        {"anything thrown", []() -> std::optional<SupportResult> { throw 7; }, false,
         "Falha ao enviar. Tente novamente."},
    };
    for (const auto& c : cases) {
        const QString status = QString::fromUtf8(c.status);
        fill();
        const SupportPayload typed = m_page->payload();
        send_and_wait(c.answer);
        ASSERT_EQ(m_finished.size(), 2) << c.what;
        EXPECT_EQ(m_finished[0].toBool(), c.ok) << c.what;
        EXPECT_EQ(m_finished[1].toString(), status) << c.what;
        EXPECT_EQ(m_page->status_text(), status) << c.what;
        EXPECT_EQ(m_page->status_color(), c.ok ? kGreen : kRed) << c.what;
        EXPECT_FALSE(m_page->is_sending()) << c.what;
        EXPECT_TRUE(m_page->send_button()->isEnabled()) << c.what;
        EXPECT_EQ(m_page->send_button()->text(), QStringLiteral("✉  Enviar mensagem")) << c.what;
        // The form stays as it was typed.
        const SupportPayload after = m_page->payload();
        EXPECT_EQ(after.name, typed.name) << c.what;
        EXPECT_EQ(after.message, typed.message) << c.what;
        EXPECT_EQ(m_page->name_field()->text(), QStringLiteral("  Ana Souza ")) << c.what;
    }
}

TEST_F(SupportPageTest, TheStatusShowsInItsColour) {
    fill();
    send_and_wait([] { return std::optional<SupportResult>(SupportResult{.ok = false, .message = {}}); });
    QLabel* status = nullptr;
    for (QLabel* label : m_page->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Falha ao enviar.")) status = label;
    }
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), kRed);
}

TEST_F(SupportPageTest, AnotherMessageCanBeSentAfterwards) {
    fill();
    send_and_wait([] { return std::optional<SupportResult>(); });
    send_and_wait([] { return std::optional<SupportResult>(SupportResult{.ok = false, .message = {}}); });
    EXPECT_EQ(m_calls->load(), 2);
    EXPECT_EQ(m_page->status_text(), QStringLiteral("Falha ao enviar."));
}

TEST(SupportPageLifetime, ClosingThePageWaitsForTheSubmission) {
    auto finished_work = std::make_shared<std::atomic<bool>>(false);
    int results = 0;
    {
        auto* page = new SupportPage;
        QObject::connect(page, &SupportPage::send_finished, page, [&results] { ++results; });
        page->name_field()->setText(QStringLiteral("Ana"));
        page->email_field()->setText(QStringLiteral("ana@exemplo.com"));
        page->phone_field()->setText(QStringLiteral("11 5555-0000"));
        page->subject_field()->setText(QStringLiteral("Ajuda"));
        page->message_field()->setPlainText(QStringLiteral("Olá"));
        page->set_submit_callback([finished_work](const SupportPayload&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished_work->store(true);
            return std::optional<SupportResult>();
        });
        page->show();
        page->send_button()->click();
        ASSERT_TRUE(page->is_sending());
        delete page;
    }
    // The destructor joined the worker: its work is done, and its late
    // result reaches no one.
    EXPECT_TRUE(finished_work->load());
    QTest::qWait(100);
    EXPECT_EQ(results, 0);
}

TEST_F(SupportPageTest, TabVisitsTheFormInOrderAndEnterSends) {
    const std::vector<QWidget*> order = {m_page->name_field(),    m_page->email_field(),   m_page->phone_field(),
                                         m_page->subject_field(), m_page->message_field(), m_page->send_button()};
    m_page->name_field()->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "stop " << i;
    }
    // Tab left the message without typing into it.
    EXPECT_TRUE(m_page->message_field()->toPlainText().isEmpty());
    EXPECT_EQ(m_page->send_button()->focusPolicy(), Qt::TabFocus);

    fill();
    m_page->set_submit_callback(held());
    m_gate->open();
    QSignalSpy finished(m_page, &SupportPage::send_finished);
    m_page->send_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_page->send_button(), Qt::Key_Return);
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_EQ(m_page->status_text(), QStringLiteral("Enviado."));
}

TEST_F(SupportPageTest, ScreenReadersNameTheFieldsByTheirLabels) {
    const std::vector<std::pair<QWidget*, QString>> named = {
        {m_page->name_field(), QStringLiteral("NOME")},       {m_page->email_field(), QStringLiteral("EMAIL")},
        {m_page->phone_field(), QStringLiteral("TELEFONE")},  {m_page->subject_field(), QStringLiteral("ASSUNTO")},
        {m_page->message_field(), QStringLiteral("MENSAGEM")}, {m_page->send_button(), QStringLiteral("✉  Enviar mensagem")},
    };
    const auto labels = m_page->findChildren<QLabel*>();
    for (const auto& [widget, name] : named) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->text(QAccessible::Name), name);
        if (widget == m_page->send_button()) continue;
        QWidget* field = widget;
        const QString title = name;
        const bool labelled = std::any_of(labels.begin(), labels.end(), [field, &title](QLabel* label) {
            return label->buddy() == field && label->text() == title && label->isVisible();
        });
        EXPECT_TRUE(labelled) << name.toStdString();
    }
}

} // namespace
} // namespace murmo::ui
