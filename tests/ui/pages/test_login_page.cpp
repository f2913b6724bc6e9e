// The sign-in page: what it sends when asked to sign in or for a reset
// e-mail, how it shows a refusal, its loading states and lines, and its
// keyboard use.
#include "ui/kit_fixture.h"
#include "ui/pages/login_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <functional>
#include <vector>

namespace murmo::ui {
namespace {

using test::StyledWindow;

class LoginPageTest : public testing::Test {
protected:
    LoginPageTest() : m_window(Theme::beige), m_page(m_window.add(new LoginPage)) {
        connect_spies();
        m_window.show();
    }

    void connect_spies() {
        QObject::connect(m_page, &LoginPage::login_requested, m_page,
                         [this](const LoginRequest& request) { m_logins.push_back(request); });
        QObject::connect(m_page, &LoginPage::password_reset_requested, m_page,
                         [this](const QString& email) { m_resets.push_back(email); });
    }

    void type(const QString& email, const QString& password) {
        m_page->email_field()->setText(email);
        m_page->password_field()->setText(password);
    }

    StyledWindow m_window;
    LoginPage* m_page;
    std::vector<LoginRequest> m_logins;
    std::vector<QString> m_resets;
};

// The page checks nothing: it sends what was typed (the session checks it)
// and clears the last outcome.
TEST_F(LoginPageTest, SignInSendsWhatWasTyped) {
    const struct {
        const char* what;
        const char* email;
        const char* password;
        bool remember;
    } cases[] = {
        {"nothing typed", "", "", false},
        {"surrounding blanks", "  ana@exemplo.com ", "  minha senha  ", true},
        {"not remembered", "ana@exemplo.com", "x", false},
    };
    for (const auto& c : cases) {
        m_logins.clear();
        m_page->set_status(QStringLiteral("resultado anterior"));
        type(QString::fromUtf8(c.email), QString::fromUtf8(c.password));
        m_page->remember_box()->setChecked(c.remember);
        m_page->login_button()->click();
        ASSERT_EQ(m_logins.size(), 1U) << c.what;
        EXPECT_EQ(m_logins[0].email, QString::fromUtf8(c.email)) << c.what;
        EXPECT_EQ(m_logins[0].password, QString::fromUtf8(c.password)) << c.what;
        EXPECT_EQ(m_logins[0].remember_me, c.remember) << c.what;
        EXPECT_TRUE(m_page->status_text().isEmpty()) << c.what;
        EXPECT_FALSE(m_page->status_visible()) << c.what;
    }
}

// A refusal it is told of: the text under the button, the cursor in the
// field to correct.
TEST_F(LoginPageTest, RefusedInputPointsAtItsField) {
    for (const auto field : {core::SessionField::email, core::SessionField::password}) {
        m_page->login_button()->setFocus(Qt::TabFocusReason);
        m_page->show_input_problem(QStringLiteral(" Informe sua senha. "), field);
        EXPECT_EQ(m_page->status_text(), QStringLiteral("Informe sua senha."));
        EXPECT_TRUE(m_page->status_visible());
        EXPECT_TRUE((field == core::SessionField::email ? m_page->email_field() : m_page->password_field())->hasFocus());
    }
}

TEST_F(LoginPageTest, EnterSignsInFromThePasswordOnly) {
    type(QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        m_page->email_field()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(m_page->email_field(), key);
        EXPECT_TRUE(m_logins.empty());
        EXPECT_TRUE(m_page->email_field()->hasFocus());
    }
    m_page->password_field()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_page->password_field(), Qt::Key_Return);
    QTest::keyClick(m_page->password_field(), Qt::Key_Enter);
    ASSERT_EQ(m_logins.size(), 2U);
    EXPECT_EQ(m_logins[1].password, QStringLiteral("segredo"));

}

TEST_F(LoginPageTest, PrefillFillsAndFocusesOrKeepsWhatIsTyped) {
    m_page->email_field()->setText(QStringLiteral("digitado@exemplo.com"));
    m_page->login_button()->setFocus(Qt::TabFocusReason);

    for (const QString& empty : {QString(), QStringLiteral("   ")}) {
        m_page->set_prefill_email(empty);
        EXPECT_EQ(m_page->email_field()->text(), QStringLiteral("digitado@exemplo.com"));
        EXPECT_TRUE(m_page->email_field()->hasFocus());
        m_page->login_button()->setFocus(Qt::TabFocusReason);
    }

    m_page->set_prefill_email(QStringLiteral("  salvo@exemplo.com "));
    EXPECT_EQ(m_page->email_field()->text(), QStringLiteral("salvo@exemplo.com"));
    EXPECT_TRUE(m_page->password_field()->hasFocus());
}

TEST_F(LoginPageTest, PasswordResetSendsTheEMailAlone) {
    m_page->set_status(QStringLiteral("resultado anterior"));
    m_page->email_field()->setText(QStringLiteral(" ana@exemplo.com  "));
    m_page->password_field()->setText(QStringLiteral("segredo"));
    m_page->forgot_button()->click();
    ASSERT_EQ(m_resets.size(), 1U);
    EXPECT_EQ(m_resets[0], QStringLiteral(" ana@exemplo.com  "));
    EXPECT_FALSE(m_page->status_visible());
    EXPECT_TRUE(m_logins.empty());
}

TEST_F(LoginPageTest, LoadingStatesDisableAndRelabel) {
    const std::vector<QWidget*> controls = {m_page->email_field(),     m_page->password_field(),
                                            m_page->show_password_box(), m_page->remember_box(),
                                            m_page->forgot_button(),   m_page->login_button()};
    m_page->set_loading(true);
    for (QWidget* control : controls) EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_EQ(m_page->login_button()->text(), QStringLiteral("Entrando..."));
    m_page->set_loading(false);
    for (QWidget* control : controls) EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_EQ(m_page->login_button()->text(), QStringLiteral("Entrar"));

    m_page->set_reset_loading(true);
    EXPECT_FALSE(m_page->forgot_button()->isEnabled());
    EXPECT_EQ(m_page->forgot_button()->text(), QStringLiteral("Enviando..."));
    EXPECT_TRUE(m_page->login_button()->isEnabled());
    EXPECT_TRUE(m_page->email_field()->isEnabled());
    m_page->set_reset_loading(false);
    EXPECT_TRUE(m_page->forgot_button()->isEnabled());
    EXPECT_EQ(m_page->forgot_button()->text(), QStringLiteral("Esqueci minha senha"));
}

TEST_F(LoginPageTest, ReasonAndStatusLinesHideWhileEmpty) {
    struct Line {
        const char* what;
        std::function<void(const QString&)> set;
        std::function<QString()> text;
        std::function<bool()> visible;
    };
    const Line lines[] = {
        {"reason", [this](const QString& t) { m_page->set_reason(t); }, [this] { return m_page->reason_text(); },
         [this] { return m_page->reason_visible(); }},
        {"status", [this](const QString& t) { m_page->set_status(t); }, [this] { return m_page->status_text(); },
         [this] { return m_page->status_visible(); }},
    };
    for (const Line& line : lines) {
        EXPECT_FALSE(line.visible()) << line.what << " at first";
        line.set(QStringLiteral("  Sua sessão expirou.\n"));
        EXPECT_EQ(line.text(), QStringLiteral("Sua sessão expirou.")) << line.what;
        EXPECT_TRUE(line.visible()) << line.what;
        line.set(QStringLiteral(" \n "));
        EXPECT_TRUE(line.text().isEmpty()) << line.what;
        EXPECT_FALSE(line.visible()) << line.what;
    }
}

TEST_F(LoginPageTest, ShowPasswordTogglesTheMask) {
    EXPECT_EQ(m_page->password_field()->echoMode(), QLineEdit::Password);
    m_page->show_password_box()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_page->show_password_box(), Qt::Key_Space);
    EXPECT_TRUE(m_page->show_password_box()->isChecked());
    EXPECT_EQ(m_page->password_field()->echoMode(), QLineEdit::Normal);
    m_page->show_password_box()->click();
    EXPECT_EQ(m_page->password_field()->echoMode(), QLineEdit::Password);
}

TEST_F(LoginPageTest, TabVisitsEveryControlInOrderAndEnterPresses) {
    const std::vector<QWidget*> order = {m_page->email_field(),   m_page->password_field(),
                                         m_page->show_password_box(), m_page->forgot_button(),
                                         m_page->remember_box(),  m_page->login_button()};
    m_page->email_field()->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "stop " << i;
    }
    // Buttons take the focus from the keyboard only, and Enter presses them.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(m_page->login_button()),
                                    static_cast<QAbstractButton*>(m_page->forgot_button()),
                                    static_cast<QAbstractButton*>(m_page->remember_box())}) {
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << button->text().toStdString();
    }
    type(QStringLiteral("ana@exemplo.com"), QStringLiteral("segredo"));
    m_page->login_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_page->login_button(), Qt::Key_Return);
    EXPECT_EQ(m_logins.size(), 1U);
    m_page->remember_box()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_page->remember_box(), Qt::Key_Return);
    EXPECT_TRUE(m_page->remember_box()->isChecked());
}

TEST_F(LoginPageTest, ScreenReadersNameEveryControlByItsVisibleText) {
    const std::vector<std::pair<QWidget*, QString>> named = {
        {m_page->email_field(), QStringLiteral("Email")},
        {m_page->password_field(), QStringLiteral("Senha")},
        {m_page->show_password_box(), QStringLiteral("Mostrar senha")},
        {m_page->remember_box(), QStringLiteral("Lembrar de mim")},
        {m_page->forgot_button(), QStringLiteral("Esqueci minha senha")},
        {m_page->login_button(), QStringLiteral("Entrar")},
    };
    for (const auto& [widget, name] : named) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->text(QAccessible::Name), name);
    }
    // The visible titles are the fields' labels.
    for (QLineEdit* field : {m_page->email_field(), m_page->password_field()}) {
        const auto labels = m_page->findChildren<QLabel*>();
        const bool labelled = std::any_of(labels.begin(), labels.end(), [field](QLabel* label) {
            return label->buddy() == field && label->text() == field->accessibleName() && label->isVisible();
        });
        EXPECT_TRUE(labelled) << field->accessibleName().toStdString();
    }
}

TEST_F(LoginPageTest, TheCardStaysCentred) {
    m_window.window().resize(1000, 900);
    QApplication::processEvents();
    const auto* card = m_page->findChild<QFrame*>(QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->width(), LoginPage::kCardWidth);
    const QRect in_page(card->mapTo(m_page, QPoint(0, 0)), card->size());
    EXPECT_LE(std::abs(in_page.center().x() - m_page->rect().center().x()), 1);
    // The stretches above and below share the height left under the title.
    const auto* title = m_page->findChild<QLabel*>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    const int above = in_page.top() - title->geometry().bottom();
    const int below = m_page->height() - in_page.bottom();
    EXPECT_GT(above, 100);
    EXPECT_LE(std::abs(above - below), 12) << above << " above, " << below << " below";
}

} // namespace
} // namespace murmo::ui
