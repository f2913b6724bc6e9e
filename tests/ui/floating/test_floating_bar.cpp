// The floating bar driven through its operations as the dictation drives it:
// what each state looks like, the expansion under the mouse, the fades and
// the auto-hide timers.
#include "ui/components/waveform_widget.h"
#include "ui/floating/floating_bar.h"
#include "ui/theme/theme.h"

#include "support/log_capture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace murmo::ui {
namespace {

using State = core::FloatingBarView::State;

// Drives a new bar in each test through its show, hide, hover and level operations, and reads back
// its state, geometry, colours, opacity and log lines. State changes at once, but size and opacity
// follow by animation, so most checks come after settle, which runs the event loop until the
// animations have ended. The log capture and the bar are made anew for each test, while one
// QApplication serves them all.
class FloatingBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static because QApplication keeps references to argc and argv, which must stay valid as
        // long as it lives.
        static int argc = 1;
        static char name[] = "floating_tests";
        static char* argv[] = {name, nullptr};
        // Must exist before the first fixture is built, since the m_bar member is a widget. It is
        // not deleted, so it lasts until the process ends.
        if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    }

    // Long enough for the size animation and a fade to end.
    static void settle() { QTest::qWait(FloatingBar::kFadeMs + 120); }

    static QColor color(ColorRole role) { return floating_colors().color(role); }

    // Uses the bar's own placement function, so the state tests check only that the bar applies
    // it; FloatingBarPlaceTest checks its arithmetic against fixed numbers.
    QRect expected_geometry(QSize size) const {
        return FloatingBar::geometry_in(QGuiApplication::primaryScreen()->availableGeometry(), size);
    }

    // Declared before m_bar so that it is already listening when the bar's construction logs its
    // line, which the fade test counts.
    test::LogCapture m_log{"ui.floating"};
    std::unique_ptr<FloatingBar> m_bar = std::make_unique<FloatingBar>();
};

TEST_F(FloatingBarTest, StartsHiddenCollapsedAndNeverTakesTheFocus) {
    EXPECT_EQ(m_bar->state(), State::hidden);
    EXPECT_FALSE(m_bar->isVisible());
    EXPECT_EQ(m_bar->size(), FloatingBar::kCollapsedSize);
    EXPECT_EQ(m_bar->minimumSize(), FloatingBar::kCollapsedSize);
    EXPECT_EQ(m_bar->maximumSize(), FloatingBar::kExpandedSize);
    const Qt::WindowFlags flags = m_bar->windowFlags();
    for (const Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::Tool,
                                      Qt::WindowDoesNotAcceptFocus}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    EXPECT_TRUE(m_bar->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(m_bar->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(m_bar->pill()->objectName().toStdString(), "floatingBar");
    EXPECT_EQ(m_bar->pill()->border_color(), color(ColorRole::success));
    EXPECT_EQ(m_bar->current_color(), color(ColorRole::recording));
}

// Each operation from the idle bar: its state, outline, size, waveform and
// log line.
TEST_F(FloatingBarTest, EachStateHasItsLook) {
    // Idle has the success colour at 70% opacity. QColor's comparison includes the alpha, so a
    // fully opaque outline would not match.
    QColor idle_border = color(ColorRole::success);
    idle_border.setAlphaF(0.7F);
    struct Row {
        // Also the text that state_text must give for the row's state.
        const char* name;
        std::function<void(FloatingBar&)> show;
        State state;
        QColor border;
        QColor wave;
        bool expanded;
        bool waveform_visible;
        bool animating;
        std::string log;
    };
    // The times of 0 for success and error turn auto-hide off, so the bar is still there after
    // settle. The error row comes from idle, which is why it is wide but has no waveform.
    const std::vector<Row> rows = {
        {"recording", [](FloatingBar& b) { b.show_recording(); }, State::recording, color(ColorRole::recording),
         color(ColorRole::recording), true, true, true, "INFO Floating bar: Recording"},
        {"processing", [](FloatingBar& b) { b.show_processing(); }, State::processing, color(ColorRole::processing),
         color(ColorRole::processing), true, true, true, "INFO Floating bar: Processing"},
        {"success", [](FloatingBar& b) { b.show_success(0); }, State::success, color(ColorRole::success),
         color(ColorRole::success), false, false, false, "INFO Floating bar: Success"},
        {"idle", [](FloatingBar& b) { b.show_idle(); }, State::idle, idle_border, color(ColorRole::success), false,
         false, false, "INFO Floating bar: Idle"},
        {"error", [](FloatingBar& b) { b.show_error({core::FailureKind::no_speech, "Sem fala"}, 0); }, State::error,
         color(ColorRole::error), color(ColorRole::error), true, false, false,
         "WARNING Floating bar: Error - Sem fala"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from a settled idle bar, because the look can depend on the state
        // before: an error after a recording keeps its waveform, one after idle has none.
        m_bar->show_idle();
        settle();
        row.show(*m_bar);
        settle();
        EXPECT_EQ(m_bar->state(), row.state);
        EXPECT_EQ(FloatingBar::state_text(m_bar->state()), row.name);
        EXPECT_EQ(m_bar->pill()->border_color(), row.border);
        EXPECT_EQ(m_bar->waveform()->color(), row.wave);
        EXPECT_EQ(m_bar->is_expanded(), row.expanded);
        EXPECT_EQ(m_bar->geometry(), expected_geometry(row.expanded ? FloatingBar::kExpandedSize
                                                                    : FloatingBar::kCollapsedSize));
        EXPECT_EQ(m_bar->waveform()->isVisibleTo(m_bar.get()), row.waveform_visible);
        EXPECT_EQ(m_bar->waveform()->is_animating(), row.animating);
        EXPECT_TRUE(m_bar->isVisible());
        EXPECT_DOUBLE_EQ(m_bar->opacity(), 1.0);
        EXPECT_TRUE(m_log.contains(row.log)) << row.log;
    }
    // The level was set in the processing row and has to outlast the three rows after it, so a new
    // row that changes the level must not come later.
    EXPECT_DOUBLE_EQ(m_bar->waveform()->level(), 0.15) << "processing moves at a fixed low level";

    // An error during a recording keeps the frozen waveform, tinted.
    m_bar->show_recording();
    settle();
    // No settle follows: the waveform has to be frozen and tinted as soon as the error is shown.
    m_bar->show_error({core::FailureKind::other, "Falhou"}, 0);
    EXPECT_TRUE(m_bar->waveform()->isVisibleTo(m_bar.get()));
    EXPECT_FALSE(m_bar->waveform()->is_animating());
    EXPECT_EQ(m_bar->waveform()->color(), color(ColorRole::error));
}

TEST_F(FloatingBarTest, HoverWidensTheBarAndShowsTheStillWaveform) {
    m_bar->show_idle();
    settle();
    // Sets the hover directly, so the test does not depend on where the real pointer is.
    m_bar->set_hovered(true);
    settle();
    EXPECT_EQ(m_bar->geometry(), expected_geometry(FloatingBar::kExpandedSize));
    EXPECT_TRUE(m_bar->waveform()->isVisibleTo(m_bar.get()));
    EXPECT_FALSE(m_bar->waveform()->is_animating());
    EXPECT_EQ(m_bar->waveform()->color(), color(ColorRole::success));

    // A success under the mouse stays wide.
    m_bar->show_success(0);
    settle();
    EXPECT_TRUE(m_bar->is_expanded());

    // The state is still success, so the bar now shrinks to that state's own size.
    m_bar->set_hovered(false);
    settle();
    EXPECT_EQ(m_bar->geometry(), expected_geometry(FloatingBar::kCollapsedSize));
    EXPECT_FALSE(m_bar->waveform()->isVisibleTo(m_bar.get()));
}

TEST_F(FloatingBarTest, AShowDuringAFadeOutCancelsTheHide) {
    QSignalSpy closed(m_bar.get(), &FloatingBar::closed);
    m_bar->show_idle();
    settle();
    m_bar->hide();
    EXPECT_EQ(m_bar->state(), State::hidden) << "hidden from the start of the fade";
    EXPECT_TRUE(m_bar->isVisible());
    // Stops about halfway through the fade, so the opacity read below lies strictly between 0 and
    // 1.
    QTest::qWait(FloatingBar::kFadeMs / 2);
    m_bar->hide();  // ignored: the fade already runs
    const double midway = m_bar->opacity();
    EXPECT_GT(midway, 0.0);
    EXPECT_LT(midway, 1.0);
    m_bar->show_recording();
    // Read straight after the show: a jump to full opacity would exceed the bound, and 0.2 leaves
    // room for a first step.
    EXPECT_LE(m_bar->opacity(), midway + 0.2) << "rises from where the fade-out had brought it";
    settle();
    EXPECT_TRUE(m_bar->isVisible());
    EXPECT_DOUBLE_EQ(m_bar->opacity(), 1.0);
    // A cancelled fade-out must not report the bar as closed.
    EXPECT_EQ(closed.count(), 0);

    m_bar->hide();
    m_bar->hide();
    settle();
    EXPECT_FALSE(m_bar->isVisible());
    EXPECT_EQ(closed.count(), 1);
    // One line from the construction and four from the calls to hide: a call that is ignored
    // because the fade already runs still logs.
    EXPECT_EQ(m_log.matching("INFO Floating bar: Hidden").size(), 5u) << "the construction's, and each hide";
}

TEST_F(FloatingBarTest, AutoHideHidesOnlyTheStateItWasFor) {
    QSignalSpy closed(m_bar.get(), &FloatingBar::closed);
    m_bar->show_success(0);
    // Replaces the success at once; neither has a time, so the error must outlast the wait.
    m_bar->show_error({core::FailureKind::other, "Erro"}, 0);
    QTest::qWait(300);
    EXPECT_EQ(m_bar->state(), State::error) << "0 never hides";

    m_bar->show_success(100);
    // The success's own 100 ms, then the fade, then 150 ms to spare.
    QTest::qWait(100 + FloatingBar::kFadeMs + 150);
    EXPECT_EQ(m_bar->state(), State::hidden);
    EXPECT_FALSE(m_bar->isVisible());
    EXPECT_EQ(closed.count(), 1);

    // A recording within the error's time stays, and so does an error that
    // follows a success before the success's time ends.
    m_bar->show_error({core::FailureKind::other, "Erro"}, 150);
    // Comes well within the error's 150 ms, so the 300 ms wait passes the moment at which the old
    // timer would have hidden the recording.
    m_bar->show_recording();
    QTest::qWait(300);
    EXPECT_EQ(m_bar->state(), State::recording);
    m_bar->show_success(100);
    QTest::qWait(50);
    m_bar->show_error({core::FailureKind::timed_out, "Outro"}, 400);
    // Now 250 ms after the success, past its 100 ms, but only 200 ms into the error's 400, so the
    // error must still show.
    QTest::qWait(200);
    EXPECT_EQ(m_bar->state(), State::error);
    // Brings the wait since the error to 400 ms plus the fade and 150 ms to spare, so its own
    // timer has hidden it.
    QTest::qWait(200 + FloatingBar::kFadeMs + 150);
    EXPECT_EQ(m_bar->state(), State::hidden);
}

TEST_F(FloatingBarTest, TheLevelIsAmplifiedAndHeldWithinRange) {
    // The shown level is five times the input, held between 0 and 1: 0.04 gives 0.2, 0.7 would
    // give 3.5 and is held at 1, and -0.3 would give -1.5 and is held at 0.
    const std::vector<std::pair<float, double>> cases = {
        {0.1F, 0.5}, {0.2F, 1.0}, {0.7F, 1.0}, {-0.3F, 0.0}, {0.0F, 0.0}, {0.04F, 0.2}};
    for (const auto& [level, shown] : cases) {
        // The bar is never shown in this test, so the level must reach the waveform even while the
        // bar is hidden.
        m_bar->set_audio_level(level);
        // Compared with a tolerance because a float such as 0.1F is not exactly 0.1 as a double.
        EXPECT_NEAR(m_bar->waveform()->level(), shown, 1e-6) << level;
    }
}

// Needs neither the fixture nor a screen, since geometry_in works on the rectangles alone.
TEST(FloatingBarPlaceTest, CentredAboveTheBottomOfTheAvailableArea) {
    struct Case {
        QRect available;
        QSize size;
        QPoint expected;
    };
    // The bar is centred across the area with 18 pixels free below it. In the first row x is (1280
    // - 44) / 2 = 618 and y is 800 - 6 - 18 = 776. The area's own origin counts too: on the second
    // screen x is 1280 + (1024 - 72) / 2. In the last row 1235 / 2 is 617.5 and becomes 617.
    const std::vector<Case> cases = {
        {QRect(0, 0, 1280, 800), {44, 6}, {618, 776}},
        {QRect(0, 0, 1280, 800), {72, 16}, {604, 766}},
        {QRect(0, 0, 1280, 760), {44, 6}, {618, 736}},   // panel at the bottom
        {QRect(0, 32, 1280, 768), {44, 6}, {618, 776}},  // panel at the top
        {QRect(1280, 0, 1024, 768), {72, 16}, {1280 + 476, 734}},  // second screen
        {QRect(0, 0, 1279, 800), {44, 6}, {617, 776}},   // rounded down
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatingBar::geometry_in(c.available, c.size), QRect(c.expected, c.size)) << c.available.x();
    }
}

} // namespace
} // namespace murmo::ui
