// The home page: what the status relay shows, the recent preview and its
// clearing, the hotkey pill, the compact layout, the microphone test's
// guard, and the record button's animations and keyboard use.
#include "ui/home_fixture.h"
#include "ui/kit_fixture.h"
#include "support/log_capture.h"

#include "ui/components/history_preview_item.h"
#include "ui/components/icon_font.h"
#include "ui/components/status_pill.h"
#include "ui/components/waveform_widget.h"
#include "ui/pages/home_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

namespace murmo::ui {
namespace {

using State = RecordButton::State;

// A home page in a shown, styled window of a given width.
struct ShownPage {
    // The page is created as a child of `window`, so the window deletes it and no test has to.
    // Every argument has a default: a plain `ShownPage shown;` gives a page without a store, 1000
    // px wide, in the dark theme.
    explicit ShownPage(storage::TranscriptionHistory* history = nullptr, int width = 1000, Theme theme = Theme::dark)
        : page(new HomePage(nullptr, history, &window)) {
        window.setStyleSheet(get_stylesheet(theme));
        auto* layout = new QVBoxLayout(&window);
        // Without margins the page is exactly as wide as the window, which the compact layout test
        // depends on when it sets the page width by resizing the window.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window.resize(width, 900);
        window.show();
        // Qt gives keyboard focus only to widgets of the active window. Without these two
        // activations the `hasFocus` checks and the Tab walks in the tests below could fail.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // Delivers the pending show, resize and layout events, so a test can read sizes and
        // visibility as soon as the struct is built.
        QApplication::processEvents();
    }

    // Must stay declared above `page`: members are initialised in order of declaration, and `page`
    // hands this window to the HomePage constructor as its parent.
    QWidget window;
    HomePage* page;
};

// --- Status relay ------------------------------------------------------------

struct StatusCase {
    QString primary;
    State state;
    // Lower case, because it is compared with `QColor::name()`, which writes its hex digits that
    // way.
    QString badge_color;
    bool waveform;
    QString action;
    // Compared as plain text with `action_color()`, so the upper-case digits matter here, unlike
    // in `badge_color`.
    QString action_color;
};

TEST(HomePage, StatusTextsChooseTheButtonBadgeAndActionLabel) {
    // The badge colour does not follow from the button state alone: "Erro" and "Pronto" both leave
    // the button idle with the same green action label, yet the badge is red for one and green for
    // the other.
    const std::vector<StatusCase> cases = {
        {QStringLiteral("Gravando..."), State::recording, QStringLiteral("#ef4444"), true,
         QStringLiteral("Solte para parar"), QStringLiteral("#EF4444")},
        {QStringLiteral("Processando"), State::processing, QStringLiteral("#f59e0b"), false,
         QStringLiteral("Transcrevendo..."), QStringLiteral("#F59E0B")},
        {QStringLiteral("Transcrevendo áudio"), State::processing, QStringLiteral("#f59e0b"), false,
         QStringLiteral("Transcrevendo..."), QStringLiteral("#F59E0B")},
        {QStringLiteral("Erro"), State::idle, QStringLiteral("#ef4444"), false, QStringLiteral("Clique para gravar"),
         QStringLiteral("#10B981")},
        {QStringLiteral("Pronto"), State::idle, QStringLiteral("#10b981"), false, QStringLiteral("Clique para gravar"),
         QStringLiteral("#10B981")},
        // First match wins: a recording that mentions an error still records.
        {QStringLiteral("Gravando (Erro anterior)"), State::recording, QStringLiteral("#ef4444"), true,
         QStringLiteral("Solte para parar"), QStringLiteral("#EF4444")},
    };
    // One page goes through all the rows, so each row also proves that the status before it left
    // nothing behind. "Processando", for instance, has to hide the waveform that "Gravando..." had
    // shown.
    ShownPage shown;
    for (const auto& c : cases) {
        // The colour passed here appears in no expected value, which shows that the badge and the
        // action label take their colours from the status text and not from this argument.
        shown.page->set_status(c.primary, QStringLiteral("secundário"), QStringLiteral("#123456"));
        const std::string what = c.primary.toStdString();
        EXPECT_EQ(shown.page->record_button()->state(), c.state) << what;
        EXPECT_EQ(shown.page->status_badge()->text(), c.primary) << what;
        EXPECT_EQ(shown.page->status_badge()->waveform()->color().name(), c.badge_color) << what;
        // `isVisible` is true only when the ancestors are shown as well, so this check needs the
        // real window of ShownPage.
        EXPECT_EQ(shown.page->status_badge()->waveform()->isVisible(), c.waveform) << what;
        EXPECT_EQ(shown.page->action_text(), c.action) << what;
        EXPECT_EQ(shown.page->action_color(), c.action_color) << what;
    }
}

// The badge says "Erro" in red; the reason is a visible line under it and
// the badge's tooltip, until the status moves on.
TEST(HomePage, AnErrorShowsItsReasonUnderTheBadgeUntilTheStatusChanges) {
    ShownPage shown;
    const QString reason = QStringLiteral("Sem conexão com api.groq.com: conexão recusada.");
    // Starts from a recording with an empty second text, so that both the missing reason and the
    // change to the error are seen.
    shown.page->set_status(QStringLiteral("Gravando"), {}, {});
    EXPECT_FALSE(shown.page->reason_shown());
    shown.page->set_status(QStringLiteral("Erro"), reason, QStringLiteral("#DC2626"));
    EXPECT_EQ(shown.page->status_badge()->text(), QStringLiteral("Erro"));
    // The caller passed #DC2626, but the badge keeps its own red, #EF4444.
    EXPECT_EQ(shown.page->status_badge()->waveform()->color(), QColor(0xEF, 0x44, 0x44));
    EXPECT_EQ(shown.page->record_button()->state(), State::idle);
    // This pointer is used until the end of the test, so the page has to hide and reuse the label;
    // deleting it on a status change would leave the pointer dangling.
    const auto* line = shown.page->findChild<QLabel*>(QStringLiteral("homeStatusReason"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), reason);
    EXPECT_EQ(shown.page->status_badge()->toolTip(), reason);
    EXPECT_EQ(shown.page->status_badge()->accessibleDescription(), reason);

    for (const QString& next : {QStringLiteral("Gravando"), QStringLiteral("Processando"), QStringLiteral("Pronto")}) {
        // The error is set again on each pass so that a reason is there to be cleared. Otherwise
        // only the first of the three statuses would prove anything.
        shown.page->set_status(QStringLiteral("Erro"), reason, {});
        // The second text is not empty on purpose: outside an error it must not appear as a
        // reason.
        shown.page->set_status(next, QStringLiteral("Aguardando áudio"), {});
        EXPECT_FALSE(line->isVisible()) << next.toStdString();
        EXPECT_TRUE(shown.page->reason_text().isEmpty()) << next.toStdString();
        EXPECT_TRUE(shown.page->status_badge()->toolTip().isEmpty()) << next.toStdString();
    }
    // A reason made only of blanks counts as none, so no empty line opens under the badge.
    shown.page->set_status(QStringLiteral("Erro"), QStringLiteral("  "), {});
    EXPECT_FALSE(line->isVisible()) << "no reason, no line";
}

TEST(HomePage, StartsReadyWithTheDefaultHotkey) {
    HomePage page(nullptr, nullptr);
    EXPECT_EQ(page.objectName(), QStringLiteral("homeScroll"));
    EXPECT_EQ(page.status_badge()->text(), QStringLiteral("Pronto"));
    // The page is never shown here, so `isVisible` would be false whatever the page did.
    // `isVisibleTo` asks whether the waveform would be visible if the page were, which is the real
    // question.
    EXPECT_FALSE(page.status_badge()->waveform()->isVisibleTo(&page));
    EXPECT_EQ(page.record_button()->state(), State::idle);
    EXPECT_EQ(page.action_text(), QStringLiteral("Clique para gravar"));
    EXPECT_EQ(page.hotkey_text(), QStringLiteral("CTRL + SHIFT"));
    EXPECT_EQ(page.mic_button()->title(), QStringLiteral("Testar microfone"));
    EXPECT_EQ(page.mic_button()->subtitle(), QStringLiteral("Verificar entrada de áudio"));
}

TEST(HomePage, HotkeyPillWritesTheHotkeyUpperCasedWithSpacedPlusSigns) {
    // The rows cover two keys, a named key, two plus signs and none at all: "ctrl+alt+g" gets
    // spaces around both signs, while "f9" only changes case.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("ctrl+shift"), QStringLiteral("CTRL + SHIFT")},
        {QStringLiteral("alt+space"), QStringLiteral("ALT + SPACE")},
        {QStringLiteral("ctrl+alt+g"), QStringLiteral("CTRL + ALT + G")},
        {QStringLiteral("f9"), QStringLiteral("F9")},
    };
    HomePage page(nullptr, nullptr);
    for (const auto& [hotkey, shown] : cases) {
        page.update_mode_info(QStringLiteral("Padrão"), hotkey);
        EXPECT_EQ(page.hotkey_text(), shown) << hotkey.toStdString();
    }
}

// --- Recent preview ------------------------------------------------------------

TEST(HomePage, EmptyHistoryShowsTheEmptyStateWithoutACount) {
    test::HistoryWorld world;
    // An empty store and no store at all must look the same. The cast gives both list elements one
    // type, without which the loop's initialiser list could not be deduced.
    for (storage::TranscriptionHistory* history : {world.history.get(), static_cast<storage::TranscriptionHistory*>(nullptr)}) {
        ShownPage shown(history);
        EXPECT_EQ(shown.page->count_text(), QString());
        EXPECT_TRUE(shown.page->empty_state_shown());
        EXPECT_TRUE(shown.page->findChild<QFrame*>(QStringLiteral("homeHistoryEmpty"))->isVisible());
        EXPECT_FALSE(shown.page->findChild<QFrame*>(QStringLiteral("homeHistoryList"))->isVisible());
        EXPECT_TRUE(shown.page->preview_items().empty());
    }
}

TEST(HomePage, PreviewShowsTheLatestFourNewestFirst) {
    test::HistoryWorld world;
    // The texts are numbered from 1 in each call to `add`, so after two entries the newest is
    // "texto 2".
    world.add(2);
    ShownPage shown(world.history.get());
    EXPECT_EQ(shown.page->count_text(), QStringLiteral("2 de 2"));
    EXPECT_FALSE(shown.page->empty_state_shown());
    ASSERT_EQ(shown.page->preview_items().size(), 2u);
    EXPECT_EQ(shown.page->preview_items()[0]->full_text(), QStringLiteral("texto 2"));

    // New dictations arrive through the relay; the texts come from the store.
    world.add(5);
    // The argument must not turn up in the preview: the call only makes the page read the store
    // again. There are now 2 + 5 = 7 entries, and the newest four are texts 5, 4, 3 and 2 of the
    // second batch.
    shown.page->append_transcription(QStringLiteral("ignorado"));
    EXPECT_EQ(shown.page->count_text(), QStringLiteral("4 de 7"));
    const auto& items = shown.page->preview_items();
    // An assertion rather than an expectation, as the lines below index up to 3 and must not run
    // on a shorter list.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->full_text(), QStringLiteral("texto 5"));
    EXPECT_EQ(items[3]->full_text(), QStringLiteral("texto 2"));
    // Only the last one draws no guide line below it.
    for (std::size_t i = 0; i < items.size(); ++i) {
        // `isHidden` tells whether the guide itself was hidden, whatever its ancestors do. With
        // four rows that holds for index 3 and must not hold for 0 to 2.
        EXPECT_EQ(items[i]->findChild<QFrame*>(QStringLiteral("historyPreviewGuide"))->isHidden(), i == 3) << i;
    }
    // Counts the rows in the widget tree, not those in the page's own list. If the two rows of the
    // first preview were still parented there, the result would be 6.
    EXPECT_EQ(shown.page->findChildren<HistoryPreviewItem*>().size(), 4);
}

TEST(HomePage, CopyPutsTheEntryTextOnTheClipboard) {
    test::HistoryWorld world;
    world.add(1);
    ShownPage shown(world.history.get());
    // Puts a known text on the clipboard first, so that a leftover "texto 1" from elsewhere cannot
    // make the test pass.
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    ASSERT_EQ(shown.page->preview_items().size(), 1u);
    auto* copy = shown.page->preview_items()[0]->findChild<QPushButton*>(QStringLiteral("historyPreviewActionPrimary"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("texto 1"));
}

// One answer to the confirmation dialog: the text typed, whether the dialog is accepted or
// cancelled, and whether the history must be empty afterwards.
struct ClearCase {
    const char* what;
    QString answer;
    bool accept;
    bool clears;
};

TEST(HomePage, ClearingNeedsTheConfirmationWord) {
    // The word is matched without regard to case or a trailing blank, and it counts only if the
    // dialog is accepted: the last row types it correctly, cancels, and keeps all three entries.
    const std::vector<ClearCase> cases = {
        {"lower case with a trailing blank", QStringLiteral("limpar "), true, true},
        {"the word itself", QStringLiteral("LIMPAR"), true, true},
        {"another word", QStringLiteral("apagar"), true, false},
        {"empty", QString(), true, false},
        {"the word, cancelled", QStringLiteral("LIMPAR"), false, false},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh store, because a case that clears would leave nothing for the
        // next one to keep or delete.
        test::HistoryWorld world;
        world.add(3);
        ShownPage shown(world.history.get());
        QString title;
        QString label;
        // Has to exist before the button is pressed: the modal dialog holds up the key click until
        // something answers it. The title and label are copied out here because the dialog may be
        // gone by the time they are compared.
        test::ModalAnswerer answerer([&](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            // Some other modal window is not the one being waited for, so it is left alone and not
            // counted as the answer.
            if (input == nullptr) return false;
            title = input->windowTitle();
            label = input->labelText();
            input->setTextValue(c.answer);
            if (c.accept) {
                input->accept();
            } else {
                input->reject();
            }
            return true;
        });
        // Through the keyboard, as the button is reached with Tab.
        shown.page->clear_button()->setFocus(Qt::TabFocusReason);
        // By the time this returns, the dialog has been answered and the clearing has to be
        // complete, since the store and the page are checked right after it without waiting.
        QTest::keyClick(shown.page->clear_button(), Qt::Key_Return);

        EXPECT_EQ(answerer.answered(), 1) << c.what;
        EXPECT_EQ(title, QStringLiteral("Confirmar")) << c.what;
        EXPECT_EQ(label, QStringLiteral("Digite 'LIMPAR' para apagar o histórico:")) << c.what;
        EXPECT_EQ(world.history->size(), c.clears ? 0u : 3u) << c.what;
        EXPECT_EQ(shown.page->empty_state_shown(), c.clears) << c.what;
        EXPECT_EQ(shown.page->count_text(), c.clears ? QString() : QStringLiteral("3 de 3")) << c.what;
    }
}

TEST(HomePage, ClearingWithoutAStoreAsksNothing) {
    ShownPage shown(nullptr);
    // Closes whatever modal appears, so that an unwanted dialog shows up as a wrong count instead
    // of leaving the test stuck.
    test::ModalAnswerer answerer([](QWidget* modal) {
        modal->close();
        return true;
    });
    shown.page->clear_button()->click();
    // Leaves a dialog that is opened with a delay, and the answerer watching for it, time to act
    // before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(answerer.answered(), 0);
}

TEST(HomePage, HistoryButtonAsksForTheHistoryPage) {
    ShownPage shown;
    QSignalSpy requested(shown.page, &HomePage::history_page_requested);
    shown.page->history_button()->setFocus(Qt::TabFocusReason);
    // `Key_Enter` is the key on the number pad, which Qt reports separately from `Key_Return`. One
    // key press and one mouse click must give two requests, so neither may fire twice.
    QTest::keyClick(shown.page->history_button(), Qt::Key_Enter);
    QTest::mouseClick(shown.page->history_button(), Qt::LeftButton);
    EXPECT_EQ(requested.size(), 2);
}

// --- Theme ---------------------------------------------------------------------

TEST(HomePage, ThemeChangeRecoloursTheMicButtonAndTheTextButtons) {
    ShownPage shown(nullptr, 1000, Theme::dark);
    // Goes to beige and back to dark, so that the return trip shows the light look being undone as
    // well.
    for (const Theme theme : {Theme::beige, Theme::dark}) {
        // Two steps are needed for a theme change: the window gets the new style sheet, and the
        // page gets the theme itself through `set_theme`. The events are then processed so that
        // the palettes and pixels read below are up to date.
        shown.window.setStyleSheet(get_stylesheet(theme));
        shown.page->set_theme(theme);
        QApplication::processEvents();
        const Palette colors = get_colors(theme);
        for (QPushButton* button : {shown.page->clear_button(), shown.page->history_button()}) {
            EXPECT_EQ(button->palette().color(QPalette::ButtonText), colors[ColorRole::foreground_dim])
                << button->text().toStdString();
        }
        PremiumActionButton* mic = shown.page->mic_button();
        const QImage image = mic->grab().toImage();
        // A pixel 8 px in from the right edge at half height lies on the card's fill, clear of its
        // outline. The fill is white for a light palette and the palette's card colour otherwise.
        const QColor inside(image.pixel(mic->width() - 8, mic->height() / 2));
        const QColor expected = PremiumActionButton::is_light(colors) ? QColor(0xFF, 0xFF, 0xFF) : colors[ColorRole::card_bg];
        EXPECT_EQ(inside, expected) << theme_name(theme);
    }
}

// --- Microphone test -------------------------------------------------------------

TEST(HomePage, MicTestDuringARecordingOnlyExplains) {
    HomePage page(nullptr, nullptr);
    page.resize(900, 700);
    page.show();
    int dialogs = 0;
    // Counts how often a dialog is asked for. A count of 0 at the end proves that the guard acts
    // before the factory is called.
    page.set_mic_test_factory([&](QWidget* parent) -> std::unique_ptr<QDialog> {
        ++dialogs;
        return std::make_unique<QDialog>(parent);
    });
    page.set_recording_query([] { return true; });
    // Sends the button's action back to the page's own `open_mic_test`, so the key press below
    // goes through the whole path from button to guard.
    page.connect_actions([&page] { page.open_mic_test(); });

    // The log capture and the message box answerer must both be in place before the key press,
    // which writes the log line and opens a box that waits for an answer.
    test::LogCapture log("ui.home_page");
    test::MessageBoxAnswerer answerer;
    page.mic_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page.mic_button(), Qt::Key_Return);

    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(answerer.answered(), 1);
    EXPECT_EQ(answerer.title(), QStringLiteral("Microfone"));
    EXPECT_EQ(answerer.text(), QStringLiteral("Pare a gravação antes de testar o microfone."));
    EXPECT_TRUE(log.contains("INFO Mic test blocked: app is_recording=True (window=HomePage)"));
}

TEST(HomePage, MicTestRunsModallyWhenNotRecording) {
    HomePage page(nullptr, nullptr);
    page.show();
    bool recording = false;
    page.set_recording_query([&] { return recording; });
    // A QPointer turns null when its object is destroyed. It therefore identifies the dialog while
    // it runs and afterwards tells, without touching freed memory, that it is gone.
    QPointer<QDialog> made;
    page.set_mic_test_factory([&](QWidget* parent) -> std::unique_ptr<QDialog> {
        auto dialog = std::make_unique<QDialog>(parent);
        made = dialog.get();
        return dialog;
    });
    bool was_modal = false;
    // Reacts only to the very dialog the factory made. Rejecting it ends the modal run and lets
    // `open_mic_test` return.
    test::ModalAnswerer answerer([&](QWidget* modal) {
        if (modal != made) return false;
        was_modal = true;
        made->reject();
        return true;
    });
    page.open_mic_test();
    EXPECT_TRUE(was_modal);
    // The dialog lives only while it runs.
    EXPECT_TRUE(made.isNull());
}

// --- Layout --------------------------------------------------------------------------

TEST(HomePage, NarrowPagesUseTheCompactLayout) {
    // The limit lies between 859 and 860: a page of 860 px already has the wide layout. The 500
    // after the 1200 makes the page go back from wide to compact, so both directions are covered.
    const std::vector<std::pair<int, bool>> cases = {{740, true}, {859, true}, {860, false}, {1200, false}, {500, true}};
    ShownPage shown(nullptr, 1200);
    for (const auto& [width, compact] : cases) {
        shown.window.resize(width, 900);
        QApplication::processEvents();
        // Stops the test if the window could not take the requested width, as the checks below
        // would then be judged against the wrong size.
        ASSERT_EQ(shown.page->width(), width);
        EXPECT_EQ(shown.page->is_compact(), compact) << width;
        const int side = compact ? HomePage::kCompactButtonSize : RecordButton::kSize;
        EXPECT_EQ(shown.page->record_button()->size(), QSize(side, side)) << width;
        // These margins and the spacing belong to the layout of the page's content widget, which
        // has to change along with the button size.
        const QMargins margins = shown.page->widget()->layout()->contentsMargins();
        EXPECT_EQ(margins, compact ? QMargins(24, 20, 24, 20) : QMargins(40, 40, 40, 40)) << width;
        EXPECT_EQ(shown.page->widget()->layout()->spacing(), compact ? 20 : 32) << width;
    }
}

TEST(HomePage, ThePageWidthDecidesNotTheWindowWidth) {
    // The main window's default: 980 wide with a 240 px side bar.
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(240);
    row->addWidget(sidebar);
    auto* page = new HomePage(nullptr, nullptr);
    // The stretch of 1 gives the page all the room the fixed side bar leaves: 980 - 240 = 740.
    // That is under the 860 limit although the window itself is over it, so a check of the
    // window's width would choose the wrong layout.
    row->addWidget(page, 1);
    window.resize(980, 700);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(page->width(), 740);
    EXPECT_TRUE(page->is_compact());
}

// --- Record button -----------------------------------------------------------------------

TEST(RecordButton, EachStateRunsItsOwnAnimation) {
    ShownPage shown;
    RecordButton* button = shown.page->record_button();
    struct Expect {
        State state;
        bool pulse;
        bool spinner;
        bool idle;
        QColor glow;
    };
    const std::vector<Expect> cases = {
        {State::recording, true, false, false, QColor(0xEF, 0x44, 0x44)},
        {State::processing, false, true, false, QColor(0x10, 0xB9, 0x81)},
        {State::idle, false, false, true, QColor(0x10, 0xB9, 0x81)},
    };
    // The same button passes through all the states, so each one must also stop the animation of
    // the state before it.
    for (const auto& c : cases) {
        button->set_state(c.state);
        const std::string what = RecordButton::state_name(c.state).toStdString();
        EXPECT_EQ(button->pulse_timer_active(), c.pulse) << what;
        EXPECT_EQ(button->spinner_timer_active(), c.spinner) << what;
        EXPECT_EQ(button->idle_timer_active(), c.idle) << what;
        EXPECT_EQ(button->glow_color(), c.glow) << what;
        // Read straight after `set_state`, before any timer can fire: a new state begins with the
        // pulse at zero, recording included.
        EXPECT_EQ(button->pulse_value(), 0.0) << what;
    }
}

TEST(RecordButton, PulseBouncesAndSpinnerTurns) {
    ShownPage shown;
    RecordButton* button = shown.page->record_button();
    button->set_state(State::recording);
    // Up to 1.0 and back down to 0.0, a step of 0.05 at a time.
    double highest = 0.0;
    double lowest = 1.0;
    bool turned_down = false;
    // Runs once per poll of the macro below, noting the extremes as it goes. It is true only after
    // the direction has been seen at -1 and then at 1 again, which takes one full bounce.
    const auto watch = [&] {
        highest = std::max(highest, button->pulse_value());
        lowest = std::min(lowest, button->pulse_value());
        if (button->pulse_direction() == -1) turned_down = true;
        return turned_down && button->pulse_direction() == 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(watch(), 5000);
    // The bounds allow one step of 0.05 past or short of each end, with a little more for
    // rounding: 1.0 + 0.05 = 1.05 is still under 1.06.
    EXPECT_GE(highest, 0.95);
    EXPECT_LE(highest, 1.06);
    EXPECT_GE(lowest, -0.06);
    EXPECT_LE(lowest, 0.05);

    button->set_state(State::processing);
    const int start = button->spinner_angle();
    QTRY_VERIFY_WITH_TIMEOUT(button->spinner_angle() != start, 5000);
    // The spinner moves in steps of 8 degrees. Adding 360 keeps the difference from going negative
    // after a wrap, and as 360 is itself a multiple of 8 the remainder is unchanged: from 352 to 8
    // gives 8 - 352 + 360 = 16, and 16 % 8 = 0.
    EXPECT_EQ((button->spinner_angle() - start + 360) % 8, 0);
    EXPECT_LT(button->spinner_angle(), 360);
}

TEST(RecordButton, HiddenIdleButtonDoesNotBreatheAndShowingResumes) {
    ShownPage shown;
    RecordButton* button = shown.page->record_button();
    ASSERT_TRUE(button->idle_timer_active());
    const double start = button->idle_phase();
    QTRY_VERIFY_WITH_TIMEOUT(button->idle_phase() != start, 5000);

    shown.window.hide();
    // Checked without processing events, as hiding a window sends the hide event to its children
    // at once.
    EXPECT_FALSE(button->idle_timer_active());
    const double frozen = button->idle_phase();
    // Gives a timer that was still running time to fire, which would move the phase away from the
    // saved value.
    QTest::qWait(150);
    EXPECT_EQ(button->idle_phase(), frozen);
    // Coming back to idle while hidden does not start it either.
    button->set_state(State::recording);
    button->set_state(State::idle);
    EXPECT_FALSE(button->idle_timer_active());

    shown.window.show();
    QApplication::processEvents();
    EXPECT_TRUE(button->idle_timer_active());
    QTRY_VERIFY_WITH_TIMEOUT(button->idle_phase() != frozen, 5000);
    EXPECT_LT(button->idle_phase(), 6.28);
}

TEST(RecordButton, KeyboardAndLeftPressRunTheCallback) {
    ShownPage shown;
    RecordButton* button = shown.page->record_button();
    int clicks = 0;
    button->set_click_callback([&] { ++clicks; });

    // The first stop of the Tab chain, without any focus after a mouse press.
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    // Takes away any focus the button already had, so that the check after the click shows whether
    // the mouse press gave it focus.
    button->clearFocus();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->hasFocus());
    QTest::mouseClick(button, Qt::RightButton);
    EXPECT_EQ(clicks, 1);

    // Sent to the window, since nothing has focus yet. The first Tab must land on the record
    // button.
    QTest::keyClick(&shown.window, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(button, key);
    }
    // One mouse click and three keys make 4. The letter and Ctrl+Space that follow must leave the
    // count there: only the bare keys start the callback.
    EXPECT_EQ(clicks, 4);
    QTest::keyClick(button, Qt::Key_A);
    QTest::keyClick(button, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(clicks, 4);

    // Tab goes on to the microphone test.
    QTest::keyClick(button, Qt::Key_Tab);
    EXPECT_TRUE(shown.page->mic_button()->hasFocus());
}

TEST(RecordButton, FocusRingShowsOnlyWithKeyboardFocus) {
    ShownPage shown;
    RecordButton* button = shown.page->record_button();
    button->set_state(State::recording);  // no breathing between the two pictures
    // Centre, plus the disc's radius (half the width less 14), plus 8 to reach the ring outside
    // the disc. For a width of 140 that is 70 + 56 + 8 = 134.
    const int ring_x = button->width() / 2 + (button->width() / 2 - 14) + 8;
    const QPoint at(ring_x, button->height() / 2);
    button->clearFocus();
    const QColor before(button->grab().toImage().pixel(at));
    // The ring is meant for keyboard focus, so the focus has to arrive with the reason a Tab press
    // would give.
    button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(button->hasFocus());
    const QColor focused(button->grab().toImage().pixel(at));
    EXPECT_NE(before, focused);
    // Green: the ring is the accent colour, not the red halo.
    EXPECT_GT(focused.green(), focused.red());
}

TEST(RecordButton, AssistiveTechnologySeesAPushButtonNamedAfterTheState) {
    ShownPage shown;
    RecordButton* button = shown.page->record_button();
    int clicks = 0;
    button->set_click_callback([&] { ++clicks; });
    // Qt keeps and owns this interface, so the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_TRUE(accessible->state().focusable);

    const std::vector<std::pair<State, QString>> names = {
        {State::idle, QStringLiteral("Gravar")},
        {State::recording, QStringLiteral("Parar gravação")},
        {State::processing, QStringLiteral("Processando")},
    };
    for (const auto& [state, name] : names) {
        // The interface is fetched once and asked again after each change, so the name has to
        // follow the state rather than be fixed at the first query.
        button->set_state(state);
        EXPECT_EQ(accessible->text(QAccessible::Name), name);
    }

    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The loop above left the button in the processing state, and the press action must reach the
    // callback from there too.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);
    actions->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_TRUE(button->hasFocus());
}

TEST(RecordButton, PaintsEachStateInsideItsSquare) {
    struct PaintCase {
        State state;
        QColor disc;
    };
    const std::vector<PaintCase> cases = {
        {State::idle, QColor(0x10, 0xB9, 0x81)},
        {State::recording, QColor(0xEF, 0x44, 0x44)},
        {State::processing, QColor(0x10, 0xB9, 0x81)},
    };
    // Both the full and the compact size are painted, because the drawing has to adapt to the side
    // it is given.
    for (const int side : {RecordButton::kSize, HomePage::kCompactButtonSize}) {
        // Never shown: `grab` renders a hidden widget too. No event loop runs between `set_state`
        // and the grab, so no animation step can alter the picture.
        RecordButton button;
        button.setFixedSize(side, side);
        for (const auto& c : cases) {
            button.set_state(c.state);
            // Two pixels of this picture are checked. The first lies 6 px inside the left edge of
            // a disc whose radius is half the side less 14: for a side of 140, x = 70 - 56 + 6 =
            // 20.
            const QImage image = button.grab().toImage();
            const std::string what = RecordButton::state_name(c.state).toStdString() + " " + std::to_string(side);
            // The disc, left of the icon.
            EXPECT_EQ(QColor(image.pixel(side / 2 - (side / 2 - 14) + 6, side / 2)), c.disc) << what;
            // The icon in white: the microphone's head beside its capsule,
            // the stop square, the top of the arc.
            const int mid = side / 2;
            // The microphone offset scales with the side, and multiplying before dividing keeps it
            // from becoming 0 for sides under 140: a side of 140 gives 12, so x = 70 - 12 = 58.
            // The arc's 26 px are the same for both sizes.
            const QPoint icon = c.state == State::idle        ? QPoint(mid - 12 * side / 140, mid)
                                : c.state == State::recording ? QPoint(mid, mid)
                                                              : QPoint(mid, mid - 26);
            EXPECT_EQ(QColor(image.pixel(icon)), QColor(0xFF, 0xFF, 0xFF)) << what;
        }
    }
}

// --- PremiumActionButton ----------------------------------------------------------------

Palette with_background(const QColor& color) {
    // Changes only the background of the dark palette, so a different answer from `is_light` can
    // come from nothing else.
    Palette palette = get_colors(Theme::dark);
    palette.set(ColorRole::background, color);
    return palette;
}

TEST(PremiumActionButton, LightPalettesAreToldByTheBackgroundLuma) {
    // The two greys place the limit between 0.50 and 0.63. Green and blue have the same plain
    // average, so their different answers require weighted channels. A missing or translucent
    // background counts as not light, even when its channels are those of white.
    const std::vector<std::pair<const char*, std::pair<Palette, bool>>> cases = {
        {"dark theme", {get_colors(Theme::dark), false}},
        {"beige theme", {get_colors(Theme::beige), true}},
        {"white", {with_background(QColor(0xFF, 0xFF, 0xFF)), true}},
        {"mid grey, luma 0.50", {with_background(QColor(0x80, 0x80, 0x80)), false}},
        {"light grey, luma 0.63", {with_background(QColor(0xA0, 0xA0, 0xA0)), true}},
        {"pure green, luma 0.72", {with_background(QColor(0x00, 0xFF, 0x00)), true}},
        {"pure blue, luma 0.07", {with_background(QColor(0x00, 0x00, 0xFF)), false}},
        {"no colour at all", {with_background(QColor()), false}},
        {"translucent white", {with_background(QColor(0xFF, 0xFF, 0xFF, 0x80)), false}},
    };
    for (const auto& [what, c] : cases) {
        EXPECT_EQ(PremiumActionButton::is_light(c.first), c.second) << what;
    }
}

TEST(PremiumActionButton, IsAnOutlinedCardThatTheWholeSurfaceClicks) {
    test::StyledWindow window(Theme::dark);
    auto* button = window.add(new PremiumActionButton(Glyph::microphone_alt, QStringLiteral("Testar microfone"),
                                                      QStringLiteral("Verificar entrada de áudio"),
                                                      get_colors(Theme::dark)));
    window.show();
    EXPECT_EQ(button->objectName(), QStringLiteral("premiumActionBtn"));
    EXPECT_EQ(button->height(), PremiumActionButton::kHeight);
    EXPECT_GE(button->width(), PremiumActionButton::kMinimumWidth);
    // Whether the icon font could be loaded depends on the machine, so both outcomes are accepted.
    // Without it the icon label must show the substitute character instead.
    EXPECT_EQ(button->shows_glyph(), icon_font_available());
    if (!icon_font_available()) {
        EXPECT_EQ(button->findChild<QLabel*>(QStringLiteral("premiumActionIcon"))->text(), QStringLiteral("◉"));
    }
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Testar microfone"));

    QSignalSpy clicked(button, &QPushButton::clicked);
    auto* title = button->findChild<QLabel*>(QStringLiteral("premiumActionTitle"));
    // `mouseClick` takes a position relative to the widget it is given, so the centre of the title
    // label is converted to the button's coordinates.
    const QPoint on_title = title->mapTo(button, title->rect().center());
    QTest::mouseClick(button, Qt::LeftButton, {}, on_title);
    EXPECT_EQ(clicked.size(), 1);

    // Dark look: the card colour inside, the palette's hover outline.
    const Palette dark = get_colors(Theme::dark);
    EXPECT_EQ(window.pixel(button, QPoint(button->width() - 8, button->height() / 2)), dark[ColorRole::card_bg]);
    // Only the button's palette changes; the window keeps its dark style sheet. The white fill
    // read next must therefore come from the palette, and beige counts as light.
    button->set_palette(get_colors(Theme::beige));
    EXPECT_EQ(window.pixel(button, QPoint(button->width() - 8, button->height() / 2)), QColor(0xFF, 0xFF, 0xFF));
}

} // namespace
} // namespace murmo::ui
