// The style sheet and the widgets meet through object names: a name spelt
// one way in a selector and another in the code styles nothing, silently.
// Every "#name" of the sheet must be carried by a widget of the kit or belong
// to a window built elsewhere (listed here), and every name the kit sets
// must be styled by the sheet.
#include "ui/kit_fixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <set>

namespace murmo::ui {
namespace {

// Names the sheet styles for the windows built from the kit: the main
// window's side bar, the pages, onboarding and the dialogs.
const std::set<QString> kNamesOfOtherWindows = {
    QStringLiteral("pageTitle"),
    QStringLiteral("onboardingStepTitle"),
    QStringLiteral("onboardingStepCounter"),
    QStringLiteral("onboardingStepIndicator"),
    QStringLiteral("onboardingContent"),
    QStringLiteral("onboardingHint"),
    QStringLiteral("onboardingHeroTitle"),
    QStringLiteral("onboardingHeroSubtitle"),
    QStringLiteral("onboardingCard"),
    QStringLiteral("keycap"),
    QStringLiteral("testArea"),
    QStringLiteral("primaryButton"),
    QStringLiteral("secondaryButton"),
    QStringLiteral("ghostButton"),
    QStringLiteral("iconButton"),
    QStringLiteral("sidebar"),
    QStringLiteral("brandTitle"),
    QStringLiteral("brandSubtitle"),
    QStringLiteral("premiumCard"),
    QStringLiteral("statDesc"),
    QStringLiteral("statsMeta"),
    QStringLiteral("statLabel"),
    QStringLiteral("chartValueLabel"),
    QStringLiteral("chartDateLabel"),
    QStringLiteral("chartColumnToday"),
    QStringLiteral("settingDescription"),
    QStringLiteral("settingsSection"),
    QStringLiteral("settingsSectionTitle"),
    QStringLiteral("historyCount"),
    QStringLiteral("historySearch"),
    QStringLiteral("historyFilterToggle"),
    QStringLiteral("historyChip"),
    QStringLiteral("homeHistoryTitle"),
    QStringLiteral("homeHistoryCount"),
    QStringLiteral("homeHistoryEmptyTitle"),
    QStringLiteral("homeHistoryEmptySubtitle"),
    QStringLiteral("historyEntry"),
    QStringLiteral("historyMeta"),
    QStringLiteral("historyText"),
    QStringLiteral("historyBadge"),
    QStringLiteral("historyAction"),
    QStringLiteral("historyToast"),
    QStringLiteral("recordButton"),
    QStringLiteral("quickActionCard"),
    QStringLiteral("quickActionIcon"),
    QStringLiteral("quickActionLabel"),
    QStringLiteral("divider"),
    QStringLiteral("accentValue"),
};

// Names the kit gives to widgets the sheet has no rule for: containers.
const std::set<QString> kUnstyledKitNames = {QStringLiteral("historyPreviewItem")};

bool is_qt_internal(const QString& name) {
    return name.startsWith(QLatin1String("qt_"));
}

// The object names in the selectors of a style sheet (comments and
// declaration blocks left out).
std::set<QString> selector_names(QString sheet) {
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    sheet.remove(QRegularExpression(QStringLiteral("\\{[^}]*\\}")));
    std::set<QString> names;
    const QRegularExpression id(QStringLiteral("#([A-Za-z_][A-Za-z0-9_]*)"));
    for (auto it = id.globalMatch(sheet); it.hasNext();) names.insert(it.next().captured(1));
    return names;
}

std::set<QString> kit_names() {
    std::set<QString> names;
    for (const auto& widget : test::every_kit_widget()) {
        if (!widget->objectName().isEmpty()) names.insert(widget->objectName());
        for (const QWidget* child : widget->findChildren<QWidget*>()) {
            if (!child->objectName().isEmpty()) names.insert(child->objectName());
        }
    }
    return names;
}

TEST(Selectors, EveryNameOfTheSheetBelongsToSomeWidget) {
    const std::set<QString> kit = kit_names();
    const std::set<QString> sheet = selector_names(stylesheet_template());
    ASSERT_GT(sheet.size(), 50u);
    for (const QString& name : sheet) {
        if (is_qt_internal(name)) continue;
        EXPECT_TRUE(kit.count(name) == 1 || kNamesOfOtherWindows.count(name) == 1)
            << "#" << name.toStdString() << " is styled but no widget carries that name";
    }
}

TEST(Selectors, EveryNameTheKitSetsIsStyled) {
    const std::set<QString> sheet = selector_names(stylesheet_template());
    for (const QString& name : kit_names()) {
        if (is_qt_internal(name) || kUnstyledKitNames.count(name) == 1) continue;
        EXPECT_EQ(sheet.count(name), 1u) << name.toStdString() << " is set by the kit but has no rule";
    }
}

TEST(Selectors, TheListOfOtherWindowsNamesOnlyStyledNames) {
    // A name dropped from the sheet must leave the list too, or the list
    // would hide the next misspelling of it.
    const std::set<QString> sheet = selector_names(stylesheet_template());
    const std::set<QString> kit = kit_names();
    for (const QString& name : kNamesOfOtherWindows) {
        EXPECT_EQ(sheet.count(name), 1u) << name.toStdString() << " is listed but not in the sheet";
        EXPECT_EQ(kit.count(name), 0u) << name.toStdString() << " is listed but the kit carries it";
    }
}

TEST(Selectors, ParsingFindsNamesOnlyInSelectors) {
    EXPECT_EQ(selector_names(QStringLiteral("/* #comment */ QLabel#a, #b:hover { color: #ffffff; } #c[x=\"1\"] {}")),
              (std::set<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

} // namespace
} // namespace murmo::ui
