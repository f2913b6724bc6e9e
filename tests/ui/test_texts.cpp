// What Qt itself shows is Brazilian Portuguese on a system with no language
// (the confirm dialog's and the export dialog's buttons and labels, the
// history's date calendar), the calendar reads in both themes, and text from
// outside the program (transcriptions, the server's messages, e-mails, the
// sound system's device names) shows as written, never as markup.
#include "fakes/fake_audio.h"
#include "ui/home_fixture.h"
#include "ui/settings_fixture.h"

#include "audio/audio_recorder.h"
#include "core/async/background_tasks.h"
#include "core/services/microphone_probe.h"

#include "ui/app/translations.h"
#include "ui/components/history_preview_item.h"
#include "ui/components/status_pill.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/pages/history_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/login_page.h"
#include "ui/pages/settings_page.h"
#include "ui/pages/support_page.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>

namespace murmo::ui {
namespace {

const QString kTranscription = QStringLiteral("<h1>x</h1><img src=file:///etc/passwd>");
const QString kServerError = QStringLiteral("<b>x</b>");

std::string str(const QString& text) {
    return text.toStdString();
}

// A page in a window of its own, styled and shown.
class Shown {
public:
    explicit Shown(QWidget* page, Theme theme = Theme::dark) : m_page(page) {
        m_window.setStyleSheet(get_stylesheet(theme));
        auto* layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        m_window.resize(1100, 800);
        m_window.show();
        QApplication::processEvents();
    }

    QWidget& window() { return m_window; }

private:
    QWidget m_window;
    QWidget* m_page;
};

// The button texts of the dialog's button box, in order.
QStringList button_texts(QWidget* dialog) {
    QStringList texts;
    if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* button : box->buttons()) texts << button->text();
    }
    texts.sort();
    return texts;
}

TEST(QtTexts, ConfirmAndExportDialogsArePortugueseOnASystemWithNoLanguage) {
    // The environment of this run: no language of the system's own.
    EXPECT_EQ(str(QLocale::system().name()), "C");
    // The start-up made pt_BR the default locale and installed Qt's
    // catalogue (a later call only tells which file it was).
    EXPECT_EQ(str(QLocale().name()), "pt_BR");
    EXPECT_EQ(str(QCoreApplication::translate("QPlatformTheme", "Cancel")), "Cancelar");
    EXPECT_TRUE(install_qt_translations().endsWith(QStringLiteral("/qtbase_pt_BR.qm")));

    test::HistoryWorld store;
    store.add(2);
    auto* page = new HistoryPage(store.history.get());
    Shown shown(page);

    // "Limpar" asks for a confirmation first.
    QStringList confirm_buttons;
    {
        test::ModalAnswerer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            if (dialog == nullptr) return false;
            confirm_buttons = button_texts(dialog);
            dialog->reject();
            return true;
        });
        page->clear_history();
        EXPECT_EQ(answer.answered(), 1);
    }
    EXPECT_EQ(confirm_buttons, (QStringList{QStringLiteral("Cancelar"), QStringLiteral("OK")}));
    EXPECT_EQ(store.history->get_all(10).size(), 2U);

    // "Exportar" asks where, in Qt's own file dialog when the desktop has
    // none of its own.
    struct Seen {
        QString look_in, file_name, file_type, accept, reject;
        QStringList buttons;
    };
    std::optional<Seen> seen;
    {
        test::ModalAnswerer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr) return false;
            seen = Seen{dialog->labelText(QFileDialog::LookIn), dialog->labelText(QFileDialog::FileName),
                        dialog->labelText(QFileDialog::FileType), dialog->labelText(QFileDialog::Accept),
                        dialog->labelText(QFileDialog::Reject), button_texts(dialog)};
            dialog->reject();
            return true;
        });
        page->export_history();
        EXPECT_EQ(answer.answered(), 1);
    }
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(str(seen->look_in), "Procurar em:");
    EXPECT_EQ(str(seen->file_name), "&Nome do arquivo:");
    EXPECT_EQ(str(seen->accept), "&Salvar");
    EXPECT_EQ(str(seen->reject), "Cancelar");
    EXPECT_EQ(seen->buttons, (QStringList{QStringLiteral("&Salvar"), QStringLiteral("Cancelar")}));
    EXPECT_NE(str(seen->file_type), "Files of type:");
}

// The application's style sheet for the scope, as the program sets it: the
// calendar is a window of its own and takes it from the application.
class AppStyleSheet {
public:
    explicit AppStyleSheet(Theme theme) : m_old(qApp->styleSheet()) { qApp->setStyleSheet(get_stylesheet(theme)); }
    ~AppStyleSheet() { qApp->setStyleSheet(m_old); }
    AppStyleSheet(const AppStyleSheet&) = delete;
    AppStyleSheet& operator=(const AppStyleSheet&) = delete;

private:
    QString m_old;
};

bool close_colors(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 && std::abs(a.blue() - b.blue()) <= 8;
}

TEST(QtTexts, HistoryCalendarIsPortugueseReadableAndMarksTheDayInTheAccent) {
    for (const Theme theme : {Theme::dark, Theme::beige}) {
        SCOPED_TRACE(std::string(theme_name(theme)));
        const AppStyleSheet sheet(theme);
        test::HistoryWorld store;
        auto* page = new HistoryPage(store.history.get());
        page->set_today([] { return QDate(2026, 3, 10); });
        Shown shown(page, theme);
        page->filters_toggle()->setChecked(true);
        page->date_filter_box()->setChecked(true);
        QApplication::processEvents();

        // Opened as a click on the field's arrow opens it.
        QDateEdit* from = page->from_date_edit();
        ASSERT_EQ(from->date(), QDate(2026, 3, 3));
        QTest::mouseClick(from, Qt::LeftButton, Qt::NoModifier, QPoint(from->width() - 10, from->height() / 2));
        QCalendarWidget* calendar = from->calendarWidget();
        ASSERT_NE(calendar, nullptr);
        QWidget* popup = calendar->window();
        QElapsedTimer waited;
        waited.start();
        while (!popup->isVisible() && waited.elapsed() < 3000) QTest::qWait(10);
        ASSERT_TRUE(popup->isVisible());
        QTest::qWait(50);

        // Portuguese names.
        const QLocale portuguese(QLocale::Portuguese, QLocale::Brazil);
        EXPECT_EQ(str(calendar->locale().name()), "pt_BR");
        auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
        ASSERT_NE(month, nullptr);
        EXPECT_EQ(str(month->text()), "março");
        auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        ASSERT_NE(view, nullptr);
        QAbstractItemModel* model = view->model();
        EXPECT_EQ(model->index(0, 0).data().toString(), portuguese.dayName(1, QLocale::ShortFormat));

        // Every weekday name and day number fits its cell whole (the style
        // sheet's room for text in a cell, less the margins Qt's item
        // drawing keeps, against the text's width and height).
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        int cells = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                const QString text = index.data().toString();
                if (text.isEmpty()) continue;
                ++cells;
                const QVariant font_data = index.data(Qt::FontRole);
                const QFont font = font_data.isValid() ? font_data.value<QFont>() : view->font();
                QStyleOptionViewItem option;
                option.initFrom(view);
                option.rect = view->visualRect(index);
                option.text = text;
                option.font = font;
                option.fontMetrics = QFontMetrics(font);
                option.features |= QStyleOptionViewItem::HasDisplay;
                option.displayAlignment = Qt::AlignCenter;
                option.widget = view;
                const QRect room = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
                const QFontMetrics metrics(font);
                EXPECT_GE(room.width() - 2 * margin, metrics.horizontalAdvance(text))
                    << "row " << row << " column " << column << " '" << str(text) << "'";
                EXPECT_GE(room.height(), metrics.height()) << "row " << row << " column " << column;
            }
        }
        EXPECT_EQ(cells, 7 * 7);

        // The chosen day is filled with the theme's accent; another is not.
        const QModelIndexList chosen = view->selectionModel()->selectedIndexes();
        ASSERT_EQ(chosen.size(), 1);
        EXPECT_EQ(str(chosen.front().data().toString()), "3");
        const QImage picture = view->viewport()->grab().toImage();
        const QColor accent = get_colors(theme).color(ColorRole::accent);
        const auto fill_of = [&](const QModelIndex& index) {
            const QRect cell = view->visualRect(index);
            return QColor(picture.pixel(cell.left() + 3, cell.top() + 3));
        };
        EXPECT_TRUE(close_colors(fill_of(chosen.front()), accent))
            << str(fill_of(chosen.front()).name()) << " vs " << str(accent.name());
        const QModelIndex other = model->index(chosen.front().row(), (chosen.front().column() + 2) % 7);
        EXPECT_FALSE(close_colors(fill_of(other), accent)) << str(fill_of(other).name());
        popup->hide();
    }
}

// Every label under `root` that shows `text` shows it as written: at least
// one does, as plain text; one on a single line takes the room of all its
// characters (as markup "<b>x</b>" would draw a single bold x).
void expect_shown_as_written(QWidget& root, const QString& text, const char* where) {
    QApplication::processEvents();
    int found = 0;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text() != text) continue;
        ++found;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << where;
        if (!label->wordWrap()) {
            EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(text)) << where;
        }
    }
    EXPECT_GE(found, 1) << where << ": no label shows " << str(text);
}

TEST(OutsideText, TranscriptionsShowAsWrittenInTheHistoryAndOnTheHomePage) {
    test::HistoryWorld store;
    store.history->add(str(kTranscription), std::nullopt, 1.5);

    auto* history = new HistoryPage(store.history.get());
    Shown history_shown(history);
    expect_shown_as_written(history_shown.window(), kTranscription, "history card");

    auto* home = new HomePage(nullptr, store.history.get());
    Shown home_shown(home);
    expect_shown_as_written(home_shown.window(), kTranscription, "home page preview");

    const auto entries = store.history->get_all(1);
    ASSERT_EQ(entries.size(), 1U);
    auto* item = new HistoryPreviewItem(entries.front());
    Shown item_shown(item);
    expect_shown_as_written(item_shown.window(), kTranscription, "preview item");
}

TEST(OutsideText, ServerMessagesAndAccountsShowAsWritten) {
    // Sign-in: the reason over the card and the server's answer under it.
    {
        auto* login = new LoginPage;
        Shown shown(login);
        login->set_reason(kServerError);
        login->set_status(kServerError);
        expect_shown_as_written(shown.window(), kServerError, "login page");
    }
    // Support: the server's refusal.
    {
        auto* support = new SupportPage;
        Shown shown(support);
        support->name_field()->setText(QStringLiteral("Ana"));
        support->email_field()->setText(QStringLiteral("ana@exemplo.com"));
        support->phone_field()->setText(QStringLiteral("11 91234-5678"));
        support->subject_field()->setText(QStringLiteral("Assunto"));
        support->message_field()->setPlainText(QStringLiteral("Mensagem"));
        support->set_submit_callback(
            [](const SupportPayload&) { return std::optional<SupportResult>(SupportResult{false, kServerError}); });
        QSignalSpy finished(support, &SupportPage::send_finished);
        support->send_button()->click();
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(str(support->status_text()), str(kServerError));
        expect_shown_as_written(shown.window(), kServerError, "support page");
    }
    // Settings: the account's e-mail as the server gave it.
    {
        const QString email = kServerError + QStringLiteral("@exemplo.com");
        test::SettingsWorld world(nlohmann::json{{"auth_token", "local:ana@exemplo.com"}, {"user_email", str(email)}});
        auto* settings = new SettingsPage(world.settings.get(), [](const std::string&) {});
        Shown shown(settings);
        settings->refresh_account_state();
        expect_shown_as_written(shown.window(), email, "settings account");
    }
    // First run: a failed test dictation and the microphone's name.
    {
        const QString microphone = QStringLiteral("Microfone: <i>USB</i>");
        auto input = std::make_shared<test::FakeAudioInput::Log>();
        input->devices = {audio::AudioDevice{0, "<i>USB</i>", 1}};
        core::BackgroundTasks microphone_tasks("texts");
        OnboardingDialog::Callbacks callbacks;
        callbacks.on_complete = [](const OnboardingPayload&, OnboardingDialog::Reply reply) { reply(std::nullopt); };
        callbacks.on_open_settings = [] {};
        OnboardingDialog dialog(QStringLiteral("ctrl+shift"), std::move(callbacks), {}, nullptr, [&microphone_tasks, input] {
            return std::make_unique<core::MicrophoneProbe>(
                [input] {
                    return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<test::FakeAudioInput>(input));
                },
                microphone_tasks);
        });
        dialog.setStyleSheet(get_stylesheet(Theme::dark));
        dialog.show();
        dialog.set_error(kServerError);
        QElapsedTimer waited;
        waited.start();
        while (dialog.microphone_text() != microphone && waited.elapsed() < 5000) QTest::qWait(10);
        expect_shown_as_written(dialog, QStringLiteral("Erro: ") + kServerError, "onboarding test status");
        expect_shown_as_written(dialog, microphone, "onboarding microphone");
        dialog.reject();
    }
    // The status texts of the home page and of the kit's pill.
    {
        auto* pill = new StatusPill;
        auto* badge = new StatusBadgeMini;
        auto* both = new QWidget;
        auto* column = new QVBoxLayout(both);
        column->addWidget(pill);
        column->addWidget(badge);
        Shown shown(both);
        pill->set_status(kServerError, kServerError, QStringLiteral("#ff0000"));
        badge->set_status(kServerError, QStringLiteral("#ff0000"), false);
        expect_shown_as_written(shown.window(), kServerError, "status pill and badge");
    }
}

} // namespace
} // namespace murmo::ui
