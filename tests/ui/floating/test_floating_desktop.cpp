// The floating bar on the real X server with its window manager: where it
// sits with and without a panel, the colours it really puts on the screen,
// and that no show or animation takes the focus from the window the user
// is typing in.
#include "ui/floating/floating_bar.h"
#include "ui/theme/theme.h"

#include "platform/env.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Last: the X headers define names Qt uses.
#include "ui/floating/x11_probe.h"

namespace murmo::ui {
namespace {

class FloatingDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "floating_desktop_tests";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    }

    void SetUp() override {
        if (!platform::get_env("MURMO_REQUIRE_DESKTOP")) GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
        ASSERT_TRUE(m_x.ok());
    }

    static void settle() { QTest::qWait(400); }

    std::optional<QRect> bar_on_screen() const { return m_x.geometry(m_bar->winId()); }

    // The colour the screen shows at a point of the bar.
    QColor pixel(QPoint at) const {
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
        return image.pixelColor(0, 0);
    }

    static bool near(const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
               std::abs(a.blue() - b.blue()) <= 6;
    }

    test::X11Probe m_x;
    std::unique_ptr<FloatingBar> m_bar = std::make_unique<FloatingBar>();
};

TEST_F(FloatingDesktopTest, SitsCentredAboveTheBottomWithAndWithoutAPanel) {
    m_bar->show_idle();
    settle();
    EXPECT_EQ(bar_on_screen(), QRect(618, 776, 44, 6));
    m_bar->show_recording();
    settle();
    EXPECT_EQ(bar_on_screen(), QRect(604, 766, 72, 16));

    // A task bar of 40 pixels along the bottom: the next show from hidden
    // keeps the gap above it.
    m_bar->hide();
    settle();
    const auto panel = m_x.add_bottom_panel(40);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::primaryScreen()->availableGeometry().height() == 760; }, 5000))
        << "the window manager keeps the panel's place";
    m_bar->show_idle();
    settle();
    EXPECT_EQ(bar_on_screen(), QRect(618, 736, 44, 6));
    m_bar->show_processing();
    settle();
    EXPECT_EQ(bar_on_screen(), QRect(604, 726, 72, 16));
    m_x.destroy(panel);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::primaryScreen()->availableGeometry().height() == 800; }, 5000));
}

// The outline's colour on the screen, state by state.
TEST_F(FloatingDesktopTest, TheScreenShowsTheColourOfEachState) {
    const auto& colors = floating_colors();
    m_bar->show_recording();
    settle();
    const auto where = bar_on_screen();
    ASSERT_TRUE(where);
    const QPoint top_middle(where->center().x(), where->top());
    EXPECT_TRUE(near(pixel(top_middle), colors.color(ColorRole::recording)))
        << pixel(top_middle).name().toStdString();
    EXPECT_TRUE(near(pixel(top_middle), QColor(0xDC, 0x26, 0x26)));

    m_bar->show_processing();
    settle();
    EXPECT_TRUE(near(pixel(top_middle), colors.color(ColorRole::processing)))
        << pixel(top_middle).name().toStdString();
    m_bar->show_error({core::FailureKind::other, "x"}, 0);
    settle();
    EXPECT_TRUE(near(pixel(top_middle), colors.color(ColorRole::error))) << pixel(top_middle).name().toStdString();
    // Inside the pill: its dark gradient.
    const QColor inside = pixel(QPoint(where->left() + 2, where->center().y()));
    EXPECT_LT(inside.lightness(), 40) << inside.name().toStdString();
}

TEST_F(FloatingDesktopTest, NoShowOrAnimationTakesTheFocus) {
    QLineEdit target;
    target.setWindowTitle(QStringLiteral("floating focus target"));
    target.resize(300, 40);
    target.show();
    target.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&target, 5000));
    const auto target_window = static_cast<std::uint64_t>(target.winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_x.active_window() != 0; }, 5000));
    // Openbox activates the frame's client: compare with the window itself.
    ASSERT_EQ(m_x.active_window(), target_window);

    int samples = 0;
    int stolen = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        ++samples;
        if (m_x.active_window() != target_window || !target.hasFocus()) ++stolen;
    });
    sampler.start(10);

    m_bar->show_idle();
    settle();
    m_bar->set_hovered(true);
    settle();
    m_bar->set_hovered(false);
    m_bar->show_recording();
    for (int i = 0; i < 20; ++i) {
        m_bar->set_audio_level(static_cast<float>(i % 5) / 20.0F);
        QTest::qWait(50);
    }
    m_bar->show_processing();
    settle();
    m_bar->show_success(0);
    settle();
    m_bar->show_error({core::FailureKind::other, "x"}, 200);
    QTest::qWait(600);
    m_bar->show_idle();
    settle();
    sampler.stop();

    EXPECT_GT(samples, 100);
    EXPECT_EQ(stolen, 0) << "samples where the target had lost the focus";
    EXPECT_TRUE(m_x.viewable(m_bar->winId()));
}

} // namespace
} // namespace murmo::ui
