// The settings page: what each switch and choice stores, saves and
// announces, the correction rule over the output format, the theme switch,
// the account line, the hotkey row and its editor, the updates section and
// the download events, and the page's keyboard use.
#include "ui/settings_fixture.h"

#include "ui/components/card.h"
#include "ui/components/segmented_control.h"
#include "ui/components/setting_row.h"
#include "ui/dialogs/hotkey_dialog.h"
#include "ui/pages/settings_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace murmo::ui {
namespace {

namespace key = storage::key;
using nlohmann::json;
using test::SettingsWorld;

// A page on a store (or none), in a shown window with the theme's style
// sheet; theme changes asked of the main window are noted.
struct ShownPage {
    // The page becomes a child of the window, which deletes it. The theme callback holds this, so
    // the object must stay where it was built; its QWidget member already rules out copying and
    // moving.
    explicit ShownPage(storage::Settings* settings, bool with_theme_function = true) {
        SettingsPage::ThemeFunction on_theme_change;
        // When this is skipped the function stays empty, which is how a test gets a page with no
        // main window to ask.
        if (with_theme_function) on_theme_change = [this](const std::string& theme) { themes.push_back(theme); };
        page = new SettingsPage(settings, std::move(on_theme_change), &window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        // Set on the window so that it reaches the page and its controls; sizes that come from the
        // style sheet can then be measured.
        window.setStyleSheet(get_stylesheet(Theme::dark));
        window.resize(760, 900);
        window.show();
        // Keyboard focus goes to widgets of the active window, which the Tab and Enter tests need.
        // Processing events lets the show and the layout finish before a test looks at anything.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }

    QWidget window;
    // Theme names in the order in which the page asked for them; stays empty when no function was
    // passed.
    std::vector<std::string> themes;
    // Not owned here: the window is its parent and deletes it.
    SettingsPage* page = nullptr;
};

// --- Switches and choices ----------------------------------------------------------

struct ToggleCase {
    // Points at the setting's own descriptor, which gives both the key for finding the row and the
    // typed value for reading the store.
    const storage::Setting<bool>* flag;
    // The state of the switch in a new store, that is, the setting's default; one click must give
    // the opposite.
    bool initially;
};

// Each case gets a new store and page, so the clicks do not add up. The value is checked in three
// places: in memory, in the file and in the list of announced keys.
TEST(SettingsPage, EachSwitchStoresSavesAndAnnouncesItsKey) {
    namespace key = storage::key;
    const std::vector<ToggleCase> cases = {
        {&key::launch_login, false}, {&key::show_floating, true}, {&key::dictation_fx, true},
        {&key::mute_music, false},   {&key::auto_paste, true},    {&key::gpt_correction, true},
    };
    for (const auto& c : cases) {
        // Inside the loop this string hides the namespace alias of the same name; the table above
        // has already used the alias.
        const std::string key(c.flag->key);
        SettingsWorld world;
        ShownPage shown(world.settings.get());
        SettingRow* row = shown.page->toggle_row(c.flag->key);
        ASSERT_NE(row, nullptr) << key;
        EXPECT_EQ(row->is_checked(), c.initially) << key;
        // Starts listening after the page is built, so the list holds what the click caused and
        // nothing from construction.
        test::ChangedKeys changed(*world.settings);

        row->toggle()->click();
        EXPECT_EQ(world.settings->get(*c.flag), !c.initially) << key;
        EXPECT_EQ(world.on_disk()[key], !c.initially) << key;
        // Exactly one key, also for gpt_correction: the format is at its balanced default here, so
        // switching correction off has nothing to reset and announces no second key.
        EXPECT_EQ(changed.keys, std::vector<std::string>{key}) << key;
    }
}

struct ChoiceCase {
    std::string_view key;
    QString initially;
    // A position in the control's list of buttons. It is used without a range check, so it must be
    // lower than the number of choices.
    int pick;  // the button clicked
    QString stored;
};

// The style appears twice so that both of its other values are tried; starting from neutro,
// position 1 stores casual and position 2 stores formal.
TEST(SettingsPage, EachChoiceStoresSavesAndAnnouncesItsKey) {
    const std::vector<ChoiceCase> cases = {
        {key::activation_mode.key, QStringLiteral("push_to_talk"), 1, QStringLiteral("toggle")},
        {key::correction_style.key, QStringLiteral("neutro"), 1, QStringLiteral("casual")},
        {key::correction_style.key, QStringLiteral("neutro"), 2, QStringLiteral("formal")},
        {key::message_format_mode.key, QStringLiteral("balanced"), 1, QStringLiteral("message")},
    };
    for (const auto& c : cases) {
        const std::string key(c.key);
        SettingsWorld world;
        ShownPage shown(world.settings.get());
        SegmentedControl* control = shown.page->segmented(c.key);
        ASSERT_NE(control, nullptr) << key;
        EXPECT_EQ(control->value(), c.initially) << key;
        test::ChangedKeys changed(*world.settings);

        control->buttons()[static_cast<std::size_t>(c.pick)]->click();
        EXPECT_EQ(control->value(), c.stored) << key;
        // The control's value and the text in the file are the same word, so one expected string
        // serves for both.
        EXPECT_EQ(world.on_disk()[key], c.stored.toStdString()) << key;
        EXPECT_EQ(changed.keys, std::vector<std::string>{key}) << key;
    }
}

// Compares a page on a filled store with a page that has no store at all. Most stored values
// differ from the defaults, so a control that ignored the store would show up.
TEST(SettingsPage, ControlsStartFromTheStoreOrTheDefaults) {
    SettingsWorld world(json{{"launch_login", true},
                             {"show_floating", false},
                             {"mute_music", true},
                             {"auto_paste", false},
                             {"theme", "dark"},
                             {"activation_mode", "toggle"},
                             {"correction_style", "formal"},
                             {"message_format_mode", "message"},
                             {"hotkey", "alt+space"}});
    SettingsPage stored(world.settings.get(), nullptr);
    // With no store the page falls back on built-in defaults for its controls.
    SettingsPage defaults(nullptr, nullptr);

    // The keys dictation_fx and gpt_correction are absent from the JSON above, so their first
    // value is the default as well. The theme is false in both columns: the stored theme is dark,
    // and a page without a store starts dark too.
    const std::map<std::string_view, std::pair<bool, bool>> flags = {
        // key: stored, default
        {key::launch_login.key, {true, false}},  {key::show_floating.key, {false, true}},
        {key::dictation_fx.key, {true, true}},   {key::mute_music.key, {true, false}},
        {key::gpt_correction.key, {true, true}}, {key::auto_paste.key, {false, true}},
        {key::theme.key, {false, false}},
    };
    for (const auto& [key, expected] : flags) {
        EXPECT_EQ(stored.toggle_row(key)->is_checked(), expected.first) << key;
        EXPECT_EQ(defaults.toggle_row(key)->is_checked(), expected.second) << key;
    }
    EXPECT_EQ(stored.segmented(key::activation_mode.key)->value(), QStringLiteral("toggle"));
    EXPECT_EQ(stored.segmented(key::correction_style.key)->value(), QStringLiteral("formal"));
    EXPECT_EQ(stored.segmented(key::message_format_mode.key)->value(), QStringLiteral("message"));
    EXPECT_EQ(defaults.segmented(key::activation_mode.key)->value(), QStringLiteral("push_to_talk"));
    EXPECT_EQ(defaults.segmented(key::correction_style.key)->value(), QStringLiteral("neutro"));
    EXPECT_EQ(defaults.segmented(key::message_format_mode.key)->value(), QStringLiteral("balanced"));

    // The stored text alt+space is shown in capitals with spaces around the plus sign, and the
    // accessible name puts the word Atalho before it.
    EXPECT_EQ(stored.hotkey_pill()->text(), QStringLiteral("ALT + SPACE"));
    EXPECT_EQ(stored.hotkey_pill()->accessibleName(), QStringLiteral("Atalho: ALT + SPACE"));
    EXPECT_EQ(defaults.hotkey_pill()->text(), QStringLiteral("CTRL + SHIFT"));
    EXPECT_EQ(defaults.palette_colors(), get_colors(Theme::dark));

    // The stored light theme: the switch is on and the page uses its colours.
    SettingsWorld light;
    // An empty store is not the same as no store: here the theme default is light, while the page
    // without a store above uses the dark colours.
    const SettingsPage beige(light.settings.get(), nullptr);
    EXPECT_TRUE(beige.toggle_row(key::theme.key)->is_checked());
    EXPECT_EQ(beige.palette_colors(), get_colors(Theme::beige));
}

// The controls can still be clicked without a store, but nothing may follow: the theme function is
// not called even though one was passed, and the hotkey editor does not open.
TEST(SettingsPage, WithoutAStoreNothingIsStoredOrAnnounced) {
    ShownPage shown(nullptr);
    QSignalSpy editing(shown.page, &SettingsPage::hotkey_editing);
    for (const std::string_view name : {key::launch_login.key, key::gpt_correction.key, key::theme.key}) {
        shown.page->toggle_row(name)->toggle()->click();
    }
    shown.page->segmented(key::message_format_mode.key)->buttons()[1]->click();
    shown.page->change_hotkey_button()->click();
    QApplication::processEvents();
    EXPECT_TRUE(shown.themes.empty());
    EXPECT_EQ(shown.page->hotkey_dialog(), nullptr);
    // Announcing that editing began would pause the listener for an editor that never opened.
    EXPECT_EQ(editing.count(), 0);
}

// --- Correction and format -----------------------------------------------------

TEST(SettingsPage, CorrectionOffResetsTheMessageFormatAndGreysBothChoices) {
    // Starts from message, since a format that is already balanced would give no reset to observe.
    SettingsWorld world(json{{"message_format_mode", "message"}});
    ShownPage shown(world.settings.get());
    SegmentedControl* format = shown.page->segmented(key::message_format_mode.key);
    SegmentedControl* style = shown.page->segmented(key::correction_style.key);
    ASSERT_EQ(format->value(), QStringLiteral("message"));
    test::ChangedKeys changed(*world.settings);

    shown.page->toggle_row(key::gpt_correction.key)->toggle()->click();
    EXPECT_EQ(format->value(), QStringLiteral("balanced"));
    EXPECT_FALSE(format->isEnabled());
    EXPECT_FALSE(style->isEnabled());
    EXPECT_EQ(world.on_disk()["message_format_mode"], "balanced");
    EXPECT_EQ(world.on_disk()["gpt_correction"], false);
    // The order matters to whoever listens: the correction switch is announced first, then the
    // format that changed because of it.
    EXPECT_EQ(changed.keys, (std::vector<std::string>{"gpt_correction", "message_format_mode"}));

    // Back on: the choices come back; the format was already plain.
    shown.page->toggle_row(key::gpt_correction.key)->toggle()->click();
    EXPECT_TRUE(format->isEnabled());
    EXPECT_TRUE(style->isEnabled());
    // The list grows by the correction key alone, so switching correction back on announces no
    // second change of format.
    EXPECT_EQ(changed.keys, (std::vector<std::string>{"gpt_correction", "message_format_mode", "gpt_correction"}));
}

TEST(SettingsPage, TheMessageFormatCannotBeStoredWhileCorrectionIsOff) {
    SettingsWorld world(json{{"gpt_correction", false}});
    ShownPage shown(world.settings.get());
    SegmentedControl* format = shown.page->segmented(key::message_format_mode.key);
    // The page must have greyed the control from the stored flag while it was being built; no
    // switch has been clicked yet.
    ASSERT_FALSE(format->isEnabled());
    test::ChangedKeys changed(*world.settings);

    // The control is greyed; the handler is run anyway.
    format->buttons()[1]->setChecked(true);
    // A disabled button ignores click(), so the test checks the button and sends the signal by
    // hand. The handler must then put the control back to balanced by itself, without relying on
    // the greying.
    Q_EMIT format->value_changed(QStringLiteral("message"));
    EXPECT_EQ(format->value(), QStringLiteral("balanced"));
    EXPECT_EQ(world.on_disk()["message_format_mode"], "balanced");
    EXPECT_TRUE(changed.keys.empty()) << "it was plain already";
}

TEST(SettingsPage, AFormatResetFoundAtConstructionIsSavedAtOnce) {
    SettingsWorld world(json{{"gpt_correction", false}, {"message_format_mode", "message"}});
    // Confirms that the file really holds the contradictory pair, correction off with format
    // message, before the page exists. Otherwise the balanced found below might have been there
    // from the start.
    ASSERT_EQ(world.on_disk()["message_format_mode"], "message");
    // Construction is the one thing that happens here, so the change in the file must come from
    // the constructor.
    const SettingsPage page(world.settings.get(), nullptr);
    EXPECT_EQ(world.on_disk()["message_format_mode"], "balanced");
    EXPECT_EQ(page.segmented(key::message_format_mode.key)->value(), QStringLiteral("balanced"));
    EXPECT_FALSE(page.segmented(key::message_format_mode.key)->isEnabled());
    EXPECT_FALSE(page.segmented(key::correction_style.key)->isEnabled());
}

// --- Theme ---------------------------------------------------------------------------

TEST(SettingsPage, TheThemeSwitchAppliesAtOnceAndSavesOnTheNextTurn) {
    // Follows one click through two stages. The store, the announcement and the theme function
    // change during the click, while the file still says beige and changes to dark once events are
    // processed.
    SettingsWorld world;  // the default theme is the light one
    ShownPage shown(world.settings.get());
    SettingRow* row = shown.page->toggle_row(key::theme.key);
    ASSERT_TRUE(row->is_checked());
    test::ChangedKeys changed(*world.settings);

    row->toggle()->click();
    EXPECT_EQ(shown.themes, std::vector<std::string>{"dark"});
    EXPECT_EQ(world.settings->get(key::theme), storage::Theme::dark);
    EXPECT_EQ(changed.keys, std::vector<std::string>{"theme"}) << "stored at once";
    // The file is still the old one at this point, which shows that the write is put off and does
    // not hold up the click.
    EXPECT_EQ(world.on_disk()["theme"], "beige");
    QApplication::processEvents();
    EXPECT_EQ(world.on_disk()["theme"], "dark");

    // Without the main window's function the page recolours itself.
    ShownPage alone(world.settings.get(), false);
    ASSERT_EQ(alone.page->palette_colors(), get_colors(Theme::dark));
    alone.page->toggle_row(key::theme.key)->toggle()->click();
    // Checked before events are processed: the recolouring belongs to the click itself, and the
    // file follows on the next turn.
    EXPECT_EQ(alone.page->palette_colors(), get_colors(Theme::beige));
    QApplication::processEvents();
    EXPECT_EQ(world.on_disk()["theme"], "beige");
}

// set_theme() is the way in for a theme changed elsewhere. If it announced the change or called
// the theme function, the caller would be asked again for what it has just done.
TEST(SettingsPage, SetThemeFollowsWithoutAnnouncingOrCallingBack) {
    SettingsWorld world(json{{"theme", "dark"}});
    ShownPage shown(world.settings.get());
    test::ChangedKeys changed(*world.settings);
    // The store says dark throughout, so the two passes with beige show that the page follows the
    // argument and not the store. The sequence also covers both directions of change.
    for (const Theme theme : {Theme::beige, Theme::dark, Theme::beige}) {
        shown.page->set_theme(theme);
        const Palette colors = get_colors(theme);
        const std::string what(theme_name(theme));
        EXPECT_EQ(shown.page->toggle_row(key::theme.key)->is_checked(), theme == Theme::beige) << what;
        EXPECT_EQ(shown.page->palette_colors(), colors) << what;
        // Every switch and the pill take the new colours.
        EXPECT_EQ(shown.page->toggle_row(key::dictation_fx.key)->toggle()->track_color(), colors[ColorRole::accent])
            << what;
        // This one is off by default and so covers the other track colour; together the two show
        // that both states are repainted.
        EXPECT_EQ(shown.page->toggle_row(key::launch_login.key)->toggle()->track_color(), colors[ColorRole::switch_off])
            << what;
        // The colour is looked up by its hexadecimal name inside the pill's style text; letter
        // case is ignored because the style may spell it either way.
        EXPECT_TRUE(shown.page->hotkey_pill()->styleSheet().contains(colors[ColorRole::pill_bg].name(), Qt::CaseInsensitive))
            << what;
    }
    // Lets any put-off save run first. Without this turn an unwanted write would still be pending
    // and the check of the file below would pass by accident.
    QApplication::processEvents();
    EXPECT_TRUE(changed.keys.empty());
    EXPECT_TRUE(shown.themes.empty());
    EXPECT_EQ(world.on_disk()["theme"], "dark");
}

// --- Layout ---------------------------------------------------------------------------

// The title of a row: a switch row's own, or the "settingTitle" of a row
// built by the page.
QString row_title(QWidget* row) {
    // Tries the typed row first and then looks for the label by name. A row with neither gives an
    // empty string, which shows up as a mismatch in the comparison instead of a crash.
    if (auto* setting = qobject_cast<SettingRow*>(row)) return setting->title();
    const auto* title = row->findChild<QLabel*>(QStringLiteral("settingTitle"));
    return title != nullptr ? title->text() : QString();
}

TEST(SettingsPage, SectionsAndRowsComeInOrderAndMarkTheLastRowOfEach) {
    // The layout does not depend on stored values, so a page without a store is enough.
    const SettingsPage page(nullptr, nullptr);
    EXPECT_EQ(page.objectName(), QStringLiteral("settingsScroll"));
    EXPECT_TRUE(page.widgetResizable());
    EXPECT_EQ(page.frameShape(), QFrame::NoFrame);
    const auto* title = page.widget()->findChild<QLabel*>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Configurações"));

    // Section: its rows, (title, last) in order.
    const std::vector<std::pair<QString, std::vector<std::pair<QString, bool>>>> expected = {
        {QStringLiteral("CONTA"), {{QStringLiteral("Sessão atual"), true}}},
        {QStringLiteral("IDIOMA E VOCABULÁRIO"),
         {{QStringLiteral("Idioma da fala"), false}, {QStringLiteral("Vocabulário"), true}}},
        {QStringLiteral("SISTEMA"),
         {{QStringLiteral("Iniciar com o sistema"), false},
          {QStringLiteral("Barra flutuante visível"), false},
          {QStringLiteral("Modo de ativação"), false},
          {QStringLiteral("Atalho"), true}}},
        {QStringLiteral("SOM"), {{QStringLiteral("Efeitos sonoros"), false}, {QStringLiteral("Silenciar música"), true}}},
        {QStringLiteral("CORREÇÃO"),
         {{QStringLiteral("Correção automática"), false},
          {QStringLiteral("Estilo de correção"), false},
          {QStringLiteral("Formato de saída"), true}}},
        {QStringLiteral("FUNCIONALIDADES"), {{QStringLiteral("Colar automaticamente"), true}}},
        {QStringLiteral("APARÊNCIA"), {{QStringLiteral("Tema Claro"), true}}},
        {QStringLiteral("ATUALIZAÇÕES"), {{QStringLiteral("Verificar atualizações"), true}}},
    };
    // Must be an ASSERT: the loop below indexes sections() with positions of the expected list,
    // which would run past the end if the page had fewer.
    ASSERT_EQ(page.sections().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        Card* card = page.sections()[i];
        const std::string what = expected[i].first.toStdString();
        EXPECT_EQ(card->objectName(), QStringLiteral("settingsSection")) << what;
        // Looking a section up by its title must give the very same card as its place in the list.
        EXPECT_EQ(page.section(expected[i].first), card) << what;
        const QMargins margins = card->layout()->contentsMargins();
        EXPECT_EQ(margins, QMargins(0, 4, 0, 6)) << what;
        // itemAt(0) gives null for an empty layout, so the count has to be checked before the
        // header is read.
        ASSERT_GT(card->layout()->count(), 0) << what;
        auto* header = qobject_cast<SectionHeader*>(card->layout()->itemAt(0)->widget());
        ASSERT_NE(header, nullptr) << what;
        EXPECT_EQ(header->text(), expected[i].first);

        std::vector<std::pair<QString, bool>> rows;
        // The walk starts at the header too, but the name test lets only rows through. Items that
        // hold a spacer or a nested layout have no widget, hence the null check.
        for (int item = 0; item < card->layout()->count(); ++item) {
            QWidget* widget = card->layout()->itemAt(item)->widget();
            if (widget != nullptr && widget->objectName() == QLatin1String("settingRow")) {
                // A row that never had the property set gives an empty value, which reads as
                // false. Only the final row of a section may say true.
                rows.emplace_back(row_title(widget), widget->property("last").toBool());
            }
        }
        EXPECT_EQ(rows, expected[i].second) << what;
    }
    EXPECT_EQ(page.section(QStringLiteral("NADA")), nullptr);

    // The placeholder from construction: the account line is filled in by refresh_account_state(),
    // which has not been called here.
    EXPECT_EQ(page.account_label()->text(), QStringLiteral("--"));
    EXPECT_EQ(page.login_button()->objectName(), QStringLiteral("secondaryButton"));
    EXPECT_EQ(page.logout_button()->objectName(), QStringLiteral("ghostButton"));
    EXPECT_EQ(page.change_hotkey_button()->text(), QStringLiteral("Alterar"));
    EXPECT_EQ(page.check_button()->objectName(), QStringLiteral("secondaryButton"));
    EXPECT_EQ(page.download_button()->objectName(), QStringLiteral("primaryButton"));
    EXPECT_EQ(page.install_button()->objectName(), QStringLiteral("primaryButton"));
    // isHidden() is used because this page is never shown: isVisible() would be false for all of
    // its children, whereas isHidden() is true only for those hidden on their own account.
    EXPECT_TRUE(page.download_button()->isHidden());
    EXPECT_TRUE(page.install_button()->isHidden());
    EXPECT_TRUE(page.progress_bar()->isHidden());
    EXPECT_FALSE(page.progress_bar()->isTextVisible());
    EXPECT_GE(page.hotkey_pill()->minimumWidth(), 140);
    EXPECT_EQ(page.segmented(key::activation_mode.key)->accessibleName(), QStringLiteral("Modo de ativação"));
    EXPECT_EQ(page.segmented(key::message_format_mode.key)->accessibleName(), QStringLiteral("Formato de saída"));
}

TEST(SettingsPage, TheDownloadBarIsTenPixelsHighUnderTheStyleSheet) {
    ShownPage shown(nullptr);
    QProgressBar* bar = shown.page->progress_bar();
    // The bar is hidden until a download starts, and a hidden widget gets no place in the layout,
    // so it is shown and laid out before its height is read.
    bar->show();
    QApplication::processEvents();
    EXPECT_EQ(bar->height(), 10);
}

TEST(SettingsPage, EveryControlIsReachedWithTab) {
    // Tab passes over disabled widgets, and the sign-out button is enabled only with a session.
    // The stored token and the refresh below put it into the focus chain.
    SettingsWorld world(json{{"auth_token", "supabase:user-1"}});
    ShownPage shown(world.settings.get());
    shown.page->refresh_account_state();

    std::set<QWidget*> reached;
    QWidget* first = shown.page->login_button();
    first->setFocus(Qt::TabFocusReason);
    QWidget* current = first;
    // Walks the focus chain from the sign-in button until it comes round again. The limit of 100
    // steps ends the test if focus gets stuck or circles without passing the first button.
    for (int i = 0; i < 100; ++i) {
        reached.insert(current);
        QTest::keyClick(current, Qt::Key_Tab);
        current = QApplication::focusWidget();
        ASSERT_NE(current, nullptr);
        if (current == first) break;
    }
    for (const std::string_view name : {key::launch_login.key, key::show_floating.key, key::dictation_fx.key,
                                        key::mute_music.key, key::gpt_correction.key, key::auto_paste.key,
                                        key::theme.key}) {
        // The row itself must be the stop, not the switch drawn inside it.
        EXPECT_TRUE(reached.count(shown.page->toggle_row(name))) << name;
    }
    for (const std::string_view name :
         {key::activation_mode.key, key::correction_style.key, key::message_format_mode.key}) {
        const auto& buttons = shown.page->segmented(name)->buttons();
        // One button for each group is enough here; the test does not ask for Tab to stop at all
        // the choices.
        EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [&](QWidget* b) { return reached.count(b) > 0; }))
            << name;
    }
    for (QPushButton* button :
         {shown.page->logout_button(), shown.page->change_hotkey_button(), shown.page->check_button()}) {
        EXPECT_TRUE(reached.count(button)) << button->objectName().toStdString();
    }
    // The scroll area must not take a stop of its own, which would be an extra Tab press that
    // leads to no control.
    EXPECT_FALSE(reached.count(shown.page));
}

// --- Account ----------------------------------------------------------------------------

struct AccountCase {
    const char* what;
    // When false the page gets a null store, although the test still builds one.
    bool store;
    json config;
    QString line;
    bool logout;
};

// The table fixes the precedence: a stored e-mail is shown whether or not there is a session, a
// session without an e-mail gets a general text, and having neither reads as not connected.
// Signing out depends on the token alone, so an e-mail with an empty token leaves the button
// disabled.
TEST(SettingsPage, TheAccountLineAndSignOutFollowTheStoredSession) {
    const std::vector<AccountCase> cases = {
        {"no store", false, json::object(), QStringLiteral("Conta indisponível"), false},
        {"e-mail, no session", true, json{{"user_email", "ana@exemplo.com"}, {"auth_token", ""}},
         QStringLiteral("ana@exemplo.com"), false},
        {"e-mail and session", true, json{{"user_email", "ana@exemplo.com"}, {"auth_token", "supabase:u1"}},
         QStringLiteral("ana@exemplo.com"), true},
        {"session without e-mail", true, json{{"auth_token", "local:ana@exemplo.com"}}, QStringLiteral("Sessão ativa"),
         true},
        {"nothing", true, json::object(), QStringLiteral("Não conectado"), false},
    };
    for (const auto& c : cases) {
        SettingsWorld world(c.config);
        ShownPage shown(c.store ? world.settings.get() : nullptr);
        shown.page->refresh_account_state();
        EXPECT_EQ(shown.page->account_label()->text(), c.line) << c.what;
        EXPECT_EQ(shown.page->logout_button()->isEnabled(), c.logout) << c.what;
        EXPECT_TRUE(shown.page->login_button()->isEnabled()) << c.what;

        QSignalSpy login(shown.page, &SettingsPage::login_page_requested);
        QSignalSpy logout(shown.page, &SettingsPage::logout_requested);
        shown.page->login_button()->click();
        // click() does nothing on a disabled button, so the expected count is 0 wherever signing
        // out is not allowed.
        shown.page->logout_button()->click();
        EXPECT_EQ(login.count(), 1) << c.what;
        EXPECT_EQ(logout.count(), c.logout ? 1 : 0) << c.what;
    }
}

// --- Hotkey ---------------------------------------------------------------------------

TEST(SettingsPage, AnAcceptedHotkeyIsStoredShownAndAnnounced) {
    // Follows one edit from the keyboard to the file. The editor is announced with true when it
    // opens and false when it closes, and the single settings key in between is hotkey.
    SettingsWorld world;
    ShownPage shown(world.settings.get());
    test::ChangedKeys changed(*world.settings);
    QSignalSpy editing(shown.page, &SettingsPage::hotkey_editing);

    // From the keyboard: Enter on "Alterar", the combination, Enter on "Salvar".
    shown.page->change_hotkey_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shown.page->change_hotkey_button(), Qt::Key_Return);
    // The key press has returned while the editor is still open, so the editor does not block in a
    // loop of its own; that is why the test can go on and drive it.
    HotkeyDialog* dialog = shown.page->hotkey_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    ASSERT_EQ(editing.count(), 1);
    EXPECT_EQ(editing.at(0).at(0).toBool(), true);
    // The editor starts from the current hotkey, written with capital initials, unlike the pill,
    // which uses capitals throughout.
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("Ctrl + Shift"));

    // A second "Alterar" keeps the one editor.
    shown.page->change_hotkey();
    EXPECT_EQ(shown.page->hotkey_dialog(), dialog);
    EXPECT_EQ(editing.count(), 1);

    // All three keys are held together before the first is let go, so the field sees the full
    // combination.
    test::Keyboard keyboard(dialog->field());
    keyboard.press(Qt::Key_Control);
    keyboard.press(Qt::Key_Alt);
    keyboard.press(Qt::Key_G);
    keyboard.release(Qt::Key_G);
    keyboard.release(Qt::Key_Alt);
    keyboard.release(Qt::Key_Control);
    dialog->save_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog->save_button(), Qt::Key_Return);

    // Checked without processing events: the page must forget the editor as soon as it is
    // accepted.
    EXPECT_EQ(shown.page->hotkey_dialog(), nullptr);
    // One combination, two spellings: ctrl+alt+g in the file, CTRL + ALT + G on the pill.
    EXPECT_EQ(world.on_disk()["hotkey"], "ctrl+alt+g");
    EXPECT_EQ(shown.page->hotkey_pill()->text(), QStringLiteral("CTRL + ALT + G"));
    EXPECT_EQ(shown.page->hotkey_pill()->accessibleName(), QStringLiteral("Atalho: CTRL + ALT + G"));
    EXPECT_EQ(changed.keys, std::vector<std::string>{"hotkey"});
    ASSERT_EQ(editing.count(), 2);
    EXPECT_EQ(editing.at(1).at(0).toBool(), false);
}

TEST(SettingsPage, ACancelledHotkeyEditChangesNothing) {
    SettingsWorld world(json{{"hotkey", "alt+space"}});
    ShownPage shown(world.settings.get());
    test::ChangedKeys changed(*world.settings);
    QSignalSpy editing(shown.page, &SettingsPage::hotkey_editing);

    shown.page->change_hotkey();
    HotkeyDialog* dialog = shown.page->hotkey_dialog();
    ASSERT_NE(dialog, nullptr);
    // Puts a different combination into the field first, so that cancelling has something to throw
    // away.
    dialog->field()->setText(QStringLiteral("ctrl+g"));
    dialog->cancel_button()->click();

    EXPECT_EQ(shown.page->hotkey_dialog(), nullptr);
    EXPECT_EQ(world.on_disk()["hotkey"], "alt+space");
    EXPECT_EQ(shown.page->hotkey_pill()->text(), QStringLiteral("ALT + SPACE"));
    EXPECT_TRUE(changed.keys.empty());
    // A cancelled edit sends the same pair, true then false, as an accepted one. Whoever paused
    // the listener on the first must get the second in both cases.
    ASSERT_EQ(editing.count(), 2);
    EXPECT_EQ(editing.at(1).at(0).toBool(), false);
}

// --- Updates ---------------------------------------------------------------------------

// The suffix of a last-check time, written independently of the page.
QString checked_suffix(std::time_t when) {
    // The time is turned into local time, as the label is expected to do, so the expected text
    // fits the machine's time zone. In UTC the value 1767268800 gives 01/01 12:00.
    std::tm local{};
    localtime_r(&when, &local);
    // The format needs 11 characters and a closing zero, so 32 bytes leave ample room.
    char text[32] = {};
    std::strftime(text, sizeof text, "%d/%m %H:%M", &local);
    return QStringLiteral(" (última verificação: ") + QString::fromLatin1(text) + QStringLiteral(")");
}

// The tests build the signature's address by adding .sig to this one. Storing the installer's
// address without a signature is what makes an offer unsigned.
const char* const kInstaller = "https://example.test/murmo_1.6.0_amd64.deb";
// Shown both when the signature's address is missing and when the signature of the current offer
// was refused.
const QString kUnsigned =
    QStringLiteral("Esta versão não tem assinatura válida. Abra a página da versão para baixá-la manualmente.");

// A newer signed offer "o1" and the stored refusal.
json signed_offer(const json& refused) {
    // The offer's name decides whether the refusal counts. A refusal that names o1 applies to this
    // offer, while one that names o0, or the number 5, is ignored and the download is offered as
    // usual.
    return json{{"update_available_version", "1.6.0"},
                {"update_available_url", kInstaller},
                {"update_available_signature_url", std::string(kInstaller) + ".sig"},
                {"update_available_offer", "o1"},
                {"update_release_url", "https://example.test/tag"},
                {"update_refused", refused}};
}

// One stored state and what the section must show for it. The download text is compared even when
// the button is hidden, and for such cases it is mostly the plain Baixar.
struct UpdatesCase {
    const char* what;
    json config;
    bool with_file;  // an installer file exists at update_downloaded_path
    QString status;
    bool download;
    QString download_text;
    bool install;
};

// Each case is judged against the installed version 1.5.6. A known version outranks a stored
// error, and v1.5.6 counts as the same version. For a newer one a missing signature outranks even
// a valid downloaded file, but it matters only when an installer address is stored: with no
// address the plain download is offered.
TEST(SettingsPage, TheUpdatesSectionFollowsTheStoredUpdateState) {
    const std::time_t checked = 1767268800;  // 2026-01-01 12:00 UTC
    const QString newer = QStringLiteral("Nova versão 1.6.0 disponível.");
    // Needs the flag to be a real false. The text "no" in its place is not taken as false, so that
    // case still offers the installation.
    const QString invalid = QStringLiteral("Arquivo de atualização inválido. Baixe novamente.");
    // A downloaded file leads to the install button when three things agree: its version is the
    // offered one, the file exists at the stored path, and it is not marked invalid. Version 1.5.9
    // on disk against an offer of 1.6.0 falls back to the download, and so does a path whose file
    // is gone.
    const std::vector<UpdatesCase> cases = {
        {"nothing known", json::object(), false, QStringLiteral("Clique em Verificar para checar atualizações."), false,
         QStringLiteral("Baixar"), false},
        {"a failed check", json{{"update_last_error", "timeout"}}, false,
         QStringLiteral("Não consegui verificar atualizações."), false, QStringLiteral("Baixar"), false},
        {"the same version", json{{"update_available_version", "v1.5.6"}, {"update_last_error", "x"}}, false,
         QStringLiteral("Você está na última versão."), false, QStringLiteral("Baixar"), false},
        {"an older version", json{{"update_available_version", "1.5.0"}}, false,
         QStringLiteral("Você está na última versão."), false, QStringLiteral("Baixar"), false},
        {"newer, nothing downloaded", json{{"update_available_version", "1.6.0"}}, false, newer, true,
         QStringLiteral("Baixar"), false},
        {"newer, valid file", json{{"update_available_version", "1.6.0"}, {"update_downloaded_version", "1.6.0"}}, true,
         newer, false, QStringLiteral("Baixar"), true},
        {"newer, validity not a flag",
         json{{"update_available_version", "1.6.0"}, {"update_downloaded_version", "1.6.0"},
              {"update_downloaded_valid", "no"}},
         true, newer, false, QStringLiteral("Baixar"), true},
        {"newer, invalid file",
         json{{"update_available_version", "1.6.0"}, {"update_downloaded_version", "1.6.0"},
              {"update_downloaded_valid", false}},
         true, invalid, true, QStringLiteral("Baixar novamente"), false},
        {"newer, file of another version",
         json{{"update_available_version", "1.6.0"}, {"update_downloaded_version", "1.5.9"}}, true, newer, true,
         QStringLiteral("Baixar"), false},
        {"newer, file gone", json{{"update_available_version", "1.6.0"}, {"update_downloaded_version", "1.6.0"}},
         false, newer, true, QStringLiteral("Baixar"), false},
        {"newer, with the last check time",
         json{{"update_available_version", "1.6.0"}, {"update_last_checked_at", static_cast<double>(checked)}}, false,
         newer + checked_suffix(checked), true, QStringLiteral("Baixar"), false},
        {"up to date, with the last check time",
         json{{"update_available_version", "1.5.6"}, {"update_last_checked_at", static_cast<double>(checked)}}, false,
         QStringLiteral("Você está na última versão.") + checked_suffix(checked), false, QStringLiteral("Baixar"),
         false},
        // An installer without a valid signature: only its page is offered.
        {"newer, unsigned", json{{"update_available_version", "1.6.0"}, {"update_available_url", kInstaller},
                                 {"update_release_url", "https://example.test/tag"}},
         false, kUnsigned, true, QStringLiteral("Abrir página da versão"), false},
        {"newer, unsigned, no page known", json{{"update_available_version", "1.6.0"}, {"update_available_url", kInstaller}},
         false, kUnsigned, false, QStringLiteral("Abrir página da versão"), false},
        {"newer, a valid file but unsigned",
         json{{"update_available_version", "1.6.0"}, {"update_downloaded_version", "1.6.0"},
              {"update_available_url", kInstaller}, {"update_release_url", "https://example.test/tag"}},
         true, kUnsigned, true, QStringLiteral("Abrir página da versão"), false},
        {"newer, signature refused", signed_offer({{"offer", "o1"}, {"reason", "signature"}, {"message", "x"}}), false,
         kUnsigned, true, QStringLiteral("Abrir página da versão"), false},
        {"newer, older package refused", signed_offer({{"offer", "o1"}, {"reason", "version"}, {"message", "Pacote velho."}}),
         false, QStringLiteral("Pacote velho."), false, QStringLiteral("Baixar"), false},
        {"newer, another offer was refused", signed_offer({{"offer", "o0"}, {"reason", "version"}, {"message", "x"}}),
         false, newer, true, QStringLiteral("Baixar"), false},
        {"newer, a refusal of another shape", signed_offer({{"offer", 5}, {"reason", json::array({"version"})}}), false,
         newer, true, QStringLiteral("Baixar"), false},
        // Release texts are never markup.
        {"a tag with markup", json{{"update_available_version", "9.9<h1>x</h1><img src=\"file:///etc/passwd\">"}}, false,
         QStringLiteral("Nova versão 9.9<h1>x</h1><img src=\"file:///etc/passwd\"> disponível."), true,
         QStringLiteral("Baixar"), false},
    };
    for (const auto& c : cases) {
        SettingsWorld world(c.config);
        const auto installer = world.dir.path() / "updates" / "MURMO-Setup.exe";
        // The path is stored in every case, with or without a file behind it, so the page has to
        // look on the disk and not merely at the setting.
        world.settings->set(key::update_downloaded_path, installer.string());
        if (c.with_file) {
            std::filesystem::create_directories(installer.parent_path());
            test::write_file(installer, "installer");
        }
        SettingsPage page(world.settings.get(), nullptr);
        // The spaces test the trimming. Setting the version also refreshes the section, so the
        // labels can be read straight afterwards.
        page.set_app_version(QStringLiteral(" 1.5.6 "));
        EXPECT_EQ(page.version_label()->text(), QStringLiteral("Versão instalada: 1.5.6")) << c.what;
        EXPECT_EQ(page.update_status_label()->text(), c.status) << c.what;
        // Plain text keeps a version tag that contains markup on the screen as characters. With
        // automatic detection the label could render it and try to load the image named in it.
        EXPECT_EQ(page.update_status_label()->textFormat(), Qt::PlainText) << c.what;
        EXPECT_EQ(page.version_label()->textFormat(), Qt::PlainText) << c.what;
        // The page is not shown, so the buttons' own hidden state is read instead of their
        // visibility.
        EXPECT_EQ(!page.download_button()->isHidden(), c.download) << c.what;
        EXPECT_EQ(page.download_button()->text(), c.download_text) << c.what;
        EXPECT_EQ(!page.install_button()->isHidden(), c.install) << c.what;
    }
}

// A blank version cannot be compared, so even 9.0.0 against it counts as up to date and the label
// shows a question mark.
TEST(SettingsPage, AnUnknownOwnVersionNeverOffersAnUpdate) {
    SettingsWorld world;
    world.settings->set(key::update_available_version, "9.0.0");
    SettingsPage page(world.settings.get(), nullptr);
    page.set_app_version(QStringLiteral("  "));
    EXPECT_EQ(page.version_label()->text(), QStringLiteral("Versão instalada: ?"));
    EXPECT_EQ(page.update_status_label()->text(), QStringLiteral("Você está na última versão."));
    EXPECT_TRUE(page.download_button()->isHidden());

    // Without a store the section is left as built.
    SettingsPage alone(nullptr, nullptr);
    // Setting the version without a store must not fill in the status: the text stays empty, not
    // even the invitation to check.
    alone.set_app_version(QStringLiteral("1.0.0"));
    EXPECT_TRUE(alone.update_status_label()->text().isEmpty());
    EXPECT_TRUE(alone.download_button()->isHidden());
    EXPECT_TRUE(alone.install_button()->isHidden());
}

// What the update functions did.
struct Calls {
    int check = 0;
    int open = 0;
    int download = 0;
    int install = 0;
};

// Holds the counter by reference, so the counter must be there whenever the function may still be
// called.
SettingsPage::UpdateFunction counting(int& counter) {
    return [&counter] { ++counter; };
}

// Counts before it throws, so a failed attempt is told apart from a function that was never
// called. Its message does not appear in any expected status: the page shows a text of its own.
SettingsPage::UpdateFunction failing(int& counter) {
    return [&counter] {
        ++counter;
        throw std::runtime_error("sem rede");
    };
}

TEST(SettingsPage, TheUpdateButtonsCallTheirFunctionsAndSayWhatHappened) {
    enum class Button { check, download, install };
    struct ButtonCase {
        const char* what;
        Button button;
        // Which functions the page is given; the others are passed empty.
        bool has_check, has_open, has_download, has_install;
        // Applies to all the functions given in the case, so whichever one the button picks will
        // throw.
        bool throws;
        QString status;  // after the click
        Calls calls;
    };
    const QString before = QStringLiteral("Clique em Verificar para checar atualizações.");
    // The download button has a fallback order: the download function if there is one, else the
    // function that opens the page, else a text saying that there is no link. Opening the page
    // successfully leaves the status as it was. An exception ends as a status text and does not
    // leave the click.
    const std::vector<ButtonCase> cases = {
        {"check, none", Button::check, false, true, true, true, false, QStringLiteral("Atualizações não configuradas."), {}},
        {"check", Button::check, true, false, false, false, false, QStringLiteral("Verificando..."), {1, 0, 0, 0}},
        {"check fails", Button::check, true, false, false, false, true, QStringLiteral("Não consegui verificar agora."),
         {1, 0, 0, 0}},
        {"download", Button::download, false, true, true, false, false, QStringLiteral("Baixando..."), {0, 0, 1, 0}},
        {"download fails", Button::download, false, true, true, false, true, QStringLiteral("Não consegui baixar agora."),
         {0, 0, 1, 0}},
        {"open instead", Button::download, false, true, false, false, false, before, {0, 1, 0, 0}},
        {"open fails", Button::download, false, true, false, false, true, QStringLiteral("Não consegui abrir o link."),
         {0, 1, 0, 0}},
        {"no link", Button::download, true, false, false, true, false, QStringLiteral("Link de atualização indisponível."),
         {}},
        {"install, none", Button::install, true, true, true, false, false, QStringLiteral("Instalação indisponível."), {}},
        {"install", Button::install, false, false, false, true, false, QStringLiteral("Abrindo instalador..."),
         {0, 0, 0, 1}},
        {"install fails", Button::install, false, false, false, true, true,
         QStringLiteral("Não consegui iniciar a instalação."), {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SettingsWorld world;
        SettingsPage page(world.settings.get(), nullptr);
        Calls calls;
        // A missing function is an empty one, not one that does nothing; the page has to test for
        // it before calling.
        auto make = [&](bool present, int& counter) -> SettingsPage::UpdateFunction {
            if (!present) return {};
            return c.throws ? failing(counter) : counting(counter);
        };
        page.set_update_callbacks(make(c.has_check, calls.check), make(c.has_open, calls.open),
                                  make(c.has_download, calls.download), make(c.has_install, calls.install));
        // Makes sure that the status differs from what the click should bring, and for the case
        // that opens the page it is the text that must survive.
        ASSERT_EQ(page.update_status_label()->text(), before) << c.what;
        QPushButton* button = c.button == Button::check      ? page.check_button()
                              : c.button == Button::download ? page.download_button()
                                                             : page.install_button();
        // With no update known the download and install buttons are hidden, but click() needs a
        // button to be enabled, not visible, so the handlers run all the same.
        button->click();
        EXPECT_EQ(page.update_status_label()->text(), c.status) << c.what;
        EXPECT_EQ(calls.check, c.calls.check) << c.what;
        EXPECT_EQ(calls.open, c.calls.open) << c.what;
        EXPECT_EQ(calls.download, c.calls.download) << c.what;
        EXPECT_EQ(calls.install, c.calls.install) << c.what;
        // Only a check that started refreshes the section later.
        EXPECT_EQ(page.check_refresh_timer().isActive(), c.button == Button::check && c.has_check && !c.throws)
            << c.what;
    }

    // "Verificar" does nothing at all without a store.
    SettingsPage alone(nullptr, nullptr);
    int checks = 0;
    // A check function is given here, so a count of 0 comes from the missing store and not from a
    // missing function.
    alone.set_update_callbacks(counting(checks), {}, {}, {});
    alone.check_button()->click();
    EXPECT_EQ(checks, 0);
    EXPECT_TRUE(alone.update_status_label()->text().isEmpty());
}

TEST(SettingsPage, TheUpdateStatusFollowsTheLastOutcome) {
    // The offer is signed and names no refusal, so the section offers what the downloaded file
    // allows. The validity flag is not stored, which counts as valid.
    SettingsWorld world(json{{"update_available_version", "1.6.0"}, {"update_available_url", kInstaller},
                             {"update_available_signature_url", std::string(kInstaller) + ".sig"}});
    const auto installer = world.dir.path() / "murmo_1.6.0_amd64.deb";
    test::write_file(installer, "installer");
    world.settings->set(key::update_downloaded_version, "1.6.0");
    world.settings->set(key::update_downloaded_path, installer.string());
    SettingsPage page(world.settings.get(), nullptr);
    page.set_app_version(QStringLiteral("1.5.6"));
    // The self-update reports an installation that did not start the way
    // it reports a failed download; here at once, as from the main thread.
    std::string outcome;
    // Reads the text when it is called, so each step below sets outcome first and then clicks.
    const auto report = [&] { page.on_update_download_failed(QString::fromStdString(outcome)); };
    // The download and the installation share one reporting function, which calls back into the
    // page while the click is still being handled.
    page.set_update_callbacks({}, {}, report, report);

    outcome = "Não consegui abrir o instalador.";
    page.install_button()->click();
    // The report arrives during the click, so the page must set its own progress text before
    // calling the function. Done the other way round, that text would cover the reason for the
    // failure.
    EXPECT_EQ(page.update_status_label()->text(), QString::fromStdString(outcome));
    EXPECT_FALSE(page.install_button()->isHidden());
    EXPECT_TRUE(page.install_button()->isEnabled());

    // The file turned out invalid: it is to be downloaded again.
    world.settings->set(key::update_downloaded_valid, false);
    outcome = "Arquivo de atualização inválido. Baixe novamente.";
    // The button is still there because changing the store does not refresh the page. The failure
    // report does, and it then finds the file marked invalid: installing disappears and the
    // download comes back under its second name.
    page.install_button()->click();
    EXPECT_EQ(page.update_status_label()->text(), QString::fromStdString(outcome));
    EXPECT_TRUE(page.install_button()->isHidden());
    EXPECT_FALSE(page.download_button()->isHidden());
    EXPECT_EQ(page.download_button()->text(), QStringLiteral("Baixar novamente"));

    // A download refused before it started.
    outcome = "Link de download indisponível.";
    page.download_button()->click();
    EXPECT_EQ(page.update_status_label()->text(), QString::fromStdString(outcome));
    // No download ever started, so nothing may stay greyed out as it would be during one.
    for (QPushButton* button : {page.check_button(), page.download_button()}) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
}

TEST(SettingsPage, AnUnsignedOfferOpensItsPageInsteadOfDownloading) {
    SettingsWorld world(json{{"update_available_version", "1.6.0"}, {"update_available_url", kInstaller},
                             {"update_release_url", "https://example.test/tag"}});
    SettingsPage page(world.settings.get(), nullptr);
    page.set_app_version(QStringLiteral("1.5.6"));
    Calls calls;
    // All four functions are given, so opening the page is a choice made from the offer and not
    // the fallback for a missing download function.
    page.set_update_callbacks(counting(calls.check), counting(calls.open), counting(calls.download),
                              counting(calls.install));
    page.download_button()->click();
    EXPECT_EQ(calls.open, 1);
    EXPECT_EQ(calls.download, 0);
    // The explanation must stay after the click, since it tells the user why a page opened instead
    // of a download.
    EXPECT_EQ(page.update_status_label()->text(), kUnsigned);

    // Signed now: the same button downloads.
    world.settings->set(key::update_available_signature_url, std::string(kInstaller) + ".sig");
    // The page does not watch the store for this change; without the refresh the button would keep
    // its earlier text.
    page.refresh_updates();
    EXPECT_EQ(page.download_button()->text(), QStringLiteral("Baixar"));
    page.download_button()->click();
    EXPECT_EQ(calls.download, 1);
    // Still the one call from before: once the offer is signed, the click goes to the download
    // alone.
    EXPECT_EQ(calls.open, 1);
}

// The check function stores its result during the click, yet the status must keep saying that the
// check is running until the timer fires. The new version appears through that later refresh.
TEST(SettingsPage, ACheckRefreshesTheSectionAfterItsDelay) {
    SettingsWorld world;
    SettingsPage page(world.settings.get(), nullptr);
    page.set_app_version(QStringLiteral("1.5.6"));
    // The check answers in the background and stores what it found.
    page.set_update_callbacks([&world] { world.settings->set(key::update_available_version, "1.7.0"); }, {}, {}, {});
    page.check_button()->click();
    EXPECT_EQ(page.check_refresh_timer().interval(), SettingsPage::kCheckRefreshDelayMs);
    EXPECT_EQ(page.update_status_label()->text(), QStringLiteral("Verificando..."));
    // Runs the event loop until the single refresh has fired. The ten seconds are an upper limit
    // and not a wait, and they must stay longer than the page's delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.check_refresh_timer().isActive(); }, 10000));
    EXPECT_EQ(page.update_status_label()->text(), QStringLiteral("Nova versão 1.7.0 disponível."));
    EXPECT_FALSE(page.download_button()->isHidden());
}

// Follows a download from start to finish. Between the started and completed events the section
// belongs to the download: the buttons are disabled and refreshes are ignored. On completion the
// section is read from the store again.
TEST(SettingsPage, DownloadEventsDriveTheBarButtonsAndStatus) {
    SettingsWorld world;
    world.settings->set(key::update_available_version, "1.6.0");
    SettingsPage page(world.settings.get(), nullptr);
    page.set_app_version(QStringLiteral("1.5.6"));
    QProgressBar* bar = page.progress_bar();

    page.on_update_download_started(QStringLiteral("1.6.0"));
    EXPECT_TRUE(page.download_in_progress());
    EXPECT_EQ(page.update_status_label()->text(), QStringLiteral("Baixando atualização 1.6.0..."));
    EXPECT_FALSE(bar->isHidden());
    // A range from 0 to 0 makes a Qt progress bar show movement without a percentage, which fits
    // the time before the first progress report.
    EXPECT_EQ(bar->maximum(), 0);  // busy
    for (QPushButton* button : {page.check_button(), page.download_button(), page.install_button()}) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_TRUE(page.install_button()->isHidden());
    // No refresh while the download runs.
    page.refresh_updates();
    EXPECT_EQ(page.update_status_label()->text(), QStringLiteral("Baixando atualização 1.6.0..."));

    // Pairs of reported percentage and expected value, with -1 standing for the busy bar. Reports
    // above 100 are cut, so 150 gives 100, and any negative one, -1 or -7, means an unknown size.
    // The order also moves in and out of the busy state, so the range has to be restored each
    // time.
    const std::vector<std::pair<int, int>> progress = {{40, 40}, {-1, -1}, {150, 100}, {0, 0}, {-7, -1}, {73, 73}};
    for (const auto& [percent, shown] : progress) {
        page.on_update_download_progress(percent);
        // When busy, the maximum is the whole check; the value has no meaning without a range.
        if (shown < 0) {
            EXPECT_EQ(bar->maximum(), 0) << percent;
        } else {
            EXPECT_EQ(bar->minimum(), 0) << percent;
            EXPECT_EQ(bar->maximum(), 100) << percent;
            EXPECT_EQ(bar->value(), shown) << percent;
        }
    }

    // Done: the file is on disk and valid.
    const auto installer = world.dir.path() / "MURMO-Setup-1.6.0.exe";
    // The file, its version and its path must be in place before the completed event, because the
    // page decides from them whether to offer the installation.
    test::write_file(installer, "installer");
    world.settings->set(key::update_downloaded_version, "1.6.0");
    world.settings->set(key::update_downloaded_path, installer.string());
    page.on_update_download_completed(QString::fromStdString(installer.string()));
    EXPECT_FALSE(page.download_in_progress());
    EXPECT_TRUE(bar->isHidden());
    // The last report was 73, so the 100 must have been set by the completion itself.
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(page.update_status_label()->text(), QStringLiteral("Atualização baixada. Clique em Instalar agora."));
    EXPECT_FALSE(page.install_button()->isHidden());
    EXPECT_TRUE(page.download_button()->isHidden());
    // The download button is hidden by now but must be enabled as well, or it would come back
    // greyed out for the next version.
    for (QPushButton* button : {page.check_button(), page.download_button(), page.install_button()}) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
}

TEST(SettingsPage, AFailedDownloadLeavesItsTextUnderTheDownloadButton) {
    // A message is shown without the spaces around it. One made of spaces alone is empty after
    // trimming and gives way to a general text, so the label is never left blank.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("  Conexão perdida.  "), QStringLiteral("Conexão perdida.")},
        {QStringLiteral("   "), QStringLiteral("Falha ao baixar. Verifique sua internet e tente novamente.")},
    };
    for (const auto& [message, shown] : cases) {
        SettingsWorld world;
        world.settings->set(key::update_available_version, "1.6.0");
        SettingsPage page(world.settings.get(), nullptr);
        page.set_app_version(QStringLiteral("1.5.6"));
        // An empty version leaves the number out of the text instead of printing a gap before the
        // dots.
        page.on_update_download_started({});
        EXPECT_EQ(page.update_status_label()->text(), QStringLiteral("Baixando atualização..."));
        // Moves the bar off 0, so that the reset checked below is a real change.
        page.on_update_download_progress(55);

        page.on_update_download_failed(message);
        const std::string what = message.toStdString();
        EXPECT_FALSE(page.download_in_progress()) << what;
        // The failure also refreshes the section, and the reason must outlast that refresh instead
        // of giving way to the text about a new version.
        EXPECT_EQ(page.update_status_label()->text(), shown) << what;
        EXPECT_TRUE(page.progress_bar()->isHidden()) << what;
        EXPECT_EQ(page.progress_bar()->value(), 0) << what;
        // Version 1.6.0 is still newer and no file was stored, so the user can try again at once
        // with the same button.
        EXPECT_FALSE(page.download_button()->isHidden()) << what;
        EXPECT_TRUE(page.download_button()->isEnabled()) << what;
        EXPECT_TRUE(page.install_button()->isHidden()) << what;
    }
}

} // namespace
} // namespace murmo::ui
